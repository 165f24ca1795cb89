#include "common/text_display.h"

#include <cstdint>

#include "common/utf8.h"

namespace pkgindex {

namespace {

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

// The rest of what Invisibles::kAll escapes: the Default_Ignorable_Code_Point
// characters is_printable lets through, every space but U+0020, and the
// blank braille cell. Each shows as nothing or as a space, so that two
// texts that differ by one look the same.
bool shows_as_nothing_or_space(std::uint32_t cp) {
    struct Range {
        std::uint32_t first, last;
    };
    static constexpr Range kRanges[] = {
        {0x00A0, 0x00A0},   {0x034F, 0x034F},   {0x115F, 0x1160},   {0x1680, 0x1680},   {0x17B4, 0x17B5},
        {0x180B, 0x180F},   {0x2000, 0x200A},   {0x202F, 0x202F},   {0x205F, 0x205F},   {0x2800, 0x2800},
        {0x3000, 0x3000},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8},
        {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    if (cp < 0xA0) return false;  // ASCII and the controls, at once
    for (const Range& range : kRanges) {
        if (cp >= range.first && cp <= range.last) return true;
    }
    return false;
}

bool shown_as_is(std::uint32_t cp, DisplayOptions options) {
    if (options.spell_code_points) return cp > 0x20 && cp < 0x7F;
    if (!is_printable(cp)) return false;
    return options.invisibles == Invisibles::kFormat || !shows_as_nothing_or_space(cp);
}

void append_braced_hex(std::string& out, std::uint32_t cp) {
    out += "\\u{";
    int shift = 20;
    while (shift > 0 && ((cp >> shift) & 0xF) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) out += kHexDigits[(cp >> shift) & 0xF];
    out += '}';
}

// The escape of a character that has a short one, or nothing.
std::string_view short_escape(char c, DisplayOptions options) {
    switch (c) {
        // With the option off, the empty result tells display_text that there is no short escape,
        // so the quote goes on to be decoded and copied.
        case '"': return options.escape_quote ? "\\\"" : "";
        case '\\': return options.escape_backslash ? "\\\\" : "";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\0': return "\\0";
        default: return "";
    }
}

}  // namespace

std::string display_text(std::string_view bytes, DisplayOptions options) {
    std::string out;
    out.reserve(bytes.size() + 2);
    if (options.quoted) out += '"';
    // Printable ASCII that needs no escape stands as it is, a run at a
    // time: most of every text shown.
    const unsigned char first_plain = options.spell_code_points ? 0x21 : 0x20;
    const auto plain = [&](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= first_plain && byte < 0x7F && !(c == '"' && options.escape_quote) &&
               !(c == '\\' && options.escape_backslash);
    };
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (plain(bytes[i])) {
            std::size_t end = i + 1;
            while (end < bytes.size() && plain(bytes[end])) ++end;
            out.append(bytes, i, end - i);
            i = end;
            continue;
        }
        if (const std::string_view escape = short_escape(bytes[i], options); !escape.empty()) {
            out += escape;
            ++i;
            continue;
        }
        const Utf8Char c = decode_utf8_at(bytes, i);
        if (c.length == 0) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            out += "\\x";
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0xF];
            ++i;
            continue;
        }
        if (shown_as_is(c.code_point, options)) {
            out.append(bytes, i, c.length);
        } else {
            append_braced_hex(out, c.code_point);
        }
        i += c.length;
    }
    if (options.quoted) out += '"';
    return out;
}

std::string quoted_literal(std::string_view text, Invisibles invisibles) {
    return display_text(text,
                        {.quoted = true, .escape_backslash = true, .escape_quote = true, .invisibles = invisibles});
}

std::string display_path(std::string_view path, Invisibles invisibles) {
    return display_text(path, {.escape_backslash = true, .invisibles = invisibles});
}

std::string one_line(std::string_view message, Invisibles invisibles) {
    return display_text(message, {.invisibles = invisibles});
}

std::string source_location(std::string_view path, std::uint64_t line, std::uint64_t column, Invisibles invisibles) {
    std::string out = display_path(path, invisibles);
    if (line != 0) {
        out += ':';
        out += std::to_string(line);
        out += ':';
        out += std::to_string(column == 0 ? 1 : column);
    }
    return out;
}

std::string uri_reference(std::string_view path) {
    constexpr std::string_view kUpperHex = "0123456789ABCDEF";  // as URIs normally write them
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        // Where char is signed, a byte such as 0xC3 would be negative and its shifted value no
        // valid index; as unsigned it gives %C3.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                                c == '/';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kUpperHex[byte >> 4];
            out += kUpperHex[byte & 0x0F];
        }
    }
    return out;
}

std::string to_hex(std::span<const unsigned char> bytes) {
    std::string hex;
    // Each byte gives exactly two digits, so the string never has to grow.
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        hex += kHexDigits[byte >> 4];
        hex += kHexDigits[byte & 0x0F];
    }
    return hex;
}

}  // namespace pkgindex
