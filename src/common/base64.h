// Standard base64 (RFC 4648, with padding), read strictly: what the key and
// signature files of minisign hold. The programs that must not link a
// crypto library read public keys through this.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pkgindex {

// The bytes `text` encodes, or nothing when it is not canonical standard
// base64: a character outside the alphabet (whitespace included), a length
// that is not a multiple of 4, padding anywhere but at the end, or bits
// left over by the last character that are not zero. Refusing every
// second spelling of the same bytes keeps one key one text.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text);

// Decodes `text` into `out`, which it must fill exactly.
bool decode_base64_exact(std::string_view text, std::span<unsigned char> out);

}  // namespace pkgindex
