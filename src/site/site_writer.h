// Writes the catalogue page into a folder: the page's own files (built
// into the program) and its data, as JSON files the page fetches:
//
//   data/meta.json        the build (the first kBuildDigits hexadecimal
//                         digits of ps4.db's SHA-512), the number of
//                         packages, the SHA-512, the keys and commands that
//                         verify the signatures, the header's facts
//                         (site/page_facts.h), and the first and last
//                         name of every list shard
//   data/BUILD/list-K.json  kListShard packages each, in name order: name,
//                         version, upstream, the start of the description
//                         and what it provides; the list and the search
//                         read these alone
//   data/BUILD/rec-K.json   kRecordShard packages each: every stored value,
//                         the dependencies resolved, the reverse
//                         dependencies; fetched when a package is opened
//
// A package's place in the sorted catalogue gives its shards, so the first
// view needs meta.json and list-0.json only. meta.json is the one file
// whose name stays; the shards are named by the ps4.db they come from, so
// a page never reads the shards of two builds: when the site is
// republished under it, its next shard is not found, and it says so.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "site/catalogue.h"
#include "site/page_facts.h"
#include "site/site_keys.h"

namespace pkgindex::site {

inline constexpr std::size_t kListShard = 1000;
inline constexpr std::size_t kRecordShard = 100;
// The start of a description the list shows and the search looks at, in
// characters.
inline constexpr std::size_t kDescriptionStart = 300;
// The digits of ps4.db's SHA-512 that name a build's folder: 128 bits.
inline constexpr std::size_t kBuildDigits = 32;

// What the page says about the index besides its packages.
struct IndexFacts {
    std::string sha512;
    // The signatures and public keys found beside ps4.db; the page names
    // them when there is at least one of each.
    VerifyFacts verify;
    // The header's title, description and time.
    PageFacts page;
};

// The first `count` characters of UTF-8 `text`.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

// The data files of `catalogue`, written below the folder `dir_fd`
// (which must hold no data/ yet; `facts.sha512` names the build), and the page's own files.
std::expected<void, Error> write_site(int dir_fd, const Catalogue& catalogue, const IndexFacts& facts);

// The JSON of package `index`'s record, as data/rec-K.json holds it.
void append_record(std::string& out, const Catalogue& catalogue, std::uint32_t index);

}  // namespace pkgindex::site
