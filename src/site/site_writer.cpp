/*
 * Turns a package database into the static files that a browser page lists, opens and searches.
 * read_packages() comes first and returns sorted rows; write_site() lays down the page's files and
 * a folder named after the build, then runs a Writer over the rows. The Writer scans them once to
 * write the list and spill the rest into buckets, joins dependencies with names and provides
 * there, and scans again for the record shards. A package's place in the sorted order is its
 * identity throughout, so that order must not change between passes. meta.json is written last.
 */
#include "site/site_writer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <unordered_map>

#include "common/json_string.h"
#include "common/utf8.h"
#include "site/catalogue.h"
#include "site/page_files.h"
#include "site/search_index.h"
#include "site/site_folder.h"
#include "site/spill.h"

namespace pkgindex::site {

namespace {

// How many buckets the keys are spread over. A pass holds what it groups from one bucket at a
// time, so more buckets mean less memory at the peak. The facts and the requests of the join must
// use the same number, or a request would look in a bucket that does not hold the facts of its
// key.
constexpr std::size_t kJoinBuckets = 512;
constexpr std::size_t kWordBuckets = 512;
constexpr std::size_t kTermBuckets = 512;
constexpr std::size_t kFacetBuckets = 64;
// The characters a query word of one character is looked for anywhere in
// the text by: the ASCII letters and digits.
constexpr std::string_view kCharacters = "0123456789abcdefghijklmnopqrstuvwxyz";

// Which of kCharacters `text` holds, in any case, as bits: what
// JavaScript's toLowerCase makes of the text holds them (U+212A is k, and
// U+0130 becomes i and U+0307).
std::uint64_t characters_of(std::string_view text) {
    // Bit n stands for kCharacters[n]: digits take bits 0 to 9 and letters bits 10 to 35, so "K9"
    // gives bits 20 and 9. first_pass() tests the bits by that index, so the two orders must
    // change together.
    std::uint64_t found = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            ++at;
            if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
            if (c >= '0' && c <= '9') found |= 1ULL << (c - '0');
            if (c >= 'a' && c <= 'z') found |= 1ULL << (10 + c - 'a');
            continue;
        }
        const Utf8Char decoded = decode_utf8_at(text, at);
        // A byte that does not decode has length 0; stepping one byte past it keeps the loop
        // moving, and the text after it still counts.
        at += decoded.length == 0 ? 1 : decoded.length;
        if (decoded.length != 0 && decoded.code_point == 0x212A) found |= 1ULL << (10 + 'k' - 'a');
        if (decoded.length != 0 && decoded.code_point == 0x130) found |= 1ULL << (10 + 'i' - 'a');
    }
    return found;
}

// A kind of record in a record shard's bucket of dependencies.
enum Kind : std::uint8_t { kSource = 0, kEntry = 1, kHit = 2 };

// A missing value is written as null and an empty one as an empty string, so the two can be told
// apart when read.
void append_value(std::string& out, std::optional<std::string_view> value) {
    if (value) {
        append_json_string(out, *value);
    } else {
        out += "null";
    }
}

// The verify section's facts, or null when there is nothing to verify
// or nothing to verify it with.
void append_verify(std::string& out, const VerifyFacts& verify) {
    if (verify.signed_files.empty() || verify.keys.empty()) {
        out += "null";
        return;
    }
    out += "{\"signed\":[";
    for (std::size_t i = 0; i < verify.signed_files.size(); ++i) {
        if (i > 0) out += ',';
        append_json_string(out, verify.signed_files[i]);
    }
    out += "],\"keys\":[";
    for (std::size_t i = 0; i < verify.keys.size(); ++i) {
        const SiteKey& key = verify.keys[i];
        if (i > 0) out += ',';
        out += "{\"file\":";
        append_json_string(out, key.file);
        out += ",\"id\":";
        append_json_string(out, key.id);
        out += ",\"key\":";
        append_json_string(out, key.base64);
        out += ",\"pkgindex_sign\":";
        append_json_string(out, key.pkgindex_sign);
        out += ",\"minisign\":";
        append_json_string(out, key.minisign);
        out += '}';
    }
    out += "]}";
}

// Adds the file's name to the error. write_new_file() refuses a name that exists already, so two
// passes that chose the same name would fail here and not overwrite each other's file.
std::expected<void, Error> write_named(int dir_fd, const std::string& name, std::string_view bytes) {
    auto written = write_new_file(dir_fd, name.c_str(), bytes);
    if (!written) return std::unexpected(Error{"cannot write " + name + ": " + written.error().description});
    return {};
}

// A name as the list and the name directory hold it: cut to kListName
// characters, and whether it was.
void append_cut_name(std::string& out, std::string_view name) {
    const std::string_view shown = utf8_prefix(name, kListName);
    append_json_key(out, shown);
    // Comparing sizes is enough, as utf8_prefix() returns the start of its input: the mark is 0
    // for a whole name and 1 for a cut one.
    out += shown.size() == name.size() ? ",0" : ",1";
}

// The first kMaxItems items of a stored list.
std::vector<std::string_view> first_items(std::string_view joined) {
    std::vector<std::string_view> items;
    // An empty list has no items; without this test the loop would give one empty item.
    // item_count() makes the same exception.
    if (joined.empty()) return items;
    while (items.size() < kMaxItems) {
        // At the last item comma is npos and substr() takes the rest. "a,b" gives "a" and "b", and
        // "a," gives "a" and an empty item, which is the two that item_count() counts as well.
        const std::size_t comma = joined.find(',');
        items.push_back(joined.substr(0, comma));
        if (comma == std::string_view::npos) break;
        joined.remove_prefix(comma + 1);
    }
    return items;
}

// How many items a stored list holds.
std::size_t item_count(std::string_view joined) {
    return joined.empty() ? 0 : static_cast<std::size_t>(std::ranges::count(joined, ',')) + 1;
}

// One dependency's resolution in the making: the hits of the whole entry
// (which 0) or of what it names (which 1), by name and through provides.
struct Hits {
    // The counts go on past kMaxTargets while the lists stop there; combine() writes the
    // difference as the number of targets not listed.
    std::uint32_t name_count = 0;
    std::vector<std::uint32_t> names;
    std::uint32_t provider_count = 0;
    std::vector<std::pair<std::uint32_t, std::string>> providers;
};

// A record of dependencies_ read back. place, column (0 for depends, 1 for optional depends) and
// index say which entry of which package it belongs to. which tells the two kinds of hit apart and
// is 0 for a source or an entry; hits is filled for a hit alone.
struct DependencyItem {
    std::uint32_t place;
    std::uint8_t column;
    std::uint32_t index;
    std::uint8_t kind;
    std::uint8_t which;
    std::string text;  // the entry, a source's name, or the key hit
    Hits hits;
};

// Holds the buckets and the state the passes share. It is good for one run(), which gives the
// buckets up as it goes. rows_ is a reference, so the rows must outlive the Writer, and they must
// be sorted before it is made.
class Writer {
public:
    // Members are initialised in the order they are declared, and later ones read earlier ones:
    // shards_ needs count_, and the buckets need shards_ and memory_. shards_ rounds up: were
    // kRecordShard 100, 250 packages would make 3 shards. Without packages it is 0, and
    // dependencies_ still gets one bucket.
    Writer(int data, std::string build, SortedRows& rows, std::size_t memory, std::uint32_t chunk)
        : data_(data),
          build_(std::move(build)),
          rows_(rows),
          count_(rows.count()),
          chunk_(chunk),
          shards_((count_ + kRecordShard - 1) / kRecordShard),
          // A share of the memory for each set of buckets alive at once.
          memory_(std::max<std::size_t>(memory / 6, 64 * 1024)),
          join_facts_(kJoinBuckets, memory_),
          join_requests_(kJoinBuckets, memory_),
          dependencies_(std::max<std::size_t>(shards_, 1), memory_),
          words_(kWordBuckets, memory_),
          facets_(kFacetBuckets, memory_),
          characters_(kCharacters.size(), memory_) {}

    std::expected<void, Error> run(std::string& meta);
    // Known once run() has read every package.
    const EmptyColumns& empty_columns() const { return empty_columns_; }

private:
    std::string path(std::string_view name) const { return build_ + "/" + std::string(name); }
    std::expected<void, Error> first_pass(std::string& dir_heads);
    std::expected<void, Error> resolve();
    std::expected<void, Error> combine(SpillBuckets& resolved, SpillBuckets& reverse);
    std::expected<void, Error> write_records(SpillBuckets& resolved, SpillBuckets& reverse);
    std::expected<void, Error> write_terms(std::string& meta);
    std::expected<void, Error> write_facets(std::string& meta);
    std::expected<void, Error> write_characters(std::string& meta);
    std::expected<std::string, Error> posting(const std::vector<std::uint32_t>& places);

    int data_;
    std::string build_;
    SortedRows& rows_;
    std::uint32_t count_;
    std::uint32_t chunk_;
    std::size_t shards_;
    std::size_t memory_;
    SpillBuckets join_facts_;
    SpillBuckets join_requests_;
    SpillBuckets dependencies_;
    SpillBuckets words_;
    SpillBuckets facets_;
    SpillBuckets characters_;
    // The number of the next posting file. Words, characters and facets draw from this one
    // counter, so no two lists share a file name.
    std::uint64_t postings_ = 0;
    EmptyColumns empty_columns_;
};

// Turns a list of places into the reference that stands for it, and writes the posting files of a
// longer one. The places must be ascending and without duplicates: the chunk loop walks them once
// with a single cursor, and encode_places() takes a sorted list. Two places give an inline array
// such as [3,7], and an empty list gives [].
std::expected<std::string, Error> Writer::posting(const std::vector<std::uint32_t>& places) {
    std::string ref;
    if (places.size() <= kInlinePlaces) {
        ref = "[";
        for (std::size_t i = 0; i < places.size(); ++i) {
            if (i > 0) ref += ',';
            ref += std::to_string(places[i]);
        }
        return ref + "]";
    }
    const std::string number = std::to_string(postings_++);
    // The size of the catalogue decides and not the length of the list, so the longer lists of one
    // catalogue all have the same form.
    if (count_ <= chunk_) {
        if (auto written = write_named(data_, path("p-" + number + ".bin"), encode_places(places, count_)); !written) {
            return std::unexpected(std::move(written.error()));
        }
        return number;
    }
    ref = "{\"p\":" + number + ",\"c\":[";
    // With 20 packages and chunks of 8 there are 19 / 8 + 1 = 3 chunks, the last of 4 places. The
    // list 1, 9, 10, 17, 18 as posting 0 is cut into [1], [1,2] and [1,2], and its reference is
    // {"p":0,"c":[1,2,2]}.
    const std::uint32_t chunks = (count_ - 1) / chunk_ + 1;
    std::vector<std::uint32_t> part;
    std::size_t at = 0;
    for (std::uint32_t c = 0; c < chunks; ++c) {
        const std::uint32_t first = c * chunk_;
        const std::uint32_t length = std::min(chunk_, count_ - first);
        part.clear();
        while (at < places.size() && places[at] < first + length) part.push_back(places[at++] - first);
        if (c > 0) ref += ',';
        ref += std::to_string(part.size());
        if (part.empty()) continue;
        const std::string name = "p-" + number + "-" + std::to_string(c) + ".bin";
        if (auto written = write_named(data_, path(name), encode_places(part, length)); !written) {
            return std::unexpected(std::move(written.error()));
        }
    }
    return ref + "]}";
}

// The list shards and the name directory, and what the later passes
// need: every name and what each package provides (the facts a
// dependency is resolved by), every dependency entry, the words and the
// groups and licences, each in its bucket.
std::expected<void, Error> Writer::first_pass(std::string& dir_heads) {
    // shard and dir carry their text from row to row until their file is full. words, keys and
    // record are scratch, declared here so that their memory is reused; keys holds views into the
    // current row, so it is cleared before each use.
    std::string shard;
    std::string dir;
    std::vector<std::string> words;
    std::vector<std::string_view> keys;
    Record record;
    auto add = [&](SpillBuckets& buckets, std::size_t bucket) { return buckets.add(bucket, record); };
    auto scanned = rows_.scan([&](std::uint32_t place, std::string_view bytes) -> std::expected<void, Error> {
        const PackageView package(bytes);
        if (!package.well_formed()) return std::unexpected(Error{"the temporary database does not read back as written"});
        const std::string_view name = package.name();
        empty_columns_.add(package);
        // The list.
        if (place % kListShard == 0) {
            shard = "[";
            const std::size_t list = place / kListShard;
            // The first name of each list shard goes into a dir file, and the first name of each
            // dir file into dir_heads for meta.json, so a name can be narrowed down from one to
            // the next. Were kListShard 4 and kDirShard 2, place 8 would open list-2 and, as 2 % 2
            // is 0, dir-1 as well.
            if (list % kDirShard == 0) {
                if (list > 0) dir_heads += ',';
                dir_heads += '[';
                append_cut_name(dir_heads, name);
                dir_heads += ']';
                dir = "[";
            } else {
                dir += ',';
            }
            dir += '[';
            append_cut_name(dir, name);
            dir += ']';
        } else {
            shard += ",\n";
        }
        shard += '[';
        // A row is the name, version, upstream and description, then 1 when the name was cut. The
        // other columns are cut without a mark; the record shard holds them whole.
        append_json_key(shard, utf8_prefix(name, kListName));
        for (const auto& [column, cut] : {std::pair{kVersionColumn, kListVersion}, std::pair{kUpstreamColumn, kListVersion},
                                         std::pair{kDescriptionColumn, kListDescription}}) {
            shard += ',';
            const auto value = package.value(column);
            append_value(shard, value ? std::optional(utf8_prefix(*value, cut)) : std::nullopt);
        }
        shard += utf8_prefix(name, kListName).size() == name.size() ? ",0]" : ",1]";
        // The last package closes the files it stands in whatever its place is; without this test
        // a shard that is not full would not be written.
        const bool last = place + 1 == count_;
        if ((place + 1) % kListShard == 0 || last) {
            shard += "]\n";
            if (auto w = write_named(data_, path("list-" + std::to_string(place / kListShard) + ".json"), shard); !w) return w;
        }
        const std::size_t list = place / kListShard;
        // A dir file ends with the last list shard it covers. With 4 packages to a list shard and
        // 2 list shards to a dir file, place 7 ends list-1, and as (1 + 1) % 2 is 0, dir-0 is
        // written too.
        if (last || ((place + 1) % kListShard == 0 && (list + 1) % kDirShard == 0)) {
            dir += "]\n";
            if (auto w = write_named(data_, path("dir-" + std::to_string(list / kDirShard) + ".json"), dir); !w) return w;
        }

        // Facts: the name, and what it provides (each key once).
        record.clear();
        // Both kinds of fact start with kind, key and place, the order resolve() reads them in. A
        // provider's record has its name as well, because a provider is listed under its own name
        // and not under the key.
        record.number(0).text(name).number(place);
        if (auto a = add(join_facts_, bucket_of(name, kJoinBuckets)); !a) return a;
        keys.clear();
        if (const auto provides = package.value(kProvidesColumn)) {
            for (const std::string_view item : first_items(*provides)) {
                const std::string_view key = dependency_key(item);
                if (!key.empty()) keys.push_back(key);
            }
        }
        std::ranges::sort(keys);
        // A package that provides the same key twice must count as one provider.
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (const std::string_view key : keys) {
            record.clear();
            record.number(1).text(key).number(place).text(name);
            if (auto a = add(join_facts_, bucket_of(key, kJoinBuckets)); !a) return a;
        }

        // Dependencies: each entry, and a request for each key it may name.
        const std::size_t range = place / kRecordShard;
        bool any = false;
        for (const std::size_t column : {kDependsColumn, kOptionalDependsColumn}) {
            const auto joined = package.value(column);
            if (!joined) continue;
            const auto entries = first_items(*joined);
            const std::uint8_t which_column = column == kDependsColumn ? 0 : 1;
            for (std::size_t index = 0; index < entries.size(); ++index) {
                any = true;
                const std::string_view entry = entries[index];
                record.clear();
                // Recorded even when nothing will match the entry, so that combine() can write it
                // without targets. The five numbers are the key that combine() sorts by.
                record.number(place).number(which_column).number(index).number(kEntry).number(0).text(entry);
                if (auto a = add(dependencies_, range); !a) return a;
                // An entry is looked up as a whole and by what it names. When the two are equal
                // one request is enough, and an empty key is not looked up. The request carries
                // the entry's place, column and index, so that resolve() can send the hits back to
                // it.
                const std::array<std::string_view, 2> probe = {trim_blanks(entry), dependency_key(entry)};
                for (std::uint8_t which = 0; which < 2; ++which) {
                    if (probe[which].empty() || (which == 1 && probe[1] == probe[0])) continue;
                    record.clear();
                    record.text(probe[which]).number(which).number(place).number(which_column).number(index);
                    if (auto a = add(join_requests_, bucket_of(probe[which], kJoinBuckets)); !a) return a;
                }
            }
        }
        // This record carries the package's own name, which the packages it depends on will list.
        // A package without entries gets no record here, and write_records() then writes two empty
        // lists for it.
        if (any) {
            record.clear();
            record.number(place).number(0).number(0).number(kSource).number(0).text(name);
            if (auto a = add(dependencies_, range); !a) return a;
        }

        // Words.
        words.clear();
        append_words(utf8_prefix(name, kNameStart), words);
        if (const auto description = package.value(kDescriptionColumn)) {
            append_words(utf8_prefix(*description, kDescriptionStart), words);
        }
        if (const auto provides = package.value(kProvidesColumn)) append_words(utf8_prefix(*provides, kProvidesStart), words);
        std::ranges::sort(words);
        // A word found in both the name and the description would otherwise put the place into the
        // word's list twice and make its count too high.
        words.erase(std::unique(words.begin(), words.end()), words.end());
        for (const std::string& word : words) {
            record.clear();
            record.text(word).number(place);
            if (auto a = add(words_, bucket_of(word, kWordBuckets)); !a) return a;
        }

        // The letters and digits anywhere in the text the search looks at.
        std::uint64_t characters = characters_of(utf8_prefix(name, kNameStart));
        // The same three starts as for the words, cut at the same lengths, so a search for one
        // character and a search for a word cover the same text.
        if (const auto description = package.value(kDescriptionColumn)) {
            characters |= characters_of(utf8_prefix(*description, kDescriptionStart));
        }
        if (const auto provides = package.value(kProvidesColumn)) {
            characters |= characters_of(utf8_prefix(*provides, kProvidesStart));
        }
        for (std::size_t c = 0; c < kCharacters.size(); ++c) {
            if ((characters & (1ULL << c)) == 0) continue;
            record.clear();
            record.number(place);
            if (auto a = add(characters_, c); !a) return a;
        }

        // Groups and licences, each value once.
        for (const auto& [column, tag] : {std::pair{kGroupsColumn, 'g'}, std::pair{kLicenseColumn, 'l'}}) {
            const auto joined = package.value(column);
            if (!joined) continue;
            keys.clear();
            for (const std::string_view item : first_items(*joined)) {
                // Cut before duplicates are removed, as two long values may become equal by the
                // cut and must then count once.
                const std::string_view value = utf8_prefix(trim_blanks(item), kFacetValue);
                if (!value.empty()) keys.push_back(value);
            }
            std::ranges::sort(keys);
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
            for (const std::string_view value : keys) {
                record.clear();
                record.number(static_cast<unsigned char>(tag)).text(value).number(place);
                // write_facets() counts one bucket at a time, so the records of one tag and value
                // must share a bucket.
                const std::string bucket_key = std::string(1, tag) + std::string(value);
                if (auto a = add(facets_, bucket_of(bucket_key, kFacetBuckets)); !a) return a;
            }
        }
        return {};
    });
    return scanned;
}

// Each request meets the facts of its key, in the key's bucket; what it
// finds goes to the bucket of the requesting package's record shard.
std::expected<void, Error> Writer::resolve() {
    // Works on one bucket at a time: the facts of its keys are loaded into a table, then the
    // requests are read past it, so memory holds the facts of one bucket alone. A key's facts and
    // requests meet because both were placed by bucket_of() on the key with the same number of
    // buckets.
    Error damage{"a temporary file does not read back as written"};
    for (std::size_t b = 0; b < kJoinBuckets; ++b) {
        std::unordered_map<std::string, Hits> facts;
        bool damaged = false;
        auto read = join_facts_.read(b, [&](std::string_view bytes) {
            RecordReader in(bytes);
            const auto kind = in.number();
            Hits& hits = facts[std::string(in.text())];
            const auto place = static_cast<std::uint32_t>(in.number());
            if (kind == 0) {
                // The list stops at kMaxTargets to bound the memory that a key with many matches
                // takes; the count goes on, so the number left out stays exact.
                if (hits.names.size() < kMaxTargets) hits.names.push_back(place);
                ++hits.name_count;
            } else {
                if (hits.providers.size() < kMaxTargets) hits.providers.emplace_back(place, std::string(in.text()));
                ++hits.provider_count;
            }
            damaged = damaged || in.damaged();
        });
        if (!read) return read;
        Record record;
        std::optional<Error> failed;
        read = join_requests_.read(b, [&](std::string_view bytes) {
            // The callback has no way to stop the read, so after a failure the remaining requests
            // are passed over and the first error is returned below.
            if (failed) return;
            RecordReader in(bytes);
            const std::string_view key = in.text();
            const auto which = in.number();
            const auto place = in.number();
            const auto column = in.number();
            const auto index = in.number();
            damaged = damaged || in.damaged();
            const auto found = facts.find(std::string(key));
            // Without a match no record is made; combine() then finds the entry alone and writes
            // it with no targets.
            if (found == facts.end()) return;
            const Hits& hits = found->second;
            record.clear();
            // Starts with the same five numbers and text as an entry's record, so that combine()
            // can read both with one piece of code. The two lists follow, each after its full
            // count and its stored length.
            record.number(place).number(column).number(index).number(kHit).number(which).text(key);
            record.number(hits.name_count).number(hits.names.size());
            for (const std::uint32_t target : hits.names) record.number(target);
            record.number(hits.provider_count).number(hits.providers.size());
            for (const auto& [target, name] : hits.providers) record.number(target).text(name);
            if (auto a = dependencies_.add(place / kRecordShard, record); !a) failed = std::move(a.error());
        });
        if (!read) return read;
        if (failed) return std::unexpected(std::move(*failed));
        if (damaged) return std::unexpected(damage);
    }
    return {};
}

// Per record shard: each dependency's targets by the order of precedence
// (the whole entry by name, what it names by name, the whole entry
// through provides, what it names through provides), written as the
// record's JSON; and for each target, the package that depends on it, in
// the bucket of the target's shard.
std::expected<void, Error> Writer::combine(SpillBuckets& resolved, SpillBuckets& reverse) {
    // Holds the dependencies of one record shard at a time. The shards go by in ascending order
    // and the items in each are sorted by place, so `reverse` is given the dependents of a target
    // in place order, and write_records() keeps the first kMaxDependents in that order.
    std::vector<DependencyItem> items;
    Record record;
    for (std::size_t range = 0; range < shards_; ++range) {
        items.clear();
        bool damaged = false;
        auto read = dependencies_.read(range, [&](std::string_view bytes) {
            RecordReader in(bytes);
            DependencyItem item;
            item.place = static_cast<std::uint32_t>(in.number());
            item.column = static_cast<std::uint8_t>(in.number());
            item.index = static_cast<std::uint32_t>(in.number());
            item.kind = static_cast<std::uint8_t>(in.number());
            item.which = static_cast<std::uint8_t>(in.number());
            item.text = std::string(in.text());
            if (item.kind == kHit) {
                item.hits.name_count = static_cast<std::uint32_t>(in.number());
                // The test for damage ends the loop when the record runs out, so a wrong length
                // does not keep it going to a false count.
                for (auto n = in.number(); n > 0 && !in.damaged(); --n) item.hits.names.push_back(static_cast<std::uint32_t>(in.number()));
                item.hits.provider_count = static_cast<std::uint32_t>(in.number());
                for (auto n = in.number(); n > 0 && !in.damaged(); --n) {
                    const auto target = static_cast<std::uint32_t>(in.number());
                    item.hits.providers.emplace_back(target, std::string(in.text()));
                }
            }
            damaged = damaged || in.damaged();
            items.push_back(std::move(item));
        });
        if (!read) return read;
        if (damaged) return std::unexpected(Error{"a temporary file does not read back as written"});
        // Each item's key is its own (one source, one entry and at most two
        // hits per entry), so the order is total and a plain sort will do.
        std::ranges::sort(items, [](const DependencyItem& a, const DependencyItem& b) {
            // The values of kSource, kEntry and kHit matter here: a package's source record sorts
            // before its first entry, and an entry directly before its own hits. The walk below
            // relies on both.
            return std::tie(a.place, a.column, a.index, a.kind, a.which) < std::tie(b.place, b.column, b.index, b.kind, b.which);
        });
        std::size_t at = 0;
        while (at < items.size()) {
            const std::uint32_t place = items[at].place;
            std::string name;
            std::array<std::string, 2> json = {"[", "["};
            std::vector<std::uint32_t> targets;
            while (at < items.size() && items[at].place == place) {
                if (items[at].kind == kSource) {
                    name = items[at].text;
                    ++at;
                    continue;
                }
                // One entry and its hits.
                const DependencyItem& entry = items[at];
                std::array<const DependencyItem*, 2> hits = {nullptr, nullptr};
                std::size_t next = at + 1;
                // Stops at the first item of another entry, so that setting `at` to `next` at the
                // end of the block steps over the entry and its hits together.
                while (next < items.size() && items[next].place == place && items[next].column == entry.column &&
                       items[next].index == entry.index) {
                    if (items[next].kind == kHit && items[next].which < 2) hits[items[next].which] = &items[next];
                    ++next;
                }
                std::string& out = json[entry.column];
                // A text longer than its opening bracket already holds an entry, so a comma is
                // needed.
                if (out.size() > 1) out += ',';
                // An entry becomes [text,[names],more,through]. more is the number of targets left
                // out by kMaxTargets, and through is 1 when the names are those of providers. An
                // entry without a match ends in [],0,0].
                out += '[';
                append_json_string(out, entry.text);
                out += ",[";
                // hits[0] is for the whole entry and hits[1] for what it names, so within one way
                // of matching the whole entry wins. by_name is tried before by_provides, so a
                // package named like the second key still beats a provider of the first.
                auto first_with = [&](auto has) -> const DependencyItem* {
                    for (const DependencyItem* hit : hits) {
                        if (hit != nullptr && has(hit->hits)) return hit;
                    }
                    return nullptr;
                };
                const DependencyItem* by_name = first_with([](const Hits& h) { return h.name_count > 0; });
                const DependencyItem* by_provides = first_with([](const Hits& h) { return h.provider_count > 0; });
                std::uint32_t more = 0;
                bool through = false;
                if (by_name != nullptr) {
                    const Hits& found = by_name->hits;
                    for (std::size_t i = 0; i < found.names.size(); ++i) {
                        if (i > 0) out += ',';
                        // A package found by name has the key as its name, so the key's text
                        // serves for each of these targets.
                        append_json_key(out, by_name->text);
                        targets.push_back(found.names[i]);
                    }
                    // Were kMaxTargets 5, a key with 7 matches would list 5 names and give 2 here.
                    more = found.name_count - static_cast<std::uint32_t>(found.names.size());
                } else if (by_provides != nullptr) {
                    through = true;
                    const Hits& found = by_provides->hits;
                    for (std::size_t i = 0; i < found.providers.size(); ++i) {
                        if (i > 0) out += ',';
                        append_json_key(out, found.providers[i].second);
                        targets.push_back(found.providers[i].first);
                    }
                    more = found.provider_count - static_cast<std::uint32_t>(found.providers.size());
                }
                out += "],";
                out += std::to_string(more);
                out += through ? ",1]" : ",0]";
                at = next;
            }
            record.clear();
            // The brackets are closed here, so a column without entries becomes []. The first text
            // is depends and the second optional depends, as write_records() reads them.
            record.number(place).text(json[0] + "]").text(json[1] + "]");
            if (auto a = resolved.add(range, record); !a) return a;
            std::ranges::sort(targets);
            // Two entries may lead to the same package, which must then count this one as a
            // dependent once. These are the targets listed above; the ones past kMaxTargets are
            // not among them.
            targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
            for (const std::uint32_t target : targets) {
                record.clear();
                record.number(target).number(place).text(name);
                if (auto a = reverse.add(target / kRecordShard, record); !a) return a;
            }
        }
    }
    return {};
}

// Scans the rows a second time and adds to each what the join found. The two tables hold one shard
// at a time and are filled when its first place comes by, so the scan has to visit the places in
// ascending order without gaps.
std::expected<void, Error> Writer::write_records(SpillBuckets& resolved, SpillBuckets& reverse) {
    std::string shard;
    std::unordered_map<std::uint32_t, std::pair<std::string, std::string>> dependencies;
    struct Dependents {
        std::vector<std::string> names;
        std::uint64_t count = 0;
    };
    std::unordered_map<std::uint32_t, Dependents> dependents;
    bool damaged = false;
    auto scanned = rows_.scan([&](std::uint32_t place, std::string_view bytes) -> std::expected<void, Error> {
        const PackageView package(bytes);
        if (!package.well_formed()) return std::unexpected(Error{"the temporary database does not read back as written"});
        const std::size_t range = place / kRecordShard;
        if (place % kRecordShard == 0) {
            dependencies.clear();
            dependents.clear();
            auto read = resolved.read(range, [&](std::string_view record) {
                RecordReader in(record);
                const auto at = static_cast<std::uint32_t>(in.number());
                const std::string_view d = in.text();
                const std::string_view o = in.text();
                damaged = damaged || in.damaged();
                dependencies[at] = {std::string(d), std::string(o)};
            });
            if (!read) return read;
            read = reverse.read(range, [&](std::string_view record) {
                RecordReader in(record);
                const auto target = static_cast<std::uint32_t>(in.number());
                (void)in.number();
                // The number passed over just before is the place of the depending package; it has
                // to be read to get to the name behind it.
                const std::string_view name = in.text();
                damaged = damaged || in.damaged();
                Dependents& list = dependents[target];
                if (list.names.size() < kMaxDependents) list.names.emplace_back(name);
                ++list.count;
            });
            if (!read) return read;
            if (damaged) return std::unexpected(Error{"a temporary file does not read back as written"});
            shard = "[";
        } else {
            shard += ",\n";
        }
        shard += "{\"v\":[";
        for (std::size_t column = 0; column < kRowColumns; ++column) {
            if (column > 0) shard += ',';
            // Names go through append_json_key() here as in the list and in the dependencies, so
            // that a package is written the same way wherever it is named. The other columns may
            // be missing and then become null.
            if (column == kNameColumn) {
                append_json_key(shard, package.name());
            } else {
                append_value(shard, package.value(column));
            }
        }
        const auto found = dependencies.find(place);
        shard += "],\"d\":";
        // A place that is not in the table has no entries in either column, as combine() adds a
        // record for each package that has one.
        shard += found == dependencies.end() ? "[]" : found->second.first;
        shard += ",\"o\":";
        shard += found == dependencies.end() ? "[]" : found->second.second;
        for (const auto& [column, field] : {std::pair{kDependsColumn, ",\"dm\":"}, std::pair{kOptionalDependsColumn, ",\"om\":"}}) {
            const std::size_t items = item_count(package.value(column).value_or(std::string_view()));
            // dm and om appear only when entries were left out: first_items() stopped at
            // kMaxItems, while item_count() counts the whole list.
            if (items > kMaxItems) shard += field + std::to_string(items - kMaxItems);
        }
        shard += ",\"r\":[";
        const auto listed = dependents.find(place);
        if (listed != dependents.end()) {
            for (std::size_t i = 0; i < listed->second.names.size(); ++i) {
                if (i > 0) shard += ',';
                append_json_key(shard, listed->second.names[i]);
            }
        }
        shard += ']';
        // Were kMaxDependents 50, a package with 53 dependents would list 50 of them and have an
        // rn of 3.
        if (listed != dependents.end() && listed->second.count > listed->second.names.size()) {
            shard += ",\"rn\":" + std::to_string(listed->second.count - listed->second.names.size());
        }
        shard += '}';
        if ((place + 1) % kRecordShard == 0 || place + 1 == count_) {
            shard += "]\n";
            if (auto w = write_named(data_, path("rec-" + std::to_string(range) + ".json"), shard); !w) return w;
        }
        return {};
    });
    return scanned;
}

// The words' lists, then the term files that point at them, and in
// meta.json which term files there are (term_bit), so that the page never
// asks for one that is not.
std::expected<void, Error> Writer::write_terms(std::string& meta) {
    // One bit for each possible term file, (16512 + 7) / 8 = 2064 bytes, all clear at first. A bit
    // is set when its file is about to be written.
    std::string present((kTermBits + 7) / 8, '\0');
    SpillBuckets terms(kTermBuckets, memory_);
    Record record;
    bool damaged = false;
    // First half: a word's places become one posting, and the word goes with its reference into
    // the bucket of each of its term keys. The posting is shared and not repeated: "abc" is listed
    // under "ab" and under "bc" with the same reference.
    for (std::size_t b = 0; b < kWordBuckets; ++b) {
        std::unordered_map<std::string, std::vector<std::uint32_t>> places;
        auto read = words_.read(b, [&](std::string_view bytes) {
            RecordReader in(bytes);
            const std::string_view word = in.text();
            const auto place = static_cast<std::uint32_t>(in.number());
            damaged = damaged || in.damaged();
            // posting() needs ascending places. first_pass() added the records by ascending place,
            // and this relies on a bucket being read back in the order it was filled, as do the
            // characters and the facets.
            places[std::string(word)].push_back(place);
        });
        if (!read) return read;
        std::vector<const std::pair<const std::string, std::vector<std::uint32_t>>*> sorted;
        sorted.reserve(places.size());
        for (const auto& entry : places) sorted.push_back(&entry);
        // The order of the hash table is not fixed; with the words sorted, the same packages give
        // the same posting numbers.
        std::ranges::sort(sorted, [](const auto* x, const auto* y) { return x->first < y->first; });
        for (const auto* entry : sorted) {
            auto ref = posting(entry->second);
            if (!ref) return std::unexpected(std::move(ref.error()));
            for (const std::string& key : term_keys(entry->first)) {
                record.clear();
                record.text(key).text(entry->first).number(entry->second.size()).text(*ref);
                if (auto a = terms.add(bucket_of(key, kTermBuckets), record); !a) return a;
            }
        }
    }
    for (std::size_t b = 0; b < kTermBuckets; ++b) {
        // Second half: the bucket was chosen by the term key, so it holds the complete entries of
        // each of its term files, and the map groups them by file.
        std::map<std::string, std::vector<std::pair<std::string, std::string>>> files;
        auto read = terms.read(b, [&](std::string_view bytes) {
            RecordReader in(bytes);
            const std::string_view key = in.text();
            const std::string_view word = in.text();
            const auto count = in.number();
            const std::string_view ref = in.text();
            damaged = damaged || in.damaged();
            std::string entry;
            append_json_string(entry, word);
            entry += ',' + std::to_string(count) + ',';
            entry += ref;
            // The plain word is kept beside its JSON so that the entries are sorted by the word
            // and not by its escaped form.
            files[std::string(key)].emplace_back(std::string(word), std::move(entry));
        });
        if (!read) return read;
        for (auto& [key, entries] : files) {
            // For "ab" the bit is 128 + 128 * 97 + 98 = 12642, which is bit 2 of byte 1580.
            const std::size_t bit = term_bit(key);
            present[bit / 8] = static_cast<char>(present[bit / 8] | (1 << (bit % 8)));
            std::ranges::sort(entries);
            std::string file = "[";
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (i > 0) file += ",\n";
                file += '[' + entries[i].second + ']';
            }
            file += "]\n";
            if (auto w = write_named(data_, path("t-" + hex_name(key) + ".json"), file); !w) return w;
        }
    }
    // One test for both halves: damage in either ends the write before the bitmap is added to
    // meta.
    if (damaged) return std::unexpected(Error{"a temporary file does not read back as written"});
    meta += ",\"terms\":";
    append_json_string(meta, base64_text(present));
    return {};
}

// The packages of each letter and digit.
std::expected<void, Error> Writer::write_characters(std::string& meta) {
    meta += ",\"characters\":{";
    bool damaged = false;
    // Bucket c holds the places of kCharacters[c]. A character that no package has is written as
    // [0,[]], so each letter and digit has its key in the result.
    for (std::size_t c = 0; c < kCharacters.size(); ++c) {
        std::vector<std::uint32_t> places;
        auto read = characters_.read(c, [&](std::string_view bytes) {
            RecordReader in(bytes);
            places.push_back(static_cast<std::uint32_t>(in.number()));
            damaged = damaged || in.damaged();
        });
        if (!read) return read;
        auto ref = posting(places);
        if (!ref) return std::unexpected(std::move(ref.error()));
        if (c > 0) meta += ',';
        meta += '"';
        meta += kCharacters[c];
        meta += "\":[" + std::to_string(places.size()) + ',' + *ref + ']';
    }
    if (damaged) return std::unexpected(Error{"a temporary file does not read back as written"});
    meta += '}';
    return {};
}

// The most common groups and licences, with their counts and lists.
std::expected<void, Error> Writer::write_facets(std::string& meta) {
    struct Facet {
        std::uint64_t count;
        std::string value;
        // Higher counts sort first and equal counts by value, so what the cut at kFacetsKept
        // leaves does not depend on the order the buckets come in.
        bool operator<(const Facet& other) const {
            return count != other.count ? count > other.count : value < other.value;
        }
    };
    // Index 0 is for groups and 1 for licences, in `kept`, in `refs` and in the JSON at the end;
    // tag_index() maps the tag to it.
    std::array<std::vector<Facet>, 2> kept;
    auto tag_index = [](std::uint64_t tag) -> std::size_t { return tag == 'g' ? 0 : 1; };
    bool damaged = false;
    // First the counts, to keep the most common; then their lists.
    for (std::size_t b = 0; b < kFacetBuckets; ++b) {
        std::map<std::pair<std::uint64_t, std::string>, std::uint64_t> counts;
        auto read = facets_.read(b, [&](std::string_view bytes) {
            RecordReader in(bytes);
            const auto tag = in.number();
            const std::string_view value = in.text();
            damaged = damaged || in.damaged();
            // A package has one record for each distinct value, so counting records counts
            // packages.
            ++counts[{tag, std::string(value)}];
        });
        if (!read) return read;
        for (const auto& [facet, count] : counts) {
            auto& list = kept[tag_index(facet.first)];
            list.push_back({count, facet.second});
        }
        for (auto& list : kept) {
            std::sort(list.begin(), list.end());
            // Cutting after each bucket keeps the lists short and loses nothing: the records of a
            // value share one bucket, so its count is final here, and a value that kFacetsKept
            // others beat cannot come back.
            if (list.size() > kFacetsKept) list.resize(kFacetsKept);
        }
    }
    std::array<std::map<std::string, std::string>, 2> refs;
    // The buckets are read a second time, now for the places of the kept values alone, so no
    // posting is written for a value that is not shown. This needs the first reading to leave the
    // buckets as they were.
    for (std::size_t b = 0; b < kFacetBuckets; ++b) {
        std::map<std::pair<std::uint64_t, std::string>, std::vector<std::uint32_t>> places;
        auto read = facets_.read(b, [&](std::string_view bytes) {
            RecordReader in(bytes);
            const auto tag = in.number();
            const std::string_view value = in.text();
            const auto place = static_cast<std::uint32_t>(in.number());
            damaged = damaged || in.damaged();
            const auto& list = kept[tag_index(tag)];
            const bool wanted = std::ranges::any_of(list, [&](const Facet& f) { return f.value == value; });
            if (wanted) places[{tag, std::string(value)}].push_back(place);
        });
        if (!read) return read;
        for (const auto& [facet, list] : places) {
            auto ref = posting(list);
            if (!ref) return std::unexpected(std::move(ref.error()));
            refs[tag_index(facet.first)][facet.second] = *ref;
        }
    }
    if (damaged) return std::unexpected(Error{"a temporary file does not read back as written"});
    meta += ",\"facets\":{";
    for (std::size_t i = 0; i < 2; ++i) {
        if (i > 0) meta += ',';
        meta += i == 0 ? "\"groups\":[" : "\"license\":[";
        for (std::size_t j = 0; j < kept[i].size(); ++j) {
            if (j > 0) meta += ',';
            meta += '[';
            append_json_string(meta, kept[i][j].value);
            // Each kept value came by again in the second reading, so its reference is there.
            meta += ',' + std::to_string(kept[i][j].count) + ',' + refs[i][kept[i][j].value] + ']';
        }
        meta += ']';
    }
    meta += '}';
    return {};
}

// The steps have to keep this order, as each reads buckets that an earlier one filled. At most six
// sets of buckets are alive at once, hence the sixth of the memory for each: resolved and reverse
// take the place of the two join sets, and the terms are made after both are gone. A step that
// needs one more set has to release another first or lower the share.
std::expected<void, Error> Writer::run(std::string& meta) {
    std::string dir_heads;
    if (auto done = first_pass(dir_heads); !done) return done;
    if (auto done = resolve(); !done) return done;
    // The join's buckets are done with.
    join_facts_ = SpillBuckets(0, 0);
    join_requests_ = SpillBuckets(0, 0);
    SpillBuckets resolved(std::max<std::size_t>(shards_, 1), memory_);
    SpillBuckets reverse(std::max<std::size_t>(shards_, 1), memory_);
    if (auto done = combine(resolved, reverse); !done) return done;
    dependencies_ = SpillBuckets(0, 0);
    if (auto done = write_records(resolved, reverse); !done) return done;
    resolved = SpillBuckets(0, 0);
    reverse = SpillBuckets(0, 0);
    if (auto done = write_terms(meta); !done) return done;
    words_ = SpillBuckets(0, 0);
    // The parts added to meta start with a comma, so they can follow one another in any order, as
    // long as write_site() has written a key before them.
    meta += ",\"dir\":[" + dir_heads + "]";
    if (auto done = write_characters(meta); !done) return done;
    return write_facets(meta);
}

}  // namespace

// Steps forward by whole characters, so the cut does not split one. A byte that does not decode
// counts as a character of its own. A text of at most `count` characters comes back whole, and
// callers tell a cut by comparing sizes. The result is a view into `text` and is valid only as
// long as that is.
std::string_view utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n) {
        const Utf8Char c = decode_utf8_at(text, at);
        std::size_t length = c.length;
        // A name key's lone surrogate: three bytes, one character.
        if (length == 0 && static_cast<unsigned char>(text[at]) == 0xED && at + 2 < text.size() &&
            (static_cast<unsigned char>(text[at + 1]) & 0xFE) == 0xB2) {
            // The bytes ED B2 80 to ED B3 BF are U+DC80 to U+DCFF; the mask lets both B2 and B3
            // through as the second byte.
            length = 3;
        }
        at += length == 0 ? 1 : length;
    }
    return text.substr(0, at);
}

// Adds each stored row as a package under its name, then sorts; the sorted order gives the places
// the Writer works by. Rows are numbered from 1 for package_of(). A row that is refused makes the
// whole read fail.
std::expected<SortedRows, Error> read_packages(const char* path, std::size_t memory) {
    // Half of the memory divided by 1024, and at least 256: a budget of 67108864 gives 32768.
    auto rows = SortedRows::open(std::max<std::size_t>(memory / 2 / 1024, 256));
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::optional<Error> refused;
    std::uint64_t number = 0;
    std::string key;
    auto read = read_stored_rows(path, [&](const RowValues& row) {
        ++number;
        // The callback cannot stop the read, so after a refusal the remaining rows are passed over
        // and the first reason is the one returned.
        if (refused) return;
        auto package = package_of(row, number);
        if (!package) {
            refused = std::move(package.error());
            return;
        }
        // Places are 32-bit numbers. Refusing row 4294967295 leaves at most 4294967294 packages,
        // so that place + 1 still fits.
        if (number >= std::numeric_limits<std::uint32_t>::max()) {
            refused = Error{"it holds more packages than the page can index"};
            return;
        }
        if (auto added = rows->add(package->view().name(), package->bytes()); !added) refused = std::move(added.error());
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (refused) return std::unexpected(std::move(*refused));
    if (auto sorted = rows->sort(); !sorted) return std::unexpected(std::move(sorted.error()));
    return std::move(*rows);
}

// Expects sorted packages and a folder that holds none of the names written here, since existing
// ones are refused. The text of meta.json grows along the way: the fixed keys here, then the parts
// the Writer's passes add, then the page's facts.
std::expected<void, Error> write_site(int dir_fd, SortedRows& packages, const IndexFacts& facts, std::size_t memory) {
    for (const PageFile& file : page_files()) {
        if (auto written = write_named(dir_fd, file.name, file.bytes); !written) return written;
    }
    if (::mkdirat(dir_fd, "data", 0755) != 0) return std::unexpected(Error{"cannot create data/: " + os_error(errno).description});
    auto data_dir = open_folder_no_follow_at(dir_fd, "data");
    if (!data_dir) return std::unexpected(Error{"cannot open data/: " + data_dir.error().description});
    // data_dir owns this descriptor, so it has to live until meta.json is written.
    const int data = data_dir->get();
    // The build's own folder: its files never share a name with another's.
    const std::string build = facts.sha512.substr(0, kBuildDigits);
    if (::mkdirat(data, build.c_str(), 0755) != 0) {
        return std::unexpected(Error{"cannot create data/" + build + "/: " + os_error(errno).description});
    }
    // A value out of range is moved to the nearest bound and not refused, so 5 becomes 8. The
    // Writer and meta.json must get the same number, since the chunk files can be read only with
    // the size they were cut by.
    const std::uint32_t chunk = std::clamp(facts.search_chunk, kMinSearchChunk, kMaxSearchChunk);
    std::string meta = "{\"build\":";
    append_json_string(meta, build);
    meta += ",\"count\":" + std::to_string(packages.count()) + ",\"sha512\":";
    append_json_string(meta, facts.sha512);
    meta += ",\"verify\":";
    append_verify(meta, facts.verify);
    meta += ",\"list_shard\":" + std::to_string(kListShard) + ",\"record_shard\":" + std::to_string(kRecordShard) +
            ",\"dir_shard\":" + std::to_string(kDirShard) + ",\"word_max\":" + std::to_string(kWordMax) +
            ",\"search_chunk\":" + std::to_string(chunk);
    meta += ",\"columns\":[";
    for (std::size_t column = 0; column < kRowColumns; ++column) {
        if (column > 0) meta += ',';
        append_json_string(meta, kRowColumnNames[column]);
    }
    meta += "]";
    Writer writer(data, build, packages, memory, chunk);
    if (auto done = writer.run(meta); !done) return done;
    // The empty columns are known only after run() has read the packages, so this cannot come
    // earlier.
    append_page_facts(meta, facts.page, writer.empty_columns());
    meta += "}\n";
    // Last, so that a page never is told of files not there yet.
    return write_named(data, "meta.json", meta);
}

}  // namespace pkgindex::site
