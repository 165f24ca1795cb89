// The look-alike rule: a name or a description that differs from another
// package's only by Unicode normalisation or invisible characters
// (check/look_alike.h), which a reviewer, a catalogue page or a client
// shows as the same text. Exact copies are not look-alikes (a name given
// twice is duplicate-name's).
//
// The whole tree is needed, so each manifest leaves only 16 bytes here:
// for each value, the hash of its shown form, whether the value is that
// form itself, and the manifest's entry in the name table. Two values can only
// look alike when their forms hash alike and one of them is not its form,
// so only those few manifests are read again, once the walk is over, to
// compare what they hold. A package ps4.db still stores that no manifest
// names is compared with the added ones the same way: a rename that only
// changes the bytes (NFC to NFD) is told apart from no change at all; and
// so is a value a changed package stores anew that only looks like the
// stored one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check/change_set.h"
#include "check/name_table.h"

namespace pkgindex::check {

// One manifest's finding: its path, where the value stands (the reader's
// line and byte column, and the column in characters and UTF-16 code
// units; all 0 when the value was not found) and what to say.
struct LookAlikeFinding {
    std::string path;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    std::uint64_t char_column = 0;
    std::uint64_t utf16_column = 0;
    std::string message;
    std::string note;  // how the two values differ (check/look_alike.h)
};

class LookAlikeRule {
public:
    // The manifest of entry `ref` in the name table gives `name` and
    // `description`.
    void add(NameTable::Ref ref, std::string_view name, std::string_view description);

    // After the walk: a finding for each manifest whose name or
    // description looks like another manifest's, each naming one such
    // manifest (the first in walk order), by field, then walk order of
    // the first look-alike. Reads the manifests concerned again; one that
    // changed since gives nothing. Then forgets them all.
    std::vector<LookAlikeFinding> take(const NameTable& names);

    // A package ps4.db stores that no manifest names.
    void stale(std::string_view name);

    // A package the next run adds, given by the manifest of entry `ref`: a
    // finding on its name when that name looks like a stale one's.
    void added(const NameTable& names, NameTable::Ref ref, std::vector<LookAlikeFinding>& out);

    // A package the next run changes, given by the manifest of entry
    // `ref`: a finding on each value whose change only looks like none.
    static void changed(const NameTable& names, NameTable::Ref ref, const Change& change,
                        std::vector<LookAlikeFinding>& out);

private:
    // Eight bytes a value: 31 bits of the hash of its shown form, whether
    // it is that form itself, and the manifest's entry. A hash shared by
    // chance only costs two manifests read again.
    struct Entry {
        std::uint32_t form_hash : 31;
        std::uint32_t is_form : 1;
        NameTable::Ref ref;
    };
    static void add_value(std::vector<Entry>& entries, NameTable::Ref ref, std::string_view value);
    static void take_field(std::vector<Entry>& entries, std::string_view key, const NameTable& names,
                           std::vector<LookAlikeFinding>& findings);

    std::vector<Entry> names_;
    std::vector<Entry> descriptions_;
    // The stale names, each with the hash of its form, sorted by hash once
    // the added ones come.
    std::vector<std::pair<std::uint64_t, std::string>> stale_;
    bool stale_sorted_ = false;
};

}  // namespace pkgindex::check
