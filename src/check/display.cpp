#include "check/display.h"

#include "common/text_display.h"

namespace pkgindex::check {

std::string display_path(std::string_view path) {
    return display_text(path, {.escape_backslash = true});
}

std::string one_line(std::string_view message) {
    return display_text(message, {});
}

std::string join_shown(std::string_view dir, std::string_view path) {
    std::string out(dir);
    if (!out.empty() && out.back() != '/') out += '/';
    out += path;
    return out;
}

}  // namespace pkgindex::check
