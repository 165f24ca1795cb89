// UTF-8 checks shared by the walk (names and manifest contents) and the
// database (SQLite's messages), and the decoding the display of text
// (common/text_display.h) steps through it with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pkgindex {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). NUL is a valid character.
bool is_valid_utf8(std::string_view bytes);

// One character read from UTF-8: its code point and how many bytes encode
// it. A length of 0 means the bytes there are not a well-formed sequence,
// by the same rules as is_valid_utf8.
struct Utf8Char {
    std::uint32_t code_point = 0;
    std::size_t length = 0;
};

// The character whose sequence starts at bytes[at]; `at` is below
// bytes.size().
Utf8Char decode_utf8_at(std::string_view bytes, std::size_t at);

// `bytes` with each ill-formed sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace pkgindex
