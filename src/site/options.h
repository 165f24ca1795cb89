// pkgindex-site's command line, GNU style:
//
//   pkgindex-site [--output=DIR] [--sort-memory=MIB]
//
// A long option with a value takes it as "--output=DIR" or "--output DIR",
// or "-o DIR".
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pkgindex::site {

// Exit statuses, as --help and the manual page give them.
inline constexpr int kExitWritten = 0;
inline constexpr int kExitDatabaseRefused = 1;
inline constexpr int kExitNotWritten = 2;

struct Options {
    std::string output = "site";
    // MiB for sorting and its buffers, besides the temporary files.
    std::size_t sort_memory = 16;
    bool help = false;
    bool version = false;
};

inline constexpr std::string_view kUsage = "usage: pkgindex-site [--output=DIR] [--sort-memory=MIB]";

// The options of `args` (the arguments after the program name), or what is
// wrong with them (the caller adds kUsage).
std::expected<Options, std::string> parse_options(const std::vector<std::string_view>& args);

// The text of --help, ending in a line feed.
std::string help_text();

}  // namespace pkgindex::site
