// What the next pkgindex run would change in a repository's ps4.db: the
// packages it would add, the stored rows it would replace with other
// values (and which values), how many it would leave as they are, and how
// many stored rows no manifest names (each also a stale-package warning).
// Built from the name table the walk filled and the stored rows streamed
// once; only the rows that differ are looked at again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "check/name_table.h"
#include "outputs/stored_index.h"

namespace pkgindex::check {

// A value of a row, owned.
struct ShownValue {
    RowValue::Type type = RowValue::Type::kNull;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;  // a text's or a blob's bytes, raw

    static ShownValue of(const RowValue& value);
};

struct FieldChange {
    std::string_view field;  // a column of kRowColumnNames
    ShownValue old_value;
    ShownValue new_value;
};

struct Change {
    // kStale: a stored row no manifest names; the run leaves it, and the
    // stale-package warning says so too.
    enum class Kind : std::uint8_t { kAdded, kChanged, kStale };
    Kind kind = Kind::kAdded;
    std::string database;  // the ps4.db it is about, as shown in problems
    std::string name;      // raw bytes
    ShownValue old_version;  // kChanged, and kStale: the stored version
    ShownValue new_version;
    // kChanged: the columns that differ, in column order; kAdded: every
    // column of the row the run stores, each as a new value.
    std::vector<FieldChange> fields;
};

// The counts of one compared ps4.db. Incomplete when something kept the
// comparison from seeing every package; `incomplete` says what.
struct ChangeSummary {
    std::string database;
    std::size_t added = 0;
    std::size_t changed = 0;
    std::size_t unchanged = 0;
    std::size_t stale = 0;
    std::vector<std::string> incomplete;  // one line each, safe to show
};

// Compares the stored rows of one ps4.db with the rows its repository's
// manifests would give. `names` holds every manifest read, `unknown` says
// that at least one could not be (so any stored name may be its); `failed`
// is the number of those.
class ChangeSet {
public:
    ChangeSet(std::string database, NameTable& names, RowDigest& digest, std::size_t failed);

    // One stored row: whether a manifest names it (false: it is stale).
    // Gives the change to `out` when the row would be replaced by another.
    bool visit(std::string_view name, const RowValues& row, const std::function<void(const Change&)>& out);

    // After the last row: every name no stored row had, in walk order
    // (each report puts its changes in the order of names).
    void added(const std::function<void(const Change&)>& out);

    // The stored rows could not all be read: nothing is claimed about
    // the rest.
    void unreadable(std::string_view why);

    const ChangeSummary& summary() const { return summary_; }

private:
    // The row the manifest at `ref`'s path gives now, read again; false
    // (with the reason noted) when it cannot be read or changed since.
    bool reread(NameTable::Ref ref, PackageInfo& package);

    NameTable& names_;
    RowDigest& digest_;
    bool unknown_;
    ChangeSummary summary_;
    std::string text_;  // the buffer of a manifest read again
};

}  // namespace pkgindex::check
