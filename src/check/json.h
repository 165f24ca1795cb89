// The one JSON string writer of the machine-readable reports (the json and
// sarif formats): every text they hold goes through it, so no path or
// message can break the document.
#pragma once

#include <string>
#include <string_view>

namespace pkgindex::check {

// Appends `text` to `out` as a JSON string, between double quotes: '"' and
// '\' escaped by a backslash, every control character (below U+0020, and
// U+007F) as \uXXXX. The texts given are UTF-8 already (shown paths and
// messages); a byte that is not part of well-formed UTF-8 is written as
// U+FFFD all the same, so the document is always valid.
void append_json_string(std::string& out, std::string_view text);

// `text` as a JSON string.
std::string json_string(std::string_view text);

}  // namespace pkgindex::check
