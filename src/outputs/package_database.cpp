// The package database: opening "ps4.db", the table, the transaction and
// the insert of one package row, over SQLite's C interface.
//
// Every statement goes through one of three runners: run_statement (the
// table statement, its parameters checked), run_kept_statement (the insert,
// checked the same way) and run_batch (BEGIN, COMMIT and ROLLBACK). No
// compiled statement outlives the call that made it but the insert's: it
// is compiled at the first package and kept until the connection closes,
// since compiling it cost more than storing the row (bench/README.md,
// series R).
#include "outputs/package_database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <optional>

#include "common/file_io.h"
#include "common/text_display.h"
#include "common/utf8.h"
#include "outputs/sqlite_memory.h"

namespace pkgindex {

namespace {

// The table statement, byte for byte: SQLite keeps its text from the table
// name to the closing parenthesis in the schema, so its blanks and line
// breaks are part of every "ps4.db".
constexpr std::string_view kCreateTableSql =
    "create table if not exists packages\n"
    "            (\n"
    "                name             text       not null\n"
    "                                            primary key\n"
    "                                            unique,\n"
    "                version          text       not null,\n"
    "                upstream         integer    not null,\n"
    "                description      text       not null,\n"
    "                groups           text,\n"
    "                url              text,\n"
    "                license          text,\n"
    "                depends          text,\n"
    "                optional_depends text,\n"
    "                provides         text,\n"
    "                conflicts        text,\n"
    "                replaces         text,\n"
    "                checksum         text\n"
    "            );\n"
    "        ";

constexpr std::string_view kInsertPackageSql =
    "INSERT OR REPLACE INTO packages (name, version, upstream, description, groups, url,\n"
    "    license, depends, optional_depends, provides, conflicts, replaces, checksum)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13);\n";

constexpr std::string_view kOpenFailed = "Failed to create database! Aborting...";
constexpr std::string_view kCreateTableFailed = "Failed to insert table into database! Aborting...";
constexpr std::string_view kBeginFailed = "Failed to creation a transaction!";
constexpr std::string_view kStoreFailed = "Failed to insert package into database! Aborting...";
constexpr std::string_view kCommitFailed = "Failed to commit transaction!";
constexpr std::string_view kCheckpointFailed = "Failed to move the committed pages from ps4.db-wal into ps4.db! Aborting...";

// SQLite's mutex allocator hands out this pointer value while the library
// is configured single-threaded.
constexpr std::uintptr_t kSingleThreadedMutex = 8;

// SQLite 3.37.0 can report extended result codes from the open call itself.
constexpr int kExtendedCodesOnOpenVersion = 3037000;

constexpr int kBusyTimeoutMs = 5000;

// The connection's page cache is SQLite's default, 2000 KiB: the run's
// name list no longer stays in memory (outputs/flat_list.h), and a smaller
// cache makes the inserts of a large run read and write far more pages
// again. Where the list must stay in memory after all, the cache is cut to
// this (a setting of the connection, never stored in the file), which keeps
// a run of a million packages, whose list alone is 14.9 MiB, within 20 MiB
// (see bench/README.md).
constexpr std::string_view kSmallPageCacheSql = "PRAGMA cache_size = -256";

// The primary result code within an extended one: its low eight bits.
constexpr int primary_code(int rc) { return rc & 0xFF; }

Error sqlite_failure(int rc, std::optional<std::string> message) {
    std::string text = "SqliteFailure(class: ";
    text += sqlite_class_name(rc);
    text += ", code: " + std::to_string(rc) + ", message: ";
    text += message ? "\"" + *message + "\"" : std::string("none");
    text += ")";
    return Error{std::move(text)};
}

// The failure of `rc`, with the connection's current message.
Error sqlite_failure(int rc, sqlite3* db) {
    if (db == nullptr) return sqlite_failure(rc, std::nullopt);
    return sqlite_failure(rc, to_utf8_lossy(sqlite3_errmsg(db)));
}

// Texts SQLite cannot take: its length arguments are ints.
bool too_big(std::string_view text) { return text.size() >= static_cast<std::size_t>(INT_MAX); }

Error too_big_failure() { return sqlite_failure(SQLITE_TOOBIG, std::nullopt); }

Error invalid_parameter_count(std::size_t given, int expected) {
    return Error{"InvalidParameterCount(" + std::to_string(given) + ", " + std::to_string(expected) + ")"};
}

// An empty text is bound from a static empty string so that SQLite stores
// the empty text, never NULL.
constexpr char kEmptyText[] = "";

int bind_value(sqlite3_stmt* stmt, int index, const SqlValue& value) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        return sqlite3_bind_int64(stmt, index, *number);
    }
    const std::string_view text = std::get<std::string_view>(value);
    if (text.empty()) return sqlite3_bind_text(stmt, index, kEmptyText, 0, SQLITE_STATIC);
    // Not copied: run_statement finalizes the statement before it returns
    // and run_kept_statement clears its bindings, and the caller's values
    // outlive the call. SQLite copies the bytes into the row it stores
    // anyway.
    return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// The error of a failed sqlite3_open_v2, as `open` reports it: a file that
// cannot be opened carries the name it was opened by.
Error open_failure(int rc, sqlite3* db, const char* shown) {
    if (db == nullptr) return sqlite_failure(rc, std::string(shown));
    std::string message = to_utf8_lossy(sqlite3_errmsg(db));
    if (primary_code(rc) == SQLITE_CANTOPEN) message += std::string(": ") + shown;
    return sqlite_failure(rc, std::move(message));
}

// A file name as a URI: the path percent-encoded (uri_reference), so "?",
// "#" and "%" in a name stay part of it. An absolute path gets an empty
// authority ("file:///..."), so a path that starts with "//" is not taken
// for one.
std::string file_uri(std::string_view path, std::string_view query) {
    std::string uri = path.starts_with('/') ? "file://" : "file:";
    uri += uri_reference(path);
    uri += '?';
    uri += query;
    return uri;
}

// Compiles `sql` and destroys the statement at once: the rc of the compile.
int compile_only(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    sqlite3_finalize(stmt);
    return rc;
}

// Whether the schema names a table or view "packages", the name the table
// statement and the insert resolve (SQLite compares names without case).
std::expected<bool, Error> has_packages_object(sqlite3* db) {
    constexpr std::string_view kSql =
        "SELECT 1 FROM main.sqlite_master WHERE type IN ('table', 'view') AND name = 'packages' COLLATE NOCASE";
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, kSql.data(), static_cast<int>(kSql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(sqlite_failure(rc, db));
    rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(sqlite_failure(rc, db));
}

}  // namespace

void SnapshotCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

std::expected<DatabaseSnapshot, Error> open_database_snapshot(const char* path) {
    // immutable=1: no locks, no journal or log looked for or created. The
    // extended codes are the ones the run reports.
    const std::string uri = file_uri(path, "immutable=1");
    int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_libversion_number() >= kExtendedCodesOnOpenVersion) flags |= SQLITE_OPEN_EXRESCODE;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(uri.c_str(), &raw, flags, nullptr);
    DatabaseSnapshot db(raw);  // a failed open still returns a handle to close
    if (rc != SQLITE_OK) return std::unexpected(open_failure(rc, db.get(), path));
    sqlite3_extended_result_codes(db.get(), 1);
    return db;
}

std::expected<void, Failure> foresee_database_failure(const char* path, bool stores_packages, const char* shown) {
    struct stat info{};
    if (::lstat(path, &info) != 0) return {};  // absent: the run creates it
    if (S_ISDIR(info.st_mode)) {
        // The run's open, without its create flag: a folder cannot be
        // opened for writing, and nothing is created in its place.
        sqlite3* db = nullptr;
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_libversion_number() >= kExtendedCodesOnOpenVersion) flags |= SQLITE_OPEN_EXRESCODE;
        const int rc = sqlite3_open_v2(path, &db, flags, nullptr);
        std::optional<Error> error;
        if (rc != SQLITE_OK) error = open_failure(rc, db, shown);
        sqlite3_close(db);
        if (error) return std::unexpected(Failure{kOpenFailed, std::move(*error)});
        return {};
    }
    if (!S_ISREG(info.st_mode)) return {};  // never opened: a FIFO would block

    auto db = open_database_snapshot(path);
    if (!db) return std::unexpected(Failure{kOpenFailed, std::move(db.error())});
    if (const int rc = compile_only(db->get(), kCreateTableSql); rc != SQLITE_OK) {
        return std::unexpected(Failure{kCreateTableFailed, sqlite_failure(rc, db->get())});
    }
    if (!stores_packages) return {};
    const int rc = compile_only(db->get(), kInsertPackageSql);
    if (rc == SQLITE_OK) return {};
    Error error = sqlite_failure(rc, db->get());
    // Without the table the run creates its own, which takes the insert.
    auto present = has_packages_object(db->get());
    if (present && !*present) return {};
    return std::unexpected(Failure{kStoreFailed, std::move(error)});
}

Text vec_to_string(const TextList& items) {
    std::size_t length = items.empty() ? 0 : items.size() - 1;
    for (const auto& item : items) length += item.size();
    Text joined(items.get_allocator());
    // Sized once and filled in place: a run joins seven lists per package.
    // The length returned is ours, not the size passed in: GCC 12's
    // libstdc++ passes the grown capacity there.
    joined.resize_and_overwrite(length, [&items, length](char* out, std::size_t) {
        char* p = out;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) *p++ = ',';
            p = std::copy(items[i].begin(), items[i].end(), p);
        }
        return length;
    });
    return joined;
}

std::string_view sqlite_class_name(int rc) {
    switch (primary_code(rc)) {
        case SQLITE_INTERNAL: return "InternalMalfunction";
        case SQLITE_PERM: return "PermissionDenied";
        case SQLITE_ABORT: return "OperationAborted";
        case SQLITE_BUSY: return "DatabaseBusy";
        case SQLITE_LOCKED: return "DatabaseLocked";
        case SQLITE_NOMEM: return "OutOfMemory";
        case SQLITE_READONLY: return "ReadOnly";
        case SQLITE_INTERRUPT: return "OperationInterrupted";
        case SQLITE_IOERR: return "SystemIoFailure";
        case SQLITE_CORRUPT: return "DatabaseCorrupt";
        case SQLITE_NOTFOUND: return "NotFound";
        case SQLITE_FULL: return "DiskFull";
        case SQLITE_CANTOPEN: return "CannotOpen";
        case SQLITE_PROTOCOL: return "FileLockingProtocolFailed";
        case SQLITE_SCHEMA: return "SchemaChanged";
        case SQLITE_TOOBIG: return "TooBig";
        case SQLITE_CONSTRAINT: return "ConstraintViolation";
        case SQLITE_MISMATCH: return "TypeMismatch";
        case SQLITE_MISUSE: return "ApiMisuse";
        case SQLITE_NOLFS: return "NoLargeFileSupport";
        case SQLITE_AUTH: return "AuthorizationForStatementDenied";
        case SQLITE_RANGE: return "ParameterOutOfRange";
        case SQLITE_NOTADB: return "NotADatabase";
        default: return "Unknown";
    }
}

bool configure_sqlite() {
    // SQLite's memory statistics put a global mutex around every allocation
    // it makes, well over a hundred per package, and nothing here reads
    // them; its small allocations are served faster from free lists.
    const bool statistics_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    const bool pooled = use_pooled_sqlite_memory();
    return statistics_off && pooled;
}

std::expected<void, Failure> PackageDatabase::open(const char* path) {
    // The connection is opened without SQLite's per-connection mutex, which
    // is only sound when the library itself is not single-threaded.
    if (sqlite3_threadsafe() == 0) {
        return std::unexpected(Failure{kOpenFailed, Error{"SqliteSingleThreadedMode"}});
    }
    // The probe starts the library, if nothing has yet.
    sqlite3_mutex* probe = sqlite3_mutex_alloc(SQLITE_MUTEX_FAST);
    sqlite3_mutex_free(probe);
    if (reinterpret_cast<std::uintptr_t>(probe) == kSingleThreadedMutex) {
        return std::unexpected(Failure{kOpenFailed, Error{"SqliteSingleThreadedMode"}});
    }

    // Never written through a link, and never opened when it is a FIFO or
    // a device, which SQLite's first read would wait on or misread. A link
    // made after this look is refused by SQLite itself (NOFOLLOW).
    if (auto refused = refused_output(path)) return std::unexpected(Failure{kOpenFailed, std::move(*refused)});

    const bool extended_on_open = sqlite3_libversion_number() >= kExtendedCodesOnOpenVersion;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                SQLITE_OPEN_NOFOLLOW;
    if (extended_on_open) flags |= SQLITE_OPEN_EXRESCODE;

    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path, &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        Error error = open_failure(rc, db, path);
        sqlite3_close(db);
        return std::unexpected(Failure{kOpenFailed, std::move(error)});
    }
    if (!extended_on_open) sqlite3_extended_result_codes(db, 1);

    const int busy_rc = sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (busy_rc != SQLITE_OK) {
        Error error = sqlite_failure(busy_rc, db);
        sqlite3_close(db);
        return std::unexpected(Failure{kOpenFailed, std::move(error)});
    }
    db_ = db;
    return {};
}

std::expected<void, Failure> PackageDatabase::create_table() {
    if (auto done = run_statement(kCreateTableSql, {}); !done) {
        return std::unexpected(Failure{kCreateTableFailed, std::move(done.error())});
    }
    return {};
}

std::expected<void, Failure> PackageDatabase::begin_transaction() {
    if (auto done = run_batch("BEGIN DEFERRED"); !done) {
        return std::unexpected(Failure{kBeginFailed, std::move(done.error())});
    }
    return {};
}

std::expected<void, Failure> PackageDatabase::store_package(const PackageInfo& package) {
    const Text groups = vec_to_string(package.groups);
    const Text license = vec_to_string(package.license);
    const Text depends = vec_to_string(package.depends);
    const Text optional_depends = vec_to_string(package.optional_depends);
    const Text provides = vec_to_string(package.provides);
    const Text conflicts = vec_to_string(package.conflicts);
    const Text replaces = vec_to_string(package.replaces);
    const SqlValue row[] = {
        std::string_view(package.name),
        std::string_view(package.version),
        std::int64_t{package.upstream},
        std::string_view(package.description),
        std::string_view(groups),
        std::string_view(package.url),
        std::string_view(license),
        std::string_view(depends),
        std::string_view(optional_depends),
        std::string_view(provides),
        std::string_view(conflicts),
        std::string_view(replaces),
        std::string_view(),  // checksum: always the empty text
    };
    if (auto done = run_kept_statement(insert_, kInsertPackageSql, row); !done) {
        return std::unexpected(Failure{kStoreFailed, std::move(done.error())});
    }
    return {};
}

void PackageDatabase::use_small_page_cache() {
    // Only memory is at stake: SQLite cannot fail to set it on an open
    // connection whose schema the transaction has already read.
    (void)run_batch(kSmallPageCacheSql);
}

std::expected<void, Failure> PackageDatabase::commit() {
    auto committed = run_batch("COMMIT");
    // A COMMIT that failed (busy, disk full) can leave the transaction open.
    if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) {
        (void)run_batch("ROLLBACK");
    }
    if (!committed) return std::unexpected(Failure{kCommitFailed, std::move(committed.error())});
    return {};
}

std::expected<void, Failure> PackageDatabase::checkpoint_write_ahead_log() {
    int log_frames = 0;
    int checkpointed = 0;
    const int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, &log_frames, &checkpointed);
    if (rc != SQLITE_OK) return std::unexpected(Failure{kCheckpointFailed, sqlite_failure(rc, db_)});
    return {};
}

void PackageDatabase::abandon_transaction() {
    if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) {
        (void)run_batch("ROLLBACK");
    }
}

void PackageDatabase::close() {
    // A statement still compiled would keep sqlite3_close from closing.
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    if (db_ != nullptr) {
        sqlite3_close(db_);  // a failure to close is ignored
        db_ = nullptr;
    }
}

std::expected<void, Error> PackageDatabase::run_statement(std::string_view sql,
                                                          std::span<const SqlValue> values) {
    sqlite3_stmt* stmt = nullptr;
    if (auto compiled = compile(sql, stmt); !compiled) return compiled;
    auto outcome = execute(stmt, values);
    sqlite3_finalize(stmt);
    return outcome;
}

std::expected<void, Error> PackageDatabase::run_kept_statement(sqlite3_stmt*& kept, std::string_view sql,
                                                               std::span<const SqlValue> values) {
    if (kept == nullptr) {
        if (auto compiled = compile(sql, kept); !compiled) return compiled;
    }
    auto outcome = execute(kept, values);
    // The values are views of the caller's texts, bound without a copy:
    // none stays in the statement past the call.
    sqlite3_clear_bindings(kept);
    return outcome;
}

std::expected<void, Error> PackageDatabase::compile(std::string_view sql, sqlite3_stmt*& stmt) {
    if (too_big(sql)) return std::unexpected(too_big_failure());
    const int prepare_rc =
        sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (prepare_rc != SQLITE_OK) return std::unexpected(sqlite_failure(prepare_rc, db_));
    return {};
}

std::expected<void, Error> PackageDatabase::execute(sqlite3_stmt* stmt, std::span<const SqlValue> values) {
    const int expected = sqlite3_bind_parameter_count(stmt);
    const std::size_t count = values.size();
    for (std::size_t i = 0; i < count && static_cast<int>(i) < expected; ++i) {
        const SqlValue& value = values[i];
        if (const auto* text = std::get_if<std::string_view>(&value); text && too_big(*text)) {
            return std::unexpected(too_big_failure());
        }
        const int bind_rc = bind_value(stmt, static_cast<int>(i) + 1, value);
        if (bind_rc != SQLITE_OK) return std::unexpected(sqlite_failure(bind_rc, db_));
    }
    const auto wanted = static_cast<std::size_t>(expected);
    if (count < wanted) return std::unexpected(invalid_parameter_count(count, expected));
    if (count > wanted) return std::unexpected(invalid_parameter_count(wanted + 1, expected));

    const int rc = sqlite3_step(stmt);
    const int reset_rc = sqlite3_reset(stmt);
    if (rc == SQLITE_DONE) {
        if (reset_rc == SQLITE_OK) return {};
        return std::unexpected(sqlite_failure(reset_rc, db_));
    }
    if (rc == SQLITE_ROW) return std::unexpected(Error{"ExecuteReturnedResults"});
    return std::unexpected(sqlite_failure(rc, db_));
}

std::expected<void, Error> PackageDatabase::run_batch(std::string_view sql) {
    if (too_big(sql)) return std::unexpected(too_big_failure());
    std::string_view rest = sql;
    while (!rest.empty()) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        const int prepare_rc =
            sqlite3_prepare_v2(db_, rest.data(), static_cast<int>(rest.size()), &stmt, &tail);
        if (prepare_rc != SQLITE_OK) return std::unexpected(sqlite_failure(prepare_rc, db_));
        if (stmt != nullptr) {
            const int rc = sqlite3_step(stmt);
            if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
                Error error = sqlite_failure(rc, db_);
                sqlite3_finalize(stmt);
                return std::unexpected(std::move(error));
            }
            sqlite3_finalize(stmt);
        }
        const auto consumed = static_cast<std::size_t>(tail - rest.data());
        if (tail == nullptr || consumed == 0) break;
        rest.remove_prefix(consumed);
    }
    return {};
}

}  // namespace pkgindex
