/*
 * Joins by text alone: "a/" and "b" give "a/b", and ".." stays as written.
 */
#include "check/display.h"

namespace pkgindex::check {

std::string join_shown(std::string_view dir, std::string_view path) {
    std::string out(dir);
    if (!out.empty() && out.back() != '/') out += '/';
    out += path;
    return out;
}

}  // namespace pkgindex::check
