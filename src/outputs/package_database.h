// PackageDatabase: the run's one SQLite connection to "ps4.db".
//
// The file carries over from run to run: a run adds rows and replaces rows
// of the same name inside one transaction, and never deletes any. Every
// operation returns a Failure carrying its own fixed message; the driver
// decides what a failure does to the run.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.h"
#include "manifest/package_info.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pkgindex {

// A value bound to a statement parameter.
using SqlValue = std::variant<std::string_view, std::int64_t>;

// The list's texts joined by "," with nothing quoted or escaped: ["a,b", "c"]
// and ["a", "b", "c"] both give "a,b,c"; an empty list gives "". The text
// takes its memory from the list's resource, so a row's joined lists go
// with the record they were made from.
Text vec_to_string(const TextList& items);

// The name of SQLite's primary result code class ("DatabaseBusy", ...) for
// the low 8 bits of `rc`; "Unknown" for codes without a class.
std::string_view sqlite_class_name(int rc);

// The process-wide SQLite settings: memory statistics off, and small
// allocations served from the pool in sqlite_memory.h. They take effect only
// before SQLite starts (at the first connection, for one), so a program
// that opens the database calls this first; afterwards it changes nothing
// and returns false. Without them SQLite works the same, only slower.
bool configure_sqlite();

// What a run would meet at the database file `path` before it stores a
// row, found without changing anything: the failure of `open` (a folder
// there), of `create_table` (a file that is not a database, an object of
// that name that is no table), and, when `stores_packages` says the run
// will store at least one package, of compiling the insert statement
// against the `packages` table the file already holds (another layout).
// The builder's own statements are compiled, never stepped, on a
// connection that opens the file as it stands and creates nothing beside
// it. Nothing when the file does not exist (the run creates it), when it
// is no regular file and no folder (it is not opened), or when it holds no
// `packages` table (the run creates one of its own layout). `shown` is the
// name the run's message carries: the builder always opens "ps4.db" in
// its own folder. A row the table's constraints refuse is found only by
// storing it, and so is not foreseen here.
std::expected<void, Failure> foresee_database_failure(const char* path, bool stores_packages,
                                                      const char* shown = "ps4.db");

// A read-only connection to the database file `path` that reads the main
// file as it stands and never creates a journal, log or shared-memory file
// beside it, whatever mode the file is in: an immutable open, so another
// program's uncommitted changes and an unapplied write-ahead log are not
// seen. Fails with the SQLite failure of the open.
struct SnapshotCloser {
    void operator()(sqlite3* db) const;
};
using DatabaseSnapshot = std::unique_ptr<sqlite3, SnapshotCloser>;
std::expected<DatabaseSnapshot, Error> open_database_snapshot(const char* path);

class PackageDatabase {
public:
    // Fixed path of the database, relative to the current directory.
    static constexpr const char* kPath = "ps4.db";

    PackageDatabase() = default;
    ~PackageDatabase() { close(); }
    PackageDatabase(const PackageDatabase&) = delete;
    PackageDatabase& operator=(const PackageDatabase&) = delete;
    PackageDatabase(PackageDatabase&& other) noexcept
        : db_(std::exchange(other.db_, nullptr)), insert_(std::exchange(other.insert_, nullptr)) {}
    PackageDatabase& operator=(PackageDatabase&&) = delete;

    // Opens or creates "ps4.db" (NOMUTEX, extended result codes, a 5000 ms
    // busy timeout). Fails with "Failed to create database! Aborting...".
    std::expected<void, Failure> open(const char* path = kPath);

    // Creates the packages table unless it exists, in autocommit mode.
    std::expected<void, Failure> create_table();

    // BEGIN DEFERRED: the write lock is taken by the first insert.
    std::expected<void, Failure> begin_transaction();

    // Inserts the package's row, replacing a row of the same name. The
    // statement is compiled at the first package and kept, reset and
    // rebound, for every later one until the connection closes.
    std::expected<void, Failure> store_package(const PackageInfo& package);

    // Cuts the connection's page cache from SQLite's default to 256 KiB,
    // for a run that must hold a large name list in memory; nothing it
    // stores changes. Used inside the transaction, after the first insert.
    void use_small_page_cache();

    // COMMIT; when SQLite still holds a transaction open afterwards (a
    // failed COMMIT), it is rolled back before the failure is returned.
    std::expected<void, Failure> commit();

    // After the commit: when "ps4.db" is in write-ahead-log mode (a setting
    // kept in the file, which another program may have made), copies the
    // committed pages from "ps4.db-wal" into "ps4.db" and empties the log,
    // so that the digest taken next covers them and closing the connection
    // changes nothing it covered. The journal mode is left as it is. In any
    // other mode SQLite answers at once and no file is touched. Fails with
    // "Failed to move the committed pages from ps4.db-wal into ps4.db!
    // Aborting..." (a reader holding the log past the busy timeout, an I/O
    // error); the committed rows stay.
    std::expected<void, Failure> checkpoint_write_ahead_log();

    // Rolls back the run's transaction when one is open; used on the way
    // out of a failed run. Does nothing otherwise.
    void abandon_transaction();

    // Closes the connection; a failure is ignored. Safe to call twice.
    void close();

    // Compiles and executes the first statement of `sql` with `values`
    // bound to ?1, ?2, ...; the statement must take exactly that many
    // parameters and must not yield a row.
    std::expected<void, Error> run_statement(std::string_view sql, std::span<const SqlValue> values);

    // Executes every statement of `sql` in turn, without parameters.
    std::expected<void, Error> run_batch(std::string_view sql);

private:
    // run_statement on a statement compiled once into `kept` (when it is
    // null) and kept there for the next call; `sql` must be the same text
    // at every call with the same `kept`. Its bindings are cleared after
    // each call.
    std::expected<void, Error> run_kept_statement(sqlite3_stmt*& kept, std::string_view sql,
                                                  std::span<const SqlValue> values);
    // Compiles the first statement of `sql` into `stmt`.
    std::expected<void, Error> compile(std::string_view sql, sqlite3_stmt*& stmt);
    // Binds `values`, steps the statement once and resets it.
    std::expected<void, Error> execute(sqlite3_stmt* stmt, std::span<const SqlValue> values);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;  // store_package's, once compiled
};

}  // namespace pkgindex
