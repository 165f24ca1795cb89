// pkgindex-sign's command line: a command, then its options.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pkgindex::sign {

// Exit statuses, one for each kind of failure (--help and the manual page
// list them).
inline constexpr int kExitOk = 0;
inline constexpr int kExitBadSignature = 1;   // a signature or the trusted comment's signature does not verify
inline constexpr int kExitUsage = 2;          // the command line is wrong
inline constexpr int kExitUnknownKey = 3;     // signed with a key that none of the public keys given has
inline constexpr int kExitNotBound = 4;       // a trusted comment does not bind the file to this ps4.db
inline constexpr int kExitIndexMismatch = 5;  // ps4.hash is not the digest of ps4.db
inline constexpr int kExitTooOld = 6;         // signed longer ago than --max-age, in the future, or before --state's index
inline constexpr int kExitFile = 7;           // a file is missing, refused, too large, not well formed, or unwritable
inline constexpr int kExitSecretKey = 8;      // the secret key cannot be used (passphrase, costs, damage)

enum class Command { kNone, kGenerate, kSign, kVerify };

struct Options {
    Command command = Command::kNone;
    bool help = false;
    bool version = false;
    std::vector<std::string> public_keys;  // generate: the one file to write; verify: files or base64 keys
    std::optional<std::string> secret_key;
    bool unencrypted = false;
    std::optional<int> passphrase_fd;
    std::optional<std::uint64_t> max_age_days;
    std::optional<std::string> state;  // verify: the file that remembers the newest index accepted
};

inline constexpr std::uint64_t kMaxAgeDaysLimit = 100000;

std::expected<Options, std::string> parse_options(const std::vector<std::string_view>& args);

std::string help_text();

}  // namespace pkgindex::sign
