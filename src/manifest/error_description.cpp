// How a manifest error is shown to the user: the quoted literal of its
// message with its line and column. The reader itself never formats text
// for display; this file does only that.

#include <cstdint>
#include <string>

#include "manifest/manifest_reader.h"

namespace pkgindex {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Not printable, and so written as \u{hex}: the C0 and C1 controls, DEL,
// and the invisible format characters and line/paragraph separators that
// could hide or reorder the text around them on a terminal. Everything
// else, other scripts and emoji included, stands as it is.
bool is_printable(std::uint32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;
    if (cp == 0xAD || cp == 0x061C || cp == 0x180E || cp == 0xFEFF) return false;
    if (cp >= 0x200B && cp <= 0x200F) return false;
    if (cp >= 0x2028 && cp <= 0x202E) return false;
    if (cp >= 0x2060 && cp <= 0x206F) return false;
    if (cp >= 0xFFF9 && cp <= 0xFFFB) return false;
    return true;
}

void append_braced_hex(std::string& out, std::uint32_t cp) {
    out += "\\u{";
    int shift = 20;
    while (shift > 0 && ((cp >> shift) & 0xF) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
    out += '}';
}

// Length of the UTF-8 sequence at text[i] and its code point; 0 when the
// bytes there are not a sequence (the callers' texts are valid UTF-8, so
// this guards only against misuse).
std::size_t decode_utf8(std::string_view text, std::size_t i, std::uint32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1Fu;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0Fu;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07u;
    } else {
        return 0;
    }
    if (text.size() - i < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return len;
}

}  // namespace

std::string quoted_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\0': out += "\\0"; ++i; continue;
            default: break;
        }
        std::uint32_t cp = 0;
        const std::size_t len = decode_utf8(text, i, cp);
        if (len == 0) {
            // A stray byte: shown as \x and two hex digits.
            const auto b = static_cast<unsigned char>(c);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
            ++i;
            continue;
        }
        if (is_printable(cp)) {
            out.append(text, i, len);
        } else {
            append_braced_hex(out, cp);
        }
        i += len;
    }
    out += '"';
    return out;
}

std::string describe(const ManifestError& error) {
    std::string out = "Error(";
    out += quoted_literal(error.message);
    out += ", line: ";
    out += std::to_string(error.line);
    out += ", column: ";
    out += std::to_string(error.column);
    out += ')';
    return out;
}

}  // namespace pkgindex
