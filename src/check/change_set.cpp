// A stored row and the manifest that names it are compared by digest
// first (both taken with one secret key, so a manifest cannot be made to
// look unchanged); only when they differ is the manifest read and parsed
// again to list what differs. A manifest that changes between the walk and
// that second read, or can no longer be read, leaves the change set
// incomplete rather than wrong.
#include "check/change_set.h"

#include <utility>

#include "common/text_display.h"
#include "discovery/manifest_walk.h"
#include "manifest/manifest_reader.h"

namespace pkgindex::check {

namespace {

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + ' ' + std::string(n == 1 ? one : many);
}

}  // namespace

ShownValue ShownValue::of(const RowValue& value) {
    return {value.type, value.integer, value.real, std::string(value.bytes)};
}

ChangeSet::ChangeSet(std::string database, NameTable& names, RowDigest& digest, std::size_t failed)
    : names_(names), digest_(digest), unknown_(failed > 0) {
    summary_.database = std::move(database);
    if (failed > 0) {
        summary_.incomplete.push_back(plural(failed, "manifest", "manifests") +
                                      (failed == 1 ? " could not be read, so the packages it gives are unknown: "
                                                   : " could not be read, so the packages they give are unknown: ") +
                                      "no stored row is called stale, and any may change");
    }
}

bool ChangeSet::reread(NameTable::Ref ref, PackageInfo& package) {
    const std::string path = names_.path(ref);
    auto read = read_manifest_file(path, text_);
    std::optional<PackageInfo> parsed;
    if (read) {
        if (auto result = parse_manifest(text_)) parsed = std::move(*result);
    }
    if (!parsed || parsed->name != names_.name(ref) || digest_.of(*parsed) != names_.digest(ref)) {
        summary_.incomplete.push_back(display_path(path, Invisibles::kAll) + " changed while it was checked");
        return false;
    }
    package = std::move(*parsed);
    return true;
}

bool ChangeSet::visit(std::string_view name, const RowValues& row, const std::function<void(const Change&)>& out) {
    const auto ref = names_.find(name);
    if (!ref) {
        if (unknown_) return true;
        ++summary_.stale;
        out(Change{Change::Kind::kStale, summary_.database, std::string(name), ShownValue::of(row[kVersionColumn]), {},
                   {}});
        return false;
    }
    // A name stored twice cannot happen (it is the key); were it so, the
    // second row is compared all the same.
    names_.mark_stored(*ref);
    if (digest_.of(row) == names_.digest(*ref)) {
        ++summary_.unchanged;
        return true;
    }
    ++summary_.changed;
    PackageInfo package;
    Change change{Change::Kind::kChanged, summary_.database, std::string(name), ShownValue::of(row[kVersionColumn]),
                  {}, {}};
    if (reread(*ref, package)) {
        const PackageRow next(package);
        change.new_version = ShownValue::of(next.values[kVersionColumn]);
        for (std::size_t i = 0; i < kRowColumns; ++i) {
            if (row[i] == next.values[i]) continue;
            change.fields.push_back({kRowColumnNames[i], ShownValue::of(row[i]), ShownValue::of(next.values[i])});
        }
    }
    out(change);
    return true;
}

void ChangeSet::added(const std::function<void(const Change&)>& out) {
    names_.for_each([&](NameTable::Ref ref) {
        if (names_.stored(ref)) return;
        ++summary_.added;
        Change change{Change::Kind::kAdded, summary_.database, std::string(names_.name(ref)), {}, {}, {}};
        PackageInfo package;
        if (reread(ref, package)) {
            const PackageRow next(package);
            change.new_version = ShownValue::of(next.values[kVersionColumn]);
            for (std::size_t i = 0; i < kRowColumns; ++i) {
                change.fields.push_back({kRowColumnNames[i], ShownValue{}, ShownValue::of(next.values[i])});
            }
        }
        out(change);
    });
}

void ChangeSet::unreadable(std::string_view why) {
    summary_.incomplete.push_back("ps4.db could not be read to the end (" + one_line(why, Invisibles::kAll) + ")");
}

}  // namespace pkgindex::check
