// pkgindex-check's command line, GNU style:
//
//   pkgindex-check [OPTIONS] [PATH...]
//
// Options and paths may come in any order; "--" ends the options. A long
// option with a value takes it as "--format=json" or "--format json"; the
// short flags may be grouped ("-qh").
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pkgindex::check {

enum class Format : std::uint8_t { kGcc, kJson, kGithub, kSarif };
enum class ColorMode : std::uint8_t { kAuto, kAlways, kNever };

struct Options {
    Format format = Format::kGcc;
    bool strict = false;  // warnings fail the check too
    bool quiet = false;   // no summary line
    ColorMode color = ColorMode::kAuto;
    // Where the Markdown report is appended, beside the one of `format`.
    std::optional<std::string> summary;
    // The folder of the public keys published with the index: the
    // repository's .pkgindex/*.pub are compared with them.
    std::optional<std::string> published_keys;
    // The review rules' settings: another file than each repository's
    // .pkgindex/check.toml, or none at all (every rule on).
    std::optional<std::string> config;
    bool no_config = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> paths;  // as given; none: the current folder
};

// The one-line synopsis, the tail of every usage message.
inline constexpr std::string_view kUsage =
    "usage: pkgindex-check [--format=gcc|json|github|sarif] [--strict] [-q] [--color=auto|always|never] [--summary=FILE] [--published-keys=DIR] [--config=FILE|--no-config] [PATH...]";

// The options of `args` (the arguments after the program name), or what is
// wrong with them, as the start of a one-line usage message (the caller
// adds kUsage). The problem names the argument through display_path.
std::expected<Options, std::string> parse_options(const std::vector<std::string_view>& args);

// The format `args` ask for even when parse_options refuses them, so that
// the refusal can still reach a report in that format: the last valid
// --format before "--", or nothing when none is.
std::optional<Format> format_asked(const std::vector<std::string_view>& args);

// The text of --help: the synopsis, what the program does, and every
// option, one per line, ending in a line feed.
std::string help_text();

}  // namespace pkgindex::check
