#include "check/notes.h"

#include <algorithm>
#include <cstddef>

#include "check/columns.h"
#include "common/text_display.h"

namespace pkgindex::check {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kControlMessage = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kI32 = ", expected i32";

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The offset in `text` of the reader's position, clamped to the text.
std::size_t offset_of(std::string_view text, std::uint64_t line, std::uint64_t column) {
    const std::size_t start = line_start(text, line);
    return static_cast<std::size_t>(std::min<std::uint64_t>(start + column, text.size()));
}

std::optional<std::string> control_note(std::string_view text, const ManifestError& fault) {
    // Placed just past the control byte, or, in the value of an extra key,
    // just before it.
    const std::size_t at = offset_of(text, fault.line, fault.column);
    const auto is_control = [&](std::size_t i) { return i < text.size() && static_cast<unsigned char>(text[i]) < 0x20; };
    std::size_t control = 0;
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

}  // namespace

std::optional<FaultNote> note_for(std::string_view text, const ManifestError& fault) {
    const auto here = [&](std::string message) { return FaultNote{std::move(message), fault.line, fault.column}; };
    if (fault.message == "expected value" && fault.line == 1 && fault.column == 1 &&
        text.starts_with(kByteOrderMark)) {
        return here("the file begins with a UTF-8 byte-order mark (bytes EF BB BF), which pkgindex does not "
                    "accept; save the file as UTF-8 without one");
    }
    if (fault.message == "EOF while parsing a value" && std::ranges::all_of(text, is_json_space)) {
        return here(std::string(text.empty() ? "the file is empty" : "the file holds only blank space") +
                    "; a manifest is one JSON object with the fourteen fields of a package");
    }
    if (fault.message == kControlMessage) {
        if (auto note = control_note(text, fault)) return here(std::move(*note));
        return std::nullopt;
    }
    if (fault.message.ends_with(kI32)) return here(upstream_note(fault.message));
    if (fault.message == "trailing comma") return trailing_comma_note(text, fault);
    return std::nullopt;
}

}  // namespace pkgindex::check
