/*
 * Compares two package databases by walking both in name order, as in a merge, and collects what
 * the feed says about the difference. NamedRows reads one database and skips rows that have no
 * usable name; compare_indexes steps one or both readers depending on which name is smaller. Rows
 * are turned into FeedPackage texts only while a list has room, but the counts go on to the end.
 * shown_text does the cutting for names and versions alike.
 */
#include "site/index_changes.h"

#include <optional>
#include <string_view>
#include <utility>

#include "common/text_display.h"
#include "outputs/stored_index.h"
#include "site/site_writer.h"

namespace pkgindex::site {

namespace {

// One database's rows in name order, each name once, texts only.
class NamedRows {
public:
    static std::expected<NamedRows, Error> open(const char* path) {
        auto rows = StoredRows::open(path, StoredRows::Order::kName);
        if (!rows) return std::unexpected(Error{display_path(path) + ": " + rows.error().description});
        return NamedRows(display_path(path), std::move(*rows));
    }

    // Steps to the next row; false after the last.
    std::expected<bool, Error> advance() {
        // Loops because some rows are passed over: names that are not text or are empty, and
        // repeats of the name before. `row_` is null before the first call and after the last row,
        // so row() and name() may be used only after this has returned true.
        for (;;) {
            auto row = rows_.next();
            if (!row) return std::unexpected(Error{path_ + ": " + row.error().description});
            row_ = *row;
            if (row_ == nullptr) return false;
            const RowValue& name = (*row_)[kNameColumn];
            if (name.type != RowValue::Type::kText || name.bytes.empty()) continue;
            // The name is the key, so a repeat cannot happen; were it so,
            // the first row counts.
            if (last_ && *last_ == name.bytes) continue;
            // A copy, because it is compared with the next row after rows_.next() has been called
            // again.
            last_ = std::string(name.bytes);
            return true;
        }
    }

    const RowValues& row() const { return *row_; }
    std::string_view name() const { return (*row_)[kNameColumn].bytes; }

private:
    NamedRows(std::string shown, StoredRows rows) : path_(std::move(shown)), rows_(std::move(rows)) {}

    std::string path_;  // as shown
    StoredRows rows_;
    const RowValues* row_ = nullptr;
    std::optional<std::string> last_;
};

std::string value_text(const RowValue& value) {
    switch (value.type) {
        case RowValue::Type::kNull: return "none";
        case RowValue::Type::kInteger: return std::to_string(value.integer);
        case RowValue::Type::kReal: return std::to_string(value.real);
        case RowValue::Type::kText:
        case RowValue::Type::kBlob: return shown_text(value.bytes);
    }
    return {};
}

std::string version_text(const RowValues& row, bool with_upstream) {
    std::string text = value_text(row[kVersionColumn]);
    if (with_upstream) text += " (upstream " + value_text(row[kUpstreamColumn]) + ")";
    return text;
}

FeedPackage feed_package(const RowValues& row) {
    const std::string_view name = row[kNameColumn].bytes;
    // The page's permalink: the name's bytes percent-encoded, those that
    // are not UTF-8 too. A name too long to keep whole gets no link.
    std::string fragment;
    // The same 320 bytes that fragment_field allows for, at three characters a byte; raising one
    // limit without the other would make the next run refuse the state.
    if (name.size() <= kShownCharacters * 4) fragment = uri_reference(name);
    return {shown_text(name), std::move(fragment), version_text(row, false), {}};
}

}  // namespace

std::string shown_text(std::string_view bytes) {
    // A character shows as one to ten, so the start of a long text is enough.
    const std::string_view start = bytes.substr(0, kShownCharacters * 4);
    std::string shown = display_path(start);
    const std::string_view cut = utf8_prefix(shown, kShownCharacters);
    // The text is whole only if neither cut took anything: the one by bytes above and the one by
    // characters. Eighty plain letters come back unchanged; 81 give the first 80 and "…".
    if (cut.size() == shown.size() && start.size() == bytes.size()) return shown;
    return std::string(cut) + "…";
}

// The merge needs both databases in the order that string_view's < gives. If they came in another
// order, a name present in both could be counted as removed and added.
std::expected<IndexChanges, Error> compare_indexes(const char* previous, const char* current) {
    IndexChanges changes;
    std::optional<NamedRows> before;
    bool has_before = false;
    if (previous != nullptr) {
        auto rows = NamedRows::open(previous);
        if (!rows) return std::unexpected(std::move(rows.error()));
        before.emplace(std::move(*rows));
        auto stepped = before->advance();
        if (!stepped) return std::unexpected(std::move(stepped.error()));
        has_before = *stepped;
    }
    auto after = NamedRows::open(current);
    if (!after) return std::unexpected(std::move(after.error()));
    auto stepped = after->advance();
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    bool has_after = *stepped;

    // Whether a list has room for one more package: the bytes of each so far.
    std::size_t added_bytes = 0;
    std::size_t updated_bytes = 0;
    const auto bytes_of = [&](const std::vector<FeedPackage>& list) -> std::size_t& {
        // Tells the lists apart by address, so `list` must be one of the two members of `changes`,
        // not a copy.
        return &list == &changes.added ? added_bytes : updated_bytes;
    };
    const auto room = [&](const std::vector<FeedPackage>& list) {
        // Tested before a package is added, so a list can pass kListedBytes by one package but not
        // by more.
        return list.size() < kListed && bytes_of(list) < kListedBytes;
    };
    const auto keep = [&](std::vector<FeedPackage>& list, FeedPackage package) {
        // The sizes are read before the package is moved into the list.
        bytes_of(list) += package.name.size() + package.fragment.size() + package.version.size() +
                          package.old_version.size();
        list.push_back(std::move(package));
    };
    while (has_before || has_after) {
        // With a, b, d before and b, c, d after: a is removed, b is compared, c is added and d is
        // compared. When one side has ended, the rest of the other is all removed or all added.
        // Neither flag is set when the names are equal.
        const bool removed = has_before && (!has_after || before->name() < after->name());
        const bool added = has_after && (!has_before || after->name() < before->name());
        if (added) {
            if (room(changes.added)) keep(changes.added, feed_package(after->row()));
            ++changes.added_count;
        } else if (removed) {
            ++changes.removed_count;
        } else {
            const RowValues& old_row = before->row();
            const RowValues& new_row = after->row();
            const bool same_upstream = old_row[kUpstreamColumn] == new_row[kUpstreamColumn];
            if (old_row[kVersionColumn] != new_row[kVersionColumn] || !same_upstream) {
                if (room(changes.updated)) {
                    // The upstream number is shown when the versions alone read the same.
                    const bool with_upstream = old_row[kVersionColumn] == new_row[kVersionColumn];
                    // Both version texts are replaced below, so that old and new are written in
                    // the same way, with or without the upstream number.
                    FeedPackage package = feed_package(new_row);
                    package.version = version_text(new_row, with_upstream);
                    package.old_version = version_text(old_row, with_upstream);
                    keep(changes.updated, std::move(package));
                }
                ++changes.updated_count;
            }
        }
        // Only the side whose row was used steps on: the old one after a removal, the new one
        // after an addition, both after equal names. Stepping the other too would lose a row not
        // yet compared.
        if (!added) {
            auto next = before->advance();
            if (!next) return std::unexpected(std::move(next.error()));
            has_before = *next;
        }
        if (!removed) {
            auto next = after->advance();
            if (!next) return std::unexpected(std::move(next.error()));
            has_after = *next;
        }
    }
    return changes;
}

}  // namespace pkgindex::site
