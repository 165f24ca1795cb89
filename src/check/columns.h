// A manifest position's column as each reader of a report counts it. The
// manifest reader counts bytes: its column is the number of bytes on the
// line before the position, which for a fault is the byte column of the
// byte at fault. Editors and GitHub count characters; SARIF counts UTF-16
// code units unless told otherwise.
#pragma once

#include <cstdint>
#include <string_view>

namespace pkgindex::check {

// The column of one position, both counts from 1.
struct Columns {
    std::uint64_t characters = 1;
    std::uint64_t utf16 = 1;
};

// The reader's `line` and `column` on `text`, counted again. The byte the
// column names starts the count at its character, even when it lies inside
// that character's sequence; column 0 (before the line's first byte) is
// the first column. A column past the end of the line counts each byte
// beyond it as one more column, and a line past the end of the text is
// empty. A byte that is not well-formed UTF-8 counts as one character and
// one code unit, as its replacement character would.
Columns columns_at(std::string_view text, std::uint64_t line, std::uint64_t column);

// The offset in `text` of the first byte of line `line` (from 1), or the
// size of `text` when it has fewer lines.
std::size_t line_start(std::string_view text, std::uint64_t line);

}  // namespace pkgindex::check
