#include "common/dependency_entry.h"

namespace pkgindex {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view dependency_key(std::string_view entry) {
    // A plain loop: find_first_of searches the four characters for each
    // byte, and the checker asks this of every entry of every manifest.
    std::size_t end = 0;
    while (end < entry.size() && entry[end] != ':' && entry[end] != '<' && entry[end] != '>' && entry[end] != '=') {
        ++end;
    }
    return trim_blanks(entry.substr(0, end));
}

}  // namespace pkgindex
