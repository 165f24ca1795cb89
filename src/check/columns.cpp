/*
 * Turns a byte column into character and UTF-16 columns by decoding the line from its first byte
 * up to the target; line_start finds that line by scanning from the top of the text on each call.
 */
#include "check/columns.h"

#include <cstddef>

#include "common/utf8.h"

namespace pkgindex::check {

std::size_t line_start(std::string_view text, std::uint64_t line) {
    std::size_t at = 0;
    for (std::uint64_t n = 1; n < line; ++n) {
        const std::size_t feed = text.find('\n', at);
        if (feed == std::string_view::npos) return text.size();
        at = feed + 1;
    }
    return at;
}

Columns columns_at(std::string_view text, std::uint64_t line, std::uint64_t column) {
    if (column == 0) return {};
    const std::size_t start = line_start(text, line);
    std::string_view rest = text.substr(start);
    const std::string_view on_line = rest.substr(0, rest.find('\n'));
    const std::uint64_t target = column - 1;  // the byte's offset on the line
    Columns counted{0, 0};
    std::size_t at = 0;
    while (at < on_line.size()) {
        const Utf8Char c = decode_utf8_at(on_line, at);
        const std::size_t length = c.length == 0 ? 1 : c.length;
        // With "é" (2 bytes) and column 2, target is 1 and 0 + 2 > 1 stops the count at once, so
        // both columns are 1.
        if (at + length > target) break;  // the target byte is in this character
        counted.characters += 1;
        counted.utf16 += c.length != 0 && c.code_point > 0xFFFF ? 2 : 1;
        at += length;
    }
    // Reached only when no character held the target, so target is at least the line's size and
    // the subtraction cannot wrap: "ab" with column 5 gives 2 + 2 + 1 = 5.
    if (at >= on_line.size()) {
        const std::uint64_t beyond = target - on_line.size();
        counted.characters += beyond;
        counted.utf16 += beyond;
    }
    return {counted.characters + 1, counted.utf16 + 1};
}

}  // namespace pkgindex::check
