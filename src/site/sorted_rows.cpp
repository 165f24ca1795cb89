/*
 * Sorts rows by a byte key on disk, through a private SQLite database. open() creates the
 * database, begins one transaction and prepares the insert; add() runs that insert for a row;
 * sort() copies the rows in key order into a second table, drops the first and commits; scan()
 * reads the second table. The calls must come in that order: add() uses the statement that sort()
 * destroys, and scan() needs the table that sort() creates.
 */
#include "site/sorted_rows.h"

#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace pkgindex::site {

struct SortedRows::Statement {
    sqlite3_stmt* statement = nullptr;
    ~Statement() { sqlite3_finalize(statement); }
};

namespace {

Error failure(sqlite3* db, std::string_view what) {
    return Error{"the temporary database cannot " + std::string(what) + ": " + sqlite3_errmsg(db)};
}

std::expected<void, Error> run(sqlite3* db, const std::string& sql, std::string_view what) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(failure(db, what));
    return {};
}

}  // namespace

// The source is left with a null handle, so only one of the two objects closes the database.
SortedRows::SortedRows(SortedRows&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), insert_(std::move(other.insert_)), count_(other.count_) {}

SortedRows& SortedRows::operator=(SortedRows&& other) noexcept {
    if (this != &other) {
        insert_.reset();
        if (db_ != nullptr) sqlite3_close(db_);
        db_ = std::exchange(other.db_, nullptr);
        insert_ = std::move(other.insert_);
        count_ = other.count_;
    }
    return *this;
}

// The statement must go first: sqlite3_close refuses, and leaves the database open, while a
// prepared statement remains. Members are destroyed only after this body, which would be too late.
SortedRows::~SortedRows() {
    insert_.reset();
    if (db_ != nullptr) sqlite3_close(db_);
}

std::expected<SortedRows, Error> SortedRows::open(std::size_t cache_kib) {
    // The folder of the temporary files, as for the spill buckets: TMPDIR
    // or /tmp (SQLite would try /var/tmp first). SQLite unlinks its file as
    // soon as it is open.
    if (sqlite3_temp_directory == nullptr) {
        const char* dir = std::getenv("TMPDIR");
        sqlite3_temp_directory = sqlite3_mprintf("%s", dir == nullptr || *dir == '\0' ? "/tmp" : dir);
    }
    SortedRows rows;
    // An empty name: a private database in a file of the temporary folder,
    // deleted when it is closed.
    const int rc = sqlite3_open_v2("", &rows.db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // The message is copied before `rows` is destroyed and closes the handle it comes from.
    if (rc != SQLITE_OK) return std::unexpected(failure(rows.db_, "be created"));
    // A negative cache_size counts KiB, a positive one pages: 2048 becomes -2048, a cache of 2
    // MiB. The transaction begun here stays open until sort() commits it.
    const std::string setup = "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA temp_store=FILE; "
                              "PRAGMA cache_size=-" + std::to_string(cache_kib) + "; "
                              "CREATE TABLE added(seq INTEGER PRIMARY KEY, key BLOB, data BLOB); BEGIN";
    if (auto done = run(rows.db_, setup, "be set up"); !done) return std::unexpected(std::move(done.error()));
    rows.insert_ = std::make_unique<Statement>();
    if (sqlite3_prepare_v2(rows.db_, "INSERT INTO added(key, data) VALUES (?, ?)", -1, &rows.insert_->statement, nullptr) !=
        SQLITE_OK) {
        return std::unexpected(failure(rows.db_, "take rows"));
    }
    return rows;
}

std::expected<void, Error> SortedRows::add(std::string_view key, std::string_view data) {
    sqlite3_stmt* s = insert_->statement;
    // SQLITE_STATIC makes SQLite use the caller's bytes in place, which holds because the bindings
    // are cleared before returning.
    sqlite3_bind_blob64(s, 1, key.data(), key.size(), SQLITE_STATIC);
    sqlite3_bind_blob64(s, 2, data.data(), data.size(), SQLITE_STATIC);
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (rc != SQLITE_DONE) return std::unexpected(failure(db_, "take a row"));
    ++count_;
    return {};
}

std::expected<void, Error> SortedRows::sort() {
    insert_.reset();
    // The rows again, in order: a scan of this table reads the file from
    // start to end.
    return run(db_,
               "CREATE TABLE sorted(place INTEGER PRIMARY KEY, data BLOB); "
               "INSERT INTO sorted(data) SELECT data FROM added ORDER BY key, seq; DROP TABLE added; COMMIT",
               "sort the rows");
}

std::expected<void, Error> SortedRows::scan(
    const std::function<std::expected<void, Error>(std::uint32_t, std::string_view)>& visit) {
    Statement select;
    if (sqlite3_prepare_v2(db_, "SELECT data FROM sorted ORDER BY place", -1, &select.statement, nullptr) != SQLITE_OK) {
        return std::unexpected(failure(db_, "be read"));
    }
    // Places given to `visit` count from 0, while the table's own column starts at 1.
    std::uint32_t place = 0;
    for (;;) {
        const int rc = sqlite3_step(select.statement);
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return std::unexpected(failure(db_, "be read"));
        // A blob of length zero comes back as a null pointer and is visited as an empty view. The
        // bytes last only until the next step, so a visit must copy what it keeps.
        const auto* data = static_cast<const char*>(sqlite3_column_blob(select.statement, 0));
        const auto length = static_cast<std::size_t>(sqlite3_column_bytes(select.statement, 0));
        if (auto done = visit(place++, data == nullptr ? std::string_view() : std::string_view(data, length)); !done) {
            return done;
        }
    }
}

}  // namespace pkgindex::site
