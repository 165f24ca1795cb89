// How pkgindex-check names the files it reports on: from the folder the
// user gave, so the paths open from where the user stands. How a path is
// escaped is common/text_display.h's display_path.
#pragma once

#include <string>
#include <string_view>

namespace pkgindex::check {

// `dir` + "/" + `path`, without doubling a "/" that `dir` ends in; `path`
// alone when `dir` is empty.
std::string join_shown(std::string_view dir, std::string_view path);

}  // namespace pkgindex::check
