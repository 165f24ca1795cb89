// .pkgindex/check.toml: the package repository's settings for the review
// rules, read with toml++. Each warning rule on or off, paths excluded
// from it, and the names provided from outside the repository:
//
//   provided = ["libc", "libkernel"]   # names no manifest here provides
//
//   [rules]
//   invalid-url = false                 # off everywhere
//
//   [rules.invalid-license]
//   exclude = ["packages/legacy/**"]    # off for these manifests (glob.h)
//
// Anything else is an error with its line and column, so that a typo never
// turns a rule off without a word: an unknown key, a rule id that does not
// exist or names an error (the builder's failures cannot be turned off), a
// value of the wrong type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "check/rules.h"

namespace pkgindex::check {

// Where a repository keeps the file, and how large it may be: far more
// than any real one, and a larger file is refused unread.
inline constexpr std::string_view kConfigPath = ".pkgindex/check.toml";
inline constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;

struct ConfigError {
    std::string message;     // one line, safe to show
    std::uint64_t line = 0;  // from 1; 0 when the fault has no place in the text
    std::uint64_t column = 0;
};

class ReviewConfig {
public:
    // Whether `rule` is reported for the file at `path`, relative to the
    // repository folder. Always for an error.
    bool applies(RuleId rule, std::string_view path) const;
    // Whether `rule` is on at all (some files may still be excluded).
    bool enabled(RuleId rule) const { return enabled_[static_cast<std::size_t>(rule)]; }
    // Whether the configuration says `name` comes from outside the
    // repository; `hash` is its name_hash() (check/name_hash.h), when the
    // caller has it already.
    bool provided(std::string_view name) const;
    bool provided(std::string_view name, std::uint64_t hash) const;

private:
    friend class ConfigReader;
    std::array<bool, kRules.size()> enabled_ = [] {
        std::array<bool, kRules.size()> all{};
        all.fill(true);
        return all;
    }();
    std::array<std::vector<std::string>, kRules.size()> exclude_;
    std::vector<std::string> provided_;
    // An open-addressing index of provided_, a power of two at least twice
    // its size: every dependency of every manifest is looked up here. A
    // slot holds the upper half of the name's hash, then its position + 1
    // (0 for an empty slot), so that a probe reads a name only when the
    // hashes agree.
    std::vector<std::uint64_t> provided_index_;
};

// The settings `text` gives.
std::expected<ReviewConfig, ConfigError> parse_check_config(std::string_view text);

// The settings of the file at `path`: read only from a regular file, never
// through a link (nor through a .pkgindex folder that is one) and never
// from a FIFO, of at most kMaxConfigBytes. When `required` is false, a file
// that is not there gives the defaults: every rule on, nothing provided.
std::expected<ReviewConfig, ConfigError> read_check_config(const std::string& path, bool required);

}  // namespace pkgindex::check
