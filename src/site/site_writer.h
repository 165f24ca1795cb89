// Writes the catalogue page into a folder: the page's own files (built
// into the program) and its data, files the page fetches as it needs them:
//
//   data/meta.json          the build (the first kBuildDigits hexadecimal
//                           digits of ps4.db's SHA-512), the number of
//                           packages, the SHA-512, the keys and commands
//                           that verify the signatures, the header's facts
//                           and the columns empty in every row
//                           (site/page_facts.h), the shard sizes, the first
//                           name of every name directory file, and the
//                           groups and licences with their counts
//   data/BUILD/list-K.json  kListShard packages each, in name order: name,
//                           version, upstream and the start of the
//                           description, each cut short, and whether the
//                           name was; what the list shows
//   data/BUILD/dir-J.json   the first name of each of kDirShard list
//                           shards: where a permalink's name is
//   data/BUILD/rec-K.json   kRecordShard packages each: every stored value,
//                           the dependencies resolved, the reverse
//                           dependencies; fetched when a package is opened
//   data/BUILD/t-HEX.json   the search's term files (site/search_index.h):
//                           [word, packages, places or posting number]
//   data/BUILD/p-N.bin      a posting file: the places of one word, group
//                           or licence (encode_places)
//
// A package's place in the sorted catalogue gives its shards, so the first
// view needs meta.json and list-0.json only. meta.json is the one file
// whose name stays; the rest are in the build's folder, so a page never
// reads the files of two builds: when the site is republished under it,
// its next file is not found, and it says so.
//
// Nothing is held for the whole catalogue: the packages are sorted in a
// temporary database, and dependencies, reverse dependencies and the
// search's words go through buckets of temporary files (site/spill.h), so
// the memory used is the same at any size, and the bytes written do not
// depend on it.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "site/page_facts.h"
#include "site/search_index.h"
#include "site/site_keys.h"
#include "site/sorted_rows.h"

namespace pkgindex::site {

inline constexpr std::size_t kListShard = 64;
inline constexpr std::size_t kRecordShard = 100;
inline constexpr std::size_t kDirShard = 512;
// How much of a name, a version and a description the list holds, in
// characters.
inline constexpr std::size_t kListName = 200;
inline constexpr std::size_t kListVersion = 64;
inline constexpr std::size_t kListDescription = 160;
// The start of a description the search looks at, in characters.
inline constexpr std::size_t kDescriptionStart = 300;
// What provides the search looks at, in characters.
inline constexpr std::size_t kProvidesStart = 1000;
// The packages a record names as depending on it; the rest are counted.
inline constexpr std::size_t kMaxDependents = 1000;
// Of a package's list (dependencies, what it provides, groups, licences),
// the items the page resolves, filters or searches by; a record counts the
// dependencies left out. The stored value is always shown whole.
inline constexpr std::size_t kMaxItems = 256;
// How much of a name the search looks at, in characters.
inline constexpr std::size_t kNameStart = 1000;
// The groups and licences meta.json names (the most common), each cut to
// kFacetValue characters.
inline constexpr std::size_t kFacetsKept = 200;
inline constexpr std::size_t kFacetValue = 64;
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
    // Packages per chunk of a long search list.
    std::uint32_t search_chunk = kSearchChunk;
};

// The first `count` characters of UTF-8 `text` (a name key's lone
// surrogates count as one each).
std::string_view utf8_prefix(std::string_view text, std::size_t count);

// Every row of the database at `path` (read-only, as the checker reads
// it), sorted by name in a temporary database; fails on a row the page
// cannot show.
std::expected<SortedRows, Error> read_packages(const char* path, std::size_t memory);

// The data files of `packages`, written below the folder `dir_fd` (which
// must hold no data/ yet; `facts.sha512` names the build), and the page's
// own files, using about `memory` bytes besides the temporary files.
std::expected<void, Error> write_site(int dir_fd, SortedRows& packages, const IndexFacts& facts, std::size_t memory);

}  // namespace pkgindex::site
