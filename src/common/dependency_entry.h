// How a list entry of depends, optional_depends, conflicts, replaces or
// provides names a package, read one way by the catalogue page and by the
// checker's review rules: "sdl2>=2.0" and "retroarch-assets: menu icons"
// name "sdl2" and "retroarch-assets". Inline: the checker asks this of
// every entry of every manifest.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace pkgindex {

// `text` without the blanks (spaces and tabs) around it.
inline std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// What an entry names: the text before any ':' (a reason) or version
// comparison ('<', '>', '=') with the blanks around it trimmed.
inline std::string_view dependency_key(std::string_view entry) {
    static constexpr auto kEnds = [] {
        std::array<bool, 256> ends{};
        for (const char c : std::string_view(":<>=")) ends[static_cast<unsigned char>(c)] = true;
        return ends;
    }();
    std::size_t end = 0;
    while (end < entry.size() && !kEnds[static_cast<unsigned char>(entry[end])]) ++end;
    return trim_blanks(entry.substr(0, end));
}

}  // namespace pkgindex
