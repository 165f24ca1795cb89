// What one publication changed, for the feed: the packages the new ps4.db
// adds and those it updates (the same name with another version or
// upstream number) against the ps4.db published before, and how many it
// removes. A row whose other values change under the same version is no
// update: a reader of the feed follows new packages and new versions.
//
// Both databases are read once, side by side in name order, so the
// comparison holds two rows at a time whatever their size; only the first
// kListed packages of each kind are kept (fewer when their texts pass
// kListedBytes), the rest counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "common/error.h"

namespace pkgindex::site {

// How many packages of each kind an entry names, at most, and in how many
// bytes of text each kind (so that long names are fewer); how many
// characters of a name or version it shows.
inline constexpr std::size_t kListed = 50;
inline constexpr std::size_t kListedBytes = 8 * 1024;
inline constexpr std::size_t kShownCharacters = 80;

// A package as the feed names it. The texts are shown as the checker shows
// them (common/text_display.h), cut to kShownCharacters with "…": printable
// UTF-8 without a tab or line feed.
struct FeedPackage {
    std::string name;
    std::string fragment;     // the page's address of it, after "#": the name percent-encoded; none when too long
    std::string version;      // with "(upstream N)" when only that tells the two apart
    std::string old_version;  // updated packages only
};

struct IndexChanges {
    std::vector<FeedPackage> added;    // the first ones, in name order
    std::vector<FeedPackage> updated;  // the first ones, in name order
    std::uint64_t added_count = 0;
    std::uint64_t updated_count = 0;
    std::uint64_t removed_count = 0;
};

// The changes from the database at `previous` to the one at `current`;
// with no `previous` (nothing published before), every package is added.
// Rows whose name is not a text are left out, as the page leaves them.
// Fails as read_stored_rows does, with the database's path in front.
std::expected<IndexChanges, Error> compare_indexes(const char* previous, const char* current);

// `bytes` as FeedPackage shows a text.
std::string shown_text(std::string_view bytes);

}  // namespace pkgindex::site
