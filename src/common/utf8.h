// UTF-8 checks shared by the walk (names and manifest contents) and the
// database (SQLite's messages).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pkgindex {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). NUL is a valid character.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with each ill-formed sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace pkgindex
