// The minisign public keys a folder holds, as the example CI commits them
// (.pkgindex/*.pub) and publishes them beside ps4.db: every "*.pub". A key
// is read only from a regular file, never through a link and never from a
// FIFO (which would block), and only when it is small enough to be one.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/minisign_key.h"

namespace pkgindex {

// A public key file is about 100 bytes; anything far larger is no key.
inline constexpr std::size_t kMaxPublicKeyFileBytes = 4096;

struct PublicKeyFile {
    PublicKey key;
    std::string base64;  // its key line, as the file holds it
};

// The names ending in ".pub" in the folder `dir_fd`, in byte order (a
// listing's order is the file system's); none when it cannot be listed.
std::vector<std::string> public_key_names(int dir_fd);

// The key in the file `name` below `dir_fd`, or why there is none, as the
// end of a sentence about the file ("it is a symbolic link; ...").
std::expected<PublicKeyFile, Error> read_public_key_file_at(int dir_fd, const std::string& name);

}  // namespace pkgindex
