// pkgindex-site's command line, GNU style:
//
//   pkgindex-site [--output=DIR] [--title=TEXT] [--description=TEXT] [--config=FILE]
//                 [--previous=FILE [--previous-feed=FILE]] [--site-url=URL] [--sort-memory=MIB]
//                 [--search-chunk=N]
//
// A long option with a value takes it as "--output=DIR" or "--output DIR",
// or "-o DIR".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "site/search_index.h"

namespace pkgindex::site {

// Exit statuses, as --help and the manual page give them.
inline constexpr int kExitWritten = 0;
inline constexpr int kExitDatabaseRefused = 1;
inline constexpr int kExitNotWritten = 2;

// The most characters of the page's title and of its line about the
// repository; a longer one is refused, never cut where the reader cannot
// see it.
inline constexpr std::size_t kMaxTitleCharacters = 80;
inline constexpr std::size_t kMaxDescriptionCharacters = 200;

struct Options {
    std::string output = "site";
    // MiB for sorting and its buffers, besides the temporary files.
    std::size_t sort_memory = 16;
    // Packages per chunk of a long search list (site/search_index.h).
    std::uint32_t search_chunk = kSearchChunk;
    // Given on the command line; each wins over .pkgindex/site.toml's.
    std::optional<std::string> title;
    std::optional<std::string> description;
    // Where the title and description are read from, when not from
    // .pkgindex/site.toml.
    std::optional<std::string> config;
    std::string previous;       // the ps4.db published before; empty: none
    std::string previous_feed;  // the feed-state.txt published with it; empty: none
    std::string site_url;       // where the site is published, ending in "/"; empty: not known
    bool help = false;
    bool version = false;
};

inline constexpr std::string_view kUsage =
    "usage: pkgindex-site [--output=DIR] [--title=TEXT] [--description=TEXT] [--config=FILE] "
    "[--previous=FILE [--previous-feed=FILE]] [--site-url=URL] [--sort-memory=MIB] "
    "[--search-chunk=N]";

// The options of `args` (the arguments after the program name), or what is
// wrong with them (the caller adds kUsage).
std::expected<Options, std::string> parse_options(const std::vector<std::string_view>& args);

// Why `text` cannot be the page's title or description (`what`, for the
// message), or nothing when it can: it must be UTF-8 without controls
// other than a line feed in a description, and at most `max` characters.
std::optional<std::string> refused_page_text(std::string_view what, std::string_view text, std::size_t max);

// The text of --help, ending in a line feed.
std::string help_text();

}  // namespace pkgindex::site
