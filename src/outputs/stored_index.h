// Reading the rows a past run left in "ps4.db", and the row the next run
// would store for a package, in one shape so the two can be compared.
//
// Only readers live here: the database is opened read-only and immutable
// (open_database_snapshot), so its main file is read as it stands and no
// journal, log or shared-memory file is created. Nothing here decides what
// a failure means.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "manifest/package_info.h"
#include "outputs/package_database.h"

struct sqlite3_stmt;

namespace pkgindex {

// The columns of a package row, in the order the insert binds them.
inline constexpr std::size_t kRowColumns = 13;
inline constexpr std::array<std::string_view, kRowColumns> kRowColumnNames = {
    "name",     "version",          "upstream", "description", "groups",   "url",      "license",
    "depends",  "optional_depends", "provides", "conflicts",   "replaces", "checksum",
};
inline constexpr std::size_t kNameColumn = 0;
inline constexpr std::size_t kVersionColumn = 1;

// One value of a row as SQLite holds it. A row pkgindex stored has texts
// and one integer; a database changed by hand may hold anything.
struct RowValue {
    enum class Type : std::uint8_t { kNull, kInteger, kReal, kText, kBlob };
    Type type = Type::kNull;
    std::int64_t integer = 0;  // kInteger
    double real = 0;           // kReal
    std::string_view bytes;    // kText, kBlob

    bool operator==(const RowValue&) const = default;
};

// A row's values; the texts are borrowed and live as long as their source.
using RowValues = std::array<RowValue, kRowColumns>;

// The row store_package would store for `package`. The joined lists are
// kept in `storage`, which must outlive the result and not be moved.
struct PackageRow {
    explicit PackageRow(const PackageInfo& package);
    PackageRow(const PackageRow&) = delete;
    PackageRow& operator=(const PackageRow&) = delete;

    RowValues values;

private:
    std::array<Text, 7> lists_;
};

// A 64-bit digest of a row's values, types included, keyed with a secret
// drawn when the object is made: a manifest cannot be written to collide
// with a stored row it does not match, since its author does not know the
// key. Two rows with equal values always give the same digest under one
// key.
class RowDigest {
public:
    RowDigest();
    std::uint64_t of(const RowValues& values) const;
    std::uint64_t of(const PackageInfo& package) const;

private:
    std::uint64_t k0_ = 0;
    std::uint64_t k1_ = 0;
};

// Calls `visit` with every row of the packages table of the database at
// `path`, in the table's order (none when there is no such table); the
// values are valid only during the call. Fails, with a description of why,
// when the file is not a regular file or cannot be opened or read as a
// package database. The connection is closed before this returns.
std::expected<void, Error> read_stored_rows(const char* path, const std::function<void(const RowValues&)>& visit);

// The same rows one at a time, for a reader that walks two databases side
// by side. By kName, they come in the byte order of their names (SQLite's
// BINARY collation, whatever the column declares): the names that are no
// text first (NULL, then numbers), then texts, then blobs.
class StoredRows {
public:
    enum class Order : std::uint8_t { kTable, kName };

    // Fails as read_stored_rows does.
    static std::expected<StoredRows, Error> open(const char* path, Order order);

    // The next row, or nullptr after the last; its values are valid until
    // the next call.
    std::expected<const RowValues*, Error> next();

private:
    struct StatementFinalizer {
        void operator()(sqlite3_stmt* statement) const;
    };

    DatabaseSnapshot db_;
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement_;  // none: no packages table
    RowValues row_{};
};

}  // namespace pkgindex
