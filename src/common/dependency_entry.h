// How a list entry of depends, optional_depends, conflicts, replaces or
// provides names a package, read one way by the catalogue page and by the
// checker's review rules: "sdl2>=2.0" and "retroarch-assets: menu icons"
// name "sdl2" and "retroarch-assets".
#pragma once

#include <string_view>

namespace pkgindex {

// `text` without the blanks (spaces and tabs) around it.
std::string_view trim_blanks(std::string_view text);

// What an entry names: the text before any ':' (a reason) or version
// comparison ('<', '>', '=') with the blanks around it trimmed.
std::string_view dependency_key(std::string_view entry);

}  // namespace pkgindex
