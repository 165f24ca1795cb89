// The feed of what changed: feed.xml, an Atom feed (RFC 4287) with one
// entry per publication that added or updated packages, newest first, the
// last kKeptEntries of them; and feed-state.txt, the same entries as plain
// lines, which the next publication reads back (from the site published
// before) to keep them. One entry per publication rather than per package:
// a publication of 10,000 new packages is one item in a reader, not 10,000
// that push every other out, and it still names the first kListed of each
// kind, then how many more.
//
// feed-state.txt, every field a text as FeedPackage shows it (printable
// UTF-8 without a tab or line feed), fields split by a tab:
//
//   pkgindex-site feed 1
//   id      <the feed's id>
//   entry   <id>  <time, as 2027-01-04T12:00:00Z>  first|next  <added>  <updated>  <removed>
//   added   <name>  <fragment>  <version>
//   updated <name>  <fragment>  <old version>  <new version>
//
// An id is a urn:uuid: of a name-based UUID (version 5), so the same
// publication always has the same id: an entry's from the two ps4.db
// digests, the feed's from the digest of the ps4.db it starts with, kept
// in the state; unless --site-url gives the feed an address, its id then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "site/index_changes.h"

namespace pkgindex::site {

inline constexpr std::size_t kKeptEntries = 20;
// Larger than kKeptEntries entries of two lists of kListedBytes (and one
// package past each, of the longest texts).
inline constexpr std::size_t kMaxStateBytes = 1024 * 1024;
inline constexpr const char* kFeedName = "feed.xml";
inline constexpr const char* kFeedStateName = "feed-state.txt";

struct FeedEntry {
    std::string id;
    std::string updated;  // RFC 3339, UTC
    bool first = false;   // no index was published before it
    IndexChanges changes;
};

struct FeedState {
    std::string id;                  // empty: none yet
    std::vector<FeedEntry> entries;  // newest first
};

// The entries of a feed-state.txt's text, or what is wrong with it (the
// first line that is not as this program writes it).
std::expected<FeedState, Error> parse_feed_state(std::string_view text);

// The text of feed-state.txt.
std::string feed_state_text(const FeedState& state);

// `urn:uuid:` and the name-based UUID of `name`.
std::string name_uuid(std::string_view name);

// `time` as an Atom date, in UTC.
std::string atom_time(std::time_t time);

// `entry` put first in `state` (in place of a kept entry of the same id:
// the same publication written again), keeping at most kKeptEntries.
void add_feed_entry(FeedState& state, FeedEntry entry);

// feed.xml for `state`, written at the time `published` (an Atom date: the
// feed's when it has no entry), under the page's `title`. `site_url` is the address the site is
// published at, ending in "/", or empty: links are then relative to the
// feed's own address.
std::string atom_feed(const FeedState& state, std::string_view title, const std::string& site_url,
                      const std::string& published);

// Appends `text` as XML character data, also fit for an attribute between
// double quotes: & < > " ' as references, a byte that is not UTF-8 and a
// character XML 1.0 does not allow (controls, U+FFFE, U+FFFF) as U+FFFD.
void append_xml_text(std::string& out, std::string_view text);

}  // namespace pkgindex::site
