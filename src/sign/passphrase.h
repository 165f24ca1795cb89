// Reading a passphrase, into secret memory: from the terminal without echo
// (/dev/tty, so that standard input stays free), or from a file descriptor
// the caller opened (--passphrase-fd). Never from an argument or the
// environment, which other processes and CI logs can read.
#pragma once

#include <expected>
#include <string_view>

#include "common/error.h"
#include "sign/secret_memory.h"

namespace pkgindex::sign {

// The longest passphrase read, in bytes.
inline constexpr std::size_t kMaxPassphraseBytes = 1024;

// The first line of `fd` (up to "\n", "\r\n" or the end), at most
// kMaxPassphraseBytes.
std::expected<SecretBuffer, Error> read_passphrase_from_fd(int fd);

// Asks on the terminal with echo off; `confirm` asks a second time and
// fails when the two differ. Fails when there is no terminal.
std::expected<SecretBuffer, Error> read_passphrase_from_terminal(std::string_view prompt, bool confirm);

}  // namespace pkgindex::sign
