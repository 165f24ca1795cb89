// A minisign public key file: an "untrusted comment: " line, then the
// standard base64 of "Ed" (the Ed25519 algorithm), the key id (8 bytes) and
// the Ed25519 public key (32 bytes). Read here, without a crypto library,
// so that the checker and the catalogue can name a key by its id;
// pkgindex-sign reads its public keys through this too.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace pkgindex {

using KeyId = std::array<unsigned char, 8>;
using PublicKeyBytes = std::array<unsigned char, 32>;

struct PublicKey {
    KeyId id{};
    PublicKeyBytes key{};
};

// The key id as minisign shows it: the 8 bytes read as a little-endian
// number in uppercase hexadecimal, without leading zeros (at most 16
// digits).
std::string key_id_text(const KeyId& id);

// A public key file's text (its first two lines count), or the base64 line
// alone.
std::expected<PublicKey, Error> parse_public_key_file(std::string_view text);
std::expected<PublicKey, Error> parse_public_key_line(std::string_view base64);

// The base64 line of a public key file's text as it stands there, when
// parse_public_key_file takes the text.
std::string_view public_key_base64(std::string_view text);

// Splits off the next line of a key file's `rest`, without its "\n" or
// "\r\n"; nothing once `rest` is empty.
std::optional<std::string_view> next_line(std::string_view& rest);

}  // namespace pkgindex
