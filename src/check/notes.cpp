/*
 * Turns a JSON reader's fault message and position into advice about the mistake in the manifest's
 * text. note_for picks a helper by the wording of the message or by what stands in the text at the
 * position, and a helper that does not find the pattern it looks for returns nothing. The two
 * comma notes get a position of their own, while the others from note_for keep the fault's line
 * and column. not_utf8_note works from the text alone.
 */
#include "check/notes.h"

#include <algorithm>
#include <cstddef>

#include "check/columns.h"
#include "common/text_display.h"
#include "common/utf8.h"

namespace pkgindex::check {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kControlMessage = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kI32 = ", expected i32";
constexpr std::string_view kManifestShape =
    "a manifest is one JSON object with the fourteen fields of a package, {\"name\": ..., \"version\": ..., ...}, "
    "or an array of their fourteen values in field order";

// JSON's four white space characters; std::isspace would also accept a vertical tab and a form
// feed.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The offset in `text` of the reader's position, clamped to the text.
std::size_t offset_of(std::string_view text, std::uint64_t line, std::uint64_t column) {
    // The column counts the bytes read on the line, so the sum lies just past the last of them.
    const std::size_t start = line_start(text, line);
    return static_cast<std::size_t>(std::min<std::uint64_t>(start + column, text.size()));
}

std::optional<std::string> control_note(std::string_view text, const ManifestError& fault) {
    // Placed just past the control byte, or, in the value of an extra key,
    // just before it.
    const std::size_t at = offset_of(text, fault.line, fault.column);
    // Without the cast, bytes from 0x80 up would be negative where char is signed and pass as
    // control characters.
    const auto is_control = [&](std::size_t i) { return i < text.size() && static_cast<unsigned char>(text[i]) < 0x20; };
    std::size_t control = 0;
    // The byte before the position is tried first: after a raw line feed the reader can stand at
    // column 0 of the next line, where at - 1 is still that line feed.
    if (at > 0 && is_control(at - 1)) {
        control = at - 1;
    } else if (is_control(at)) {
        control = at;
    } else {
        return std::nullopt;
    }
    switch (text[control]) {
        case '\t': return "a tab stands in the string as it is; write it as \\t";
        case '\n':
            return "the string runs past the end of its line: write a line break in a string as \\n, "
                   "or add the closing quote the string lacks";
        case '\r': return "a carriage return stands in the string as it is; write it as \\r";
        default: {
            const auto byte = static_cast<unsigned char>(text[control]);
            const std::string hex{kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
            return "the string holds a control character (byte 0x" + hex + ") as it is; remove it, or write it as \\u00" + hex;
        }
    }
}

// The message tells what kind of value was found: a quoted 1 is a string and 1.0 a floating point
// number. A kind not tested for, such as null, gets the range and example alone.
std::string upstream_note(std::string_view message) {
    constexpr std::string_view kRange =
        "upstream is a whole number from -2147483648 to 2147483647, such as \"upstream\": 1";
    if (message.starts_with("invalid type: string ")) {
        return std::string(kRange) + "; write it without quotes";
    }
    if (message.starts_with("invalid type: floating point ")) {
        return std::string(kRange) + "; write it without a decimal point or exponent";
    }
    if (message.starts_with("invalid value: integer ")) {
        return std::string(kRange) + "; this one is out of that range";
    }
    return std::string(kRange);
}

// Where the comma is that "trailing comma" was found after: the reader
// places the fault just past the bracket that follows it.
std::optional<FaultNote> trailing_comma_note(std::string_view text, const ManifestError& fault) {
    // In "[1, ]" the position gives 5 and the bracket is at offset 4. Stepping back over the space
    // leaves 3, so the comma is at offset 2 and is reported as column 3.
    std::size_t at = offset_of(text, fault.line, fault.column);
    if (at == 0) return std::nullopt;
    --at;  // the bracket
    while (at > 0 && is_json_space(text[at - 1])) --at;
    if (at == 0 || text[at - 1] != ',') return std::nullopt;
    const std::size_t comma = at - 1;
    const std::size_t line_begin = text.rfind('\n', comma) == std::string_view::npos ? 0 : text.rfind('\n', comma) + 1;
    const auto line = static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(line_begin), '\n')) + 1;
    const std::uint64_t column = comma - line_begin + 1;
    return FaultNote{"the trailing comma is here: remove it, a comma stands only between two items",
                     line, column};
}

// The line and byte column from 1 of the byte at `offset`.
FaultNote note_at(std::string_view text, std::size_t offset, std::string message) {
    // The search starts before `offset`, so a line feed counts as the last byte of the line it
    // ends. Offset 0 is set apart because 0 - 1 would wrap and search the whole text.
    const std::size_t feed = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
    const std::size_t line_begin = feed == std::string_view::npos ? 0 : feed + 1;
    const auto line =
        static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(line_begin), '\n')) + 1;
    return FaultNote{std::move(message), line, offset - line_begin + 1};
}

// The offset of the byte the reader's position names: the fault's own
// byte, the one before the position.
std::size_t byte_at(std::string_view text, const ManifestError& fault) {
    const std::size_t at = offset_of(text, fault.line, fault.column);
    return at == 0 ? 0 : at - 1;
}

bool starts_value(char c) {
    return c == '"' || c == '{' || c == '[' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
}

// "expected `,` or `}`" (or `]`) where the next field or item begins: the
// comma between the two is missing. Placed on the last byte of the value
// before.
std::optional<FaultNote> missing_comma_note(std::string_view text, const ManifestError& fault) {
    const bool in_object = fault.message == "expected `,` or `}`";
    if (!in_object && fault.message != "expected `,` or `]`") return std::nullopt;
    const std::size_t at = byte_at(text, fault);
    // The next field of an object must begin with a quote, while a list item can begin as any
    // value does. Another byte here, such as the wrong closing bracket, is a different mistake and
    // gets no note.
    if (at >= text.size() || (in_object ? text[at] != '"' : !starts_value(text[at]))) return std::nullopt;
    // In {"a": 1 "b": 2} the reader stops at offset 8, the quote before b. Stepping back over the
    // space gives end 7, so the note points at the 1, in column 7.
    std::size_t end = at;
    while (end > 0 && is_json_space(text[end - 1])) --end;
    if (end == 0) return std::nullopt;
    return note_at(text, end - 1, "a comma is missing after this value: fields and list items are separated by \",\"");
}

// A "//" or "/*" where the reader stopped.
std::optional<FaultNote> comment_note(std::string_view text, const ManifestError& fault) {
    // The text decides here and not the message, which varies with what the reader expected where
    // the comment stands.
    const std::string_view rest = text.substr(std::min(byte_at(text, fault), text.size()));
    if (!rest.starts_with("//") && !rest.starts_with("/*")) return std::nullopt;
    return FaultNote{"JSON has no comments: remove the comment", fault.line, fault.column};
}

// "invalid type: string ..., expected a sequence": a text where a list
// belongs. The fix shows the text itself in brackets when it is short and
// plain.
std::optional<FaultNote> list_note(std::string_view text, const ManifestError& fault) {
    if (!fault.message.starts_with("invalid type: string ") || !fault.message.ends_with(", expected a sequence")) {
        return std::nullopt;
    }
    const auto here = [&](std::string message) { return FaultNote{std::move(message), fault.line, fault.column}; };
    constexpr std::string_view kGeneric = "this field is a list of texts: write the text in brackets, [\"...\"]";
    // The reader stops just past the string's closing quote.
    std::size_t close = offset_of(text, fault.line, fault.column);
    while (close > 0 && text[close - 1] != '"') --close;
    if (close == 0) return here(std::string(kGeneric));
    --close;
    // The opening quote is the nearest one before that no backslash escapes.
    std::size_t open = close;
    // A quote after an odd number of backslashes is part of the text: in "a\"b" the middle one is
    // passed over. An even number are escaped backslashes, and the quote ends the search. The test
    // of `open` against `slashes` keeps the index from going below 0.
    while (open > 0) {
        --open;
        if (text[open] != '"') continue;
        std::size_t slashes = 0;
        while (open > slashes && text[open - slashes - 1] == '\\') ++slashes;
        if (slashes % 2 == 0) break;
    }
    const std::string_view literal = text.substr(open, close - open + 1);
    constexpr std::size_t kShort = 40;
    // The limit of 40 includes both quotes. The front is checked because the search can reach
    // offset 0 without finding a quote.
    const bool plain = literal.size() >= 2 && literal.front() == '"' && literal.size() <= kShort &&
                       std::ranges::all_of(literal, [](char c) { return c >= 0x20 && c < 0x7F; });
    if (!plain) return here(std::string(kGeneric));
    if (literal == "\"\"") return here("this field is a list of texts: write [] for none");
    // The literal is copied with its quotes and escapes, so "x86_64" gives the advice to write
    // ["x86_64"].
    return here("this field is a list of texts: write [" + std::string(literal) + "]");
}

}  // namespace

std::optional<FaultNote> note_for(std::string_view text, const ManifestError& fault) {
    const auto here = [&](std::string message) { return FaultNote{std::move(message), fault.line, fault.column}; };
    if (fault.message == "expected value" && fault.line == 1 && fault.column == 1 &&
        text.starts_with(kByteOrderMark)) {
        return here("the file begins with a UTF-8 byte-order mark (bytes EF BB BF), which pkgindex does not "
                    "accept; save the file as UTF-8 without one");
    }
    // A manifest cut off halfway can end with the same message, so the whole text must be blank
    // too. all_of also holds for an empty text.
    if (fault.message == "EOF while parsing a value" && std::ranges::all_of(text, is_json_space)) {
        return here(std::string(text.empty() ? "the file is empty" : "the file holds only blank space") +
                    "; a manifest is one JSON object with the fourteen fields of a package");
    }
    if (fault.message == kControlMessage) {
        if (auto note = control_note(text, fault)) return here(std::move(*note));
        return std::nullopt;
    }
    // A fault that expects an i32 is taken to be about upstream; the field itself is not looked
    // up.
    if (fault.message.ends_with(kI32)) return here(upstream_note(fault.message));
    // Returns even when no comma is found, so the helpers below are not tried for this message.
    if (fault.message == "trailing comma") return trailing_comma_note(text, fault);
    if (auto note = comment_note(text, fault)) return note;
    if (auto note = missing_comma_note(text, fault)) return note;
    if (auto note = list_note(text, fault)) return note;
    if (fault.message.ends_with("expected struct PackageInfo")) {
        return here(std::string(kManifestShape));
    }
    return std::nullopt;
}

std::optional<FaultNote> not_utf8_note(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = decode_utf8_at(text, at);
        // Length 0 marks a byte where no character decodes, such as a Latin-1 0xE9 before a plain
        // letter. Moving by whole characters keeps `at` on the start of a sequence, so the first
        // bad one is reported.
        if (c.length != 0) {
            at += c.length;
            continue;
        }
        const auto byte = static_cast<unsigned char>(text[at]);
        const std::string hex{kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
        return note_at(text, at,
                       "the first byte that is not UTF-8 is here (byte 0x" + hex +
                           "): save the file as UTF-8, not Latin-1 or another older encoding");
    }
    return std::nullopt;
}

}  // namespace pkgindex::check
