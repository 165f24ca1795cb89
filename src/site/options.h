// pkgindex-site's command line, GNU style:
//
//   pkgindex-site [--output=DIR] [--previous=FILE [--previous-feed=FILE]] [--site-url=URL]
//
// A long option with a value takes it as "--output=DIR" or "--output DIR",
// or "-o DIR".
#pragma once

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
    std::string previous;       // the ps4.db published before; empty: none
    std::string previous_feed;  // the feed-state.txt published with it; empty: none
    std::string site_url;       // where the site is published, ending in "/"; empty: not known
    bool help = false;
    bool version = false;
};

inline constexpr std::string_view kUsage =
    "usage: pkgindex-site [--output=DIR] [--previous=FILE [--previous-feed=FILE]] [--site-url=URL]";

// The options of `args` (the arguments after the program name), or what is
// wrong with them (the caller adds kUsage).
std::expected<Options, std::string> parse_options(const std::vector<std::string_view>& args);

// The text of --help, ending in a line feed.
std::string help_text();

}  // namespace pkgindex::site
