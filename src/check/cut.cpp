// Characters are counted by their lead bytes: a UTF-8 continuation byte
// belongs to the character before it, so a cut between two lead bytes
// never splits a sequence, and a stray byte is a character of its own.
#include "check/cut.h"

#include <algorithm>

namespace pkgindex::check {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte offset `chars` characters after `from`, or the end.
std::size_t forward(std::string_view text, std::size_t from, std::size_t chars) {
    std::size_t i = from;
    while (i < text.size()) {
        if (!continuation(text[i])) {
            if (chars == 0) return i;
            --chars;
        }
        ++i;
    }
    return text.size();
}

// The byte offset `chars` characters before `from` (a character start),
// or 0.
std::size_t backward(std::string_view text, std::size_t from, std::size_t chars) {
    std::size_t i = from;
    while (chars > 0 && i > 0) {
        --i;
        while (i > 0 && continuation(text[i])) --i;
        --chars;
    }
    return i;
}

// The start of the character that holds byte `at`.
std::size_t character_start(std::string_view text, std::size_t at) {
    while (at > 0 && at < text.size() && continuation(text[at])) --at;
    return at;
}

bool fits(std::string_view text, std::size_t limit) { return forward(text, 0, limit) == text.size(); }

CutText window(std::string_view text, std::size_t from, std::size_t limit) {
    const std::size_t end = forward(text, from, limit);
    return {text.substr(from, end - from), from > 0, end < text.size()};
}

}  // namespace

CutText cut_start(std::string_view text, std::size_t limit) { return window(text, 0, limit); }

std::pair<CutText, CutText> cut_around_difference(std::string_view old_text, std::string_view new_text,
                                                  std::size_t limit) {
    if (fits(old_text, limit) && fits(new_text, limit)) return {CutText{old_text}, CutText{new_text}};
    const auto [old_at, new_at] = std::ranges::mismatch(old_text, new_text);
    // The same bytes come before the difference in both, so the window
    // starts at the same character of each.
    const auto differs = static_cast<std::size_t>(old_at - old_text.begin());
    const std::size_t first = character_start(old_text.size() > differs ? old_text : new_text, differs);
    const std::size_t from = backward(old_text.substr(0, first), first, limit / 3);
    (void)new_at;
    return {window(old_text, from, limit), window(new_text, from, limit)};
}

}  // namespace pkgindex::check
