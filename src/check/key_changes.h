// The trusted keys a change touches: every public key committed in a
// repository's .pkgindex/ is trusted to sign its index and is published
// beside it, so a pull request that adds, replaces or removes one changes
// who may publish. Compared, by file name, with the keys published with
// the index (--published-keys), each difference is one KeyChange, for the
// reviewer to see at the top of the report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pkgindex::check {

// The folder of a repository whose public keys are trusted.
inline constexpr const char* kKeysFolder = ".pkgindex";

struct KeyChange {
    enum class Kind : std::uint8_t {
        kAdded,      // committed, not published
        kChanged,    // committed and published under one name, another key
        kRemoved,    // published, no longer committed
        kMalformed,  // committed, but no public key that can be read
    };
    Kind kind = Kind::kAdded;
    // The committed file's path, with the checked folder in front (raw
    // bytes: each format shows them its own way).
    std::string path;
    // Key ids as minisign shows them; empty where there is no key.
    std::string old_id;
    std::string new_id;
    // For kMalformed: why, one line.
    std::string why;
};

// Which word each format gives a kind: "added", "changed", "removed",
// "malformed".
const char* key_change_word(KeyChange::Kind kind);

// The differences between `repository`'s .pkgindex/*.pub and the *.pub of
// `published`, by file name in byte order. A published file that holds no
// key counts as no key published under its name. A .pkgindex/ that is
// missing holds no key.
std::vector<KeyChange> compare_keys(const std::string& repository, const std::string& published);

}  // namespace pkgindex::check
