// Writes the catalogue page into a folder: the page's own files (built
// into the program) and its data, as JSON files the page fetches:
//
//   data/meta.json      the number of packages, the SHA-512 of ps4.db, the
//                       command that verifies the signatures, and the first
//                       and last name of every list shard
//   data/list-K.json    kListShard packages each, in name order: name,
//                       version, upstream, the start of the description
//                       and what it provides; the list and the search read
//                       these alone
//   data/rec-K.json     kRecordShard packages each: every stored value, the
//                       dependencies resolved, the reverse dependencies;
//                       fetched when a package is opened
//
// A package's place in the sorted catalogue gives its shards, so the first
// view needs meta.json and list-0.json only.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "site/catalogue.h"

namespace pkgindex::site {

inline constexpr std::size_t kListShard = 1000;
inline constexpr std::size_t kRecordShard = 100;
// The start of a description the list shows and the search looks at, in
// characters.
inline constexpr std::size_t kDescriptionStart = 300;

// What the page says about the index besides its packages.
struct IndexFacts {
    std::string sha512;
    // The one-line command that verifies the signatures found beside
    // ps4.db, or empty when there are none.
    std::string verify_command;
};

// The first `count` characters of UTF-8 `text`.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

// The signature files beside ps4.db in the folder `dir_fd`, as the page
// names them, and the command that verifies them: minisign.pub with
// ps4.db.minisig, ps4.hash.minisig and ps4.flat.minisig, each a regular
// file (a link is not followed).
std::string verify_command(int dir_fd);

// The data files of `catalogue`, written below the folder `dir_fd`
// (which must hold no data/ yet), and the page's own files.
std::expected<void, Error> write_site(int dir_fd, const Catalogue& catalogue, const IndexFacts& facts);

// The JSON of package `index`'s record, as data/rec-K.json holds it.
void append_record(std::string& out, const Catalogue& catalogue, std::uint32_t index);

}  // namespace pkgindex::site
