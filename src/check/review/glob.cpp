#include "check/review/glob.h"

#include <cstddef>

namespace pkgindex::check {

// Iterative, with one point to come back to per kind of star: a '*' that
// can take more (without crossing a '/') and a '**' that can take more of
// anything. A later star supersedes an earlier one of its kind, as in the
// usual wildcard matcher, so the time is at most the product of the two
// lengths and the stack stays flat whatever the pattern.
bool glob_matches(std::string_view pattern, std::string_view path) {
    std::size_t p = 0;
    std::size_t s = 0;
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t star_p = kNone, star_s = 0;      // the last '*'
    std::size_t globstar_p = kNone, globstar_s = 0;  // the last '**'
    while (s < path.size()) {
        if (p + 1 < pattern.size() && pattern[p] == '*' && pattern[p + 1] == '*') {
            p += 2;
            globstar_p = p;
            globstar_s = s;
            star_p = kNone;
            continue;
        }
        if (p < pattern.size() && pattern[p] == '*') {
            ++p;
            star_p = p;
            star_s = s;
            continue;
        }
        if (p < pattern.size() && (pattern[p] == path[s] || (pattern[p] == '?' && path[s] != '/'))) {
            ++p;
            ++s;
            continue;
        }
        if (star_p != kNone && path[star_s] != '/') {
            p = star_p;
            s = ++star_s;
            continue;
        }
        if (globstar_p != kNone) {
            star_p = kNone;
            p = globstar_p;
            s = ++globstar_s;
            continue;
        }
        return false;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace pkgindex::check
