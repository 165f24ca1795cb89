// The digest of "ps4.db" and the digest file "ps4.hash".
//
// The digest is the SHA-512 of the whole database file, taken after the
// commit while the connection is still open, streamed through a 16 KiB
// buffer. "ps4.hash" holds its 128 lowercase hexadecimal characters and
// nothing else, no line end.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file_io.h"
#include "outputs/package_database.h"

namespace pkgindex {

inline constexpr const char* kDigestFilePath = "ps4.hash";

// The digest text of a database file, and the read handle it was taken
// through (the run keeps it open until its very end).
struct DatabaseDigest {
    FileHandle source;
    std::string hex;
};

// Reads the file through a 16 KiB buffer into a SHA-512. A failed read
// is not repeated, even when a signal interrupted it. Fails with
// "Failed to open ps4.db! Aborting..." or "Failed to read ps4.db! Aborting...".
std::expected<DatabaseDigest, Failure> digest_database(const char* path = PackageDatabase::kPath);

// Creates or truncates "ps4.hash" and writes the digest text to it; the
// handle stays open for the caller to close. A symbolic link is refused,
// never written through. Fails with
// "Failed to create ps4.hash! Aborting..." or "Failed to write to ps4.hash! Aborting...".
std::expected<FileHandle, Failure> write_digest_file(std::string_view hex,
                                                     const char* path = kDigestFilePath);

// Fails with "Failed to create ps4.hash! Aborting..." when `path` is a
// symbolic link, a FIFO, a socket or a device, which write_digest_file
// would refuse or block on: looked at before the transaction, so such a run
// commits nothing.
std::expected<void, Failure> check_digest_file_target(const char* path = kDigestFilePath);

// The failure write_digest_file would meet creating `path`, found without
// creating or changing anything: a folder there cannot be opened for
// writing. Nothing when nothing stands in the way as far as can be seen.
std::expected<void, Failure> foresee_digest_file_failure(const char* path = kDigestFilePath);

}  // namespace pkgindex
