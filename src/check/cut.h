// How a report shortens a long value so that it fits a table cell: one
// rule for every value the checker shows cut. A value alone keeps its
// start; an old and a new value are cut around their first difference, so
// two values that differ never look the same once cut. Cuts fall between
// characters, never inside a UTF-8 sequence (a byte that is not UTF-8
// counts as one character).
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

namespace pkgindex::check {

// What is kept of a value: `kept`, a part of it, and whether something
// was cut before and after that part (each side a report marks with "…").
struct CutText {
    std::string_view kept;
    bool cut_before = false;
    bool cut_after = false;

    bool operator==(const CutText&) const = default;
};

// `text` kept to its first `limit` characters.
CutText cut_start(std::string_view text, std::size_t limit);

// `old_text` and `new_text` each kept to at most `limit` characters from
// the same character on, chosen so that the first difference is shown
// with a third of the limit of context before it. Values that both fit
// are kept whole.
std::pair<CutText, CutText> cut_around_difference(std::string_view old_text, std::string_view new_text,
                                                  std::size_t limit);

}  // namespace pkgindex::check
