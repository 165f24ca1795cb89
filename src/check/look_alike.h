// When two different texts look the same once shown, and where they
// differ. A page, a terminal or a rendered Markdown table shows "é" as one
// code point and as "e" with a combining accent alike, drops a zero-width
// joiner or a variation selector, shows a no-break space as a space and
// two spaces as one: texts that differ only so are look-alikes, and a
// reviewer must be shown the code points that tell them apart.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace pkgindex::check {

// The form `text` takes once shown: its compatibility composition (NFKC),
// without the characters Unicode calls default ignorable (variation
// selectors, tags, fillers, joiners, ...), every space character a U+0020,
// each run of spaces one, none at either end. A text that is not UTF-8 is
// its own form. Two texts that look alike have one form.
std::string shown_form(std::string_view text);

// Whether `text` is its own shown form, told for most texts without
// composing anything: a text of printable characters that NFKC leaves as
// they are, none of which can combine with the one before it, and no space
// doubled or at either end. False when that cannot be told so.
bool is_own_form(std::string_view text);

// Whether `a` and `b` are different bytes of one shown form.
bool looks_alike(std::string_view a, std::string_view b);

// What a reviewer should know of two look-alikes, for a note: whether they
// are the same characters composed differently (NFC and NFD), or differ in
// what shows as nothing or as a space, or in compatibility forms.
std::string how_they_differ(std::string_view a, std::string_view b);

// Where two texts differ: the bytes [from, to) of each, between the
// longest start and the longest end they share, both cut between
// characters. For "Caf\u{e9}" and "Cafe\u{301}", "\u{e9}" and "e\u{301}".
struct DifferingPart {
    std::size_t from = 0;
    std::size_t old_to = 0;
    std::size_t new_to = 0;
};
DifferingPart differing_part(std::string_view old_text, std::string_view new_text);

// Two look-alikes as a message quotes them: each a quoted literal
// (common/text_display.h, every invisible character escaped) with the part
// where they differ spelled out code point by code point, both cut to
// `limit` characters around it (check/cut.h) with "…" outside the quotes
// on each side cut: "Caf\u{e9}" and "Cafe\u{301}".
std::pair<std::string, std::string> spelled_pair(std::string_view old_text, std::string_view new_text,
                                                 std::size_t limit);

}  // namespace pkgindex::check
