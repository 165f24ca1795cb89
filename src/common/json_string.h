// The one JSON string writer of the programs: the checker's machine-readable
// reports and the catalogue page's data files put every text through it, so
// no path, message or stored text can break a document.
#pragma once

#include <string>
#include <string_view>

namespace pkgindex {

// Appends `text` to `out` as a JSON string, between double quotes: '"' and
// '\' escaped by a backslash, every control character (below U+0020, and
// U+007F) as \uXXXX. A byte that is not part of well-formed UTF-8 is
// written as U+FFFD, so the document is always valid.
void append_json_string(std::string& out, std::string_view text);

// `text` as a JSON string.
std::string json_string(std::string_view text);

}  // namespace pkgindex
