/*
 * Writes JSON strings in one pass over the bytes, copying well-formed multi-byte sequences whole
 * and treating ASCII one byte at a time; json_string is append_json_string run on an empty buffer.
 */
#include "common/json_string.h"

#include "common/text_display.h"
#include "common/utf8.h"

namespace pkgindex {

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x80) {
            const Utf8Char c = decode_utf8_at(text, at);
            if (c.length == 0) {
                out += "\xEF\xBF\xBD";
                // Moving on by a single byte lets decoding resume at the next one, so a truncated
                // E2 82 gives two replacement characters.
                ++at;
            } else {
                out.append(text.substr(at, c.length));
                at += c.length;
            }
            continue;
        }
        ++at;
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\u00";
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0xF];
        } else {
            out += static_cast<char>(byte);
        }
    }
    out += '"';
}

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace pkgindex
