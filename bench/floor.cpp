// floor: the work no index run can avoid, done as plainly as possible on a
// repository made by gen-repo, each phase timed, so the tool's run time can
// be read against it.
//
//   cd REPO && floor            (stdout is the transcript: send it to /dev/null)
//
// Phases, in order:
//   walk_read  walk packages/ (hidden entries skipped, names ending in
//              ".SRCINFO" selected) and read every manifest whole;
//   insert     create the table through the tool's PackageDatabase, open
//              ps4.db with the tool's flags, and in one transaction insert
//              every row with the INSERT OR REPLACE compiled anew per row
//              (prepare, bind, step, reset, finalize; --kept-statement:
//              compiled once);
//   print      one transcript line per package, one write(2) each;
//   hash       SHA-512 of ps4.db in 1 KiB reads (--digest-read), then
//              close the connection.
//
//   cd REPO && floor --interleaved
//
// does the same work in the run's own order instead: per manifest, read
// it, print its line and insert its row, all in one timed span ("run"),
// then the hash. Set against the phased floor, it shows what the mere
// interleaving of the kinds of work costs (caches shared between them).
//
//   cd REPO && floor --lean
//
// does the phased work with the system-level choices the tool makes for
// itself: directories listed with getdents64 instead of opendir/readdir
// (which adds an fstat, two fcntl calls and a 32 KiB allocation per
// directory), SQLite's memory statistics switched off (a global mutex
// around every allocation) and SQLite's small allocations served by the
// tool's pool (configure_sqlite() in outputs/package_database.h). The plain floor is the work as a
// straightforward program does it; the lean one shows how much of the
// tool's lead over it comes from those choices rather than from doing less.
//
//   cd REPO && floor --interleaved --lean
//
// is both at once, and more: it is the floor the tool is held to, doing
// exactly what a safe run cannot avoid, in the run's order. Before the
// transaction, ps4.flat and ps4.hash are looked at (lstat) and ps4.db is
// opened without following a link; per manifest the file is opened
// non-blocking on its listing's handle, fstat()ed (a FIFO or a device is
// never read), read whole and closed, its transcript line written in one
// write(2), its name appended to the name list and its row inserted with
// the statement prepared, bound, stepped, reset and finalized for that row;
// then the commit, ps4.flat created (O_NOFOLLOW) and written in one write,
// the digest of ps4.db in 1 KiB reads, the hash line and ps4.hash. The
// fixed transcript lines are written one write each, as the tool does.
//
// The rows come from REPO/rows.bin, written by gen-repo with the lists
// already joined and in the order the walk finds the manifests; that file
// is read in batches outside the timed spans, so no phase pays for it.
// What the floor leaves out on purpose: UTF-8 checks, parsing and joining
// lists (the phased floors also ps4.flat and ps4.hash).
//
//   cd REPO && floor --interleaved --lean --with-reader
//
// is not a floor but a measure: the reconciled floor plus the tool's own
// reading of every text (the UTF-8 check and parse_manifest into the
// run's record arena, the record dropped), so that what the tool costs
// beyond the floor and its reader can be told apart.
//
//   --kept-statement       the INSERT compiled at the first row and kept,
//                          reset and rebound, for every later one
//   --digest-read BYTES    the digest's reads of ps4.db that large (1024)
//
// give the floor the tool's choices of series R (bench/README.md), to
// weigh what the tool gains by them against what its own work costs.
//
// The report goes to standard error, one "phase" line per phase and a
// "total" line, in microseconds of wall-clock and of process CPU time.
// SHA512_Init and its kin are deprecated from OpenSSL 3.0 on but remain
// part of the 3.x library.
#define OPENSSL_API_COMPAT 10101

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "phase_timer.h"
#include "common/error.h"
#include "common/text_display.h"
#include "common/utf8.h"
#include "manifest/manifest_reader.h"
#include "manifest/record_memory.h"
#include "outputs/package_database.h"

namespace {

[[noreturn]] void die(const char* what, const char* detail) {
    std::fprintf(stderr, "floor: %s: %s\n", what, detail);
    std::exit(1);
}

[[noreturn]] void die_errno(const char* what) { die(what, std::strerror(errno)); }

using pkgindex::bench::PhaseTime;
using pkgindex::bench::Span;

// --- walk_read -----------------------------------------------------------

struct WalkTotals {
    std::uint64_t manifests = 0;
    std::uint64_t bytes = 0;
};

bool is_manifest_name(std::string_view name) { return name.ends_with(".SRCINFO"); }

// Called after each manifest has been read; the interleaved mode stores
// and prints a row there.
using AfterRead = void (*)(void* context);

// Set by the reconciled floor: a manifest is opened non-blocking and
// fstat()ed before it is read, as a run that refuses FIFOs and devices must.
bool g_safe_open = false;

// --with-reader: each text is also checked and parsed as the tool does.
bool g_with_reader = false;

// The text read last: the start of `buffer`, up to its length.
std::string_view g_last_text;

// Reads the file whole into `buffer`, which only ever grows.
void read_whole(int dir_fd, const char* name, std::vector<char>& buffer, WalkTotals& totals) {
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | (g_safe_open ? O_NONBLOCK : 0));
    if (fd < 0) die_errno(name);
    if (g_safe_open) {
        struct stat st;
        if (::fstat(fd, &st) != 0) die_errno(name);
        if (!S_ISREG(st.st_mode)) die(name, "not a regular file");
    }
    std::size_t len = 0;
    for (;;) {
        if (len == buffer.size()) buffer.resize(buffer.size() * 2);
        const ssize_t n = ::read(fd, buffer.data() + len, buffer.size() - len);
        if (n < 0) die_errno(name);
        if (n == 0) break;
        len += static_cast<std::size_t>(n);
    }
    ::close(fd);
    ++totals.manifests;
    totals.bytes += len;
    g_last_text = std::string_view(buffer.data(), len);
}

void walk(int dir_fd, std::vector<char>& buffer, WalkTotals& totals, AfterRead after_read = nullptr,
          void* context = nullptr) {
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) die_errno("fdopendir");
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name = d->d_name;
        if (name.front() == '.') continue;  // ".", ".." and hidden entries
        unsigned char type = d->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) die_errno(d->d_name);
            type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        if (is_manifest_name(name)) {
            read_whole(::dirfd(dir), d->d_name, buffer, totals);
            if (after_read != nullptr) after_read(context);
        } else if (type == DT_DIR) {
            const int child = ::openat(::dirfd(dir), d->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (child < 0) die_errno(d->d_name);
            walk(child, buffer, totals, after_read, context);
        }
    }
    ::closedir(dir);
}

// --lean: the same walk over raw getdents64 reads, one 32 KiB chunk per
// level of the tree, allocated once.
void walk_lean(int dir_fd, std::vector<char>& buffer, WalkTotals& totals, std::vector<std::vector<char>>& chunks,
               AfterRead after_read = nullptr, void* context = nullptr, std::size_t depth = 0) {
    constexpr std::size_t kChunk = 32 * 1024;
    if (chunks.size() <= depth) chunks.emplace_back(kChunk);
    char* const chunk = chunks[depth].data();  // stays put when `chunks` grows
    for (;;) {
        const ssize_t n = ::getdents64(dir_fd, chunk, kChunk);
        if (n < 0) die_errno("getdents64");
        if (n == 0) break;
        for (ssize_t pos = 0; pos < n;) {
            const auto* d = reinterpret_cast<const dirent64*>(chunk + pos);
            pos += d->d_reclen;
            const std::string_view name = d->d_name;
            if (name.front() == '.') continue;  // ".", ".." and hidden entries
            unsigned char type = d->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(dir_fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) die_errno(d->d_name);
                type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
            if (is_manifest_name(name)) {
                read_whole(dir_fd, d->d_name, buffer, totals);
                if (after_read != nullptr) after_read(context);
            } else if (type == DT_DIR) {
                const int child = ::openat(dir_fd, d->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (child < 0) die_errno(d->d_name);
                walk_lean(child, buffer, totals, chunks, after_read, context, depth + 1);
            }
        }
    }
    ::close(dir_fd);
}

// --cache-size N: the connection's page cache set as PRAGMA cache_size = N
// before the transaction, to weigh the tool's choice of a smaller cache
// than SQLite's default (the reconciled floor itself sets none).
const char* g_cache_size = nullptr;

// --- rows.bin ------------------------------------------------------------

constexpr std::size_t kColumns = 13;
constexpr std::size_t kUpstreamColumn = 2;

struct Row {
    std::array<std::string_view, kColumns> values;
    std::int64_t upstream = 0;
};

// Reads rows.bin in batches of whole records; the views of a batch live
// until the next call of next_batch.
class RowFile {
public:
    explicit RowFile(const char* path, std::size_t buffer_size = 1 << 20) {
        fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) die_errno(path);
        char header[16];
        if (::read(fd_, header, sizeof header) != static_cast<ssize_t>(sizeof header) ||
            std::memcmp(header, "PKGROWS1", 8) != 0) {
            die(path, "not a rows file from gen-repo");
        }
        std::memcpy(&count_, header + 8, 8);
        buffer_.resize(buffer_size);
    }
    ~RowFile() { ::close(fd_); }
    RowFile(const RowFile&) = delete;
    RowFile& operator=(const RowFile&) = delete;

    std::uint64_t count() const { return count_; }

    bool next_batch(std::vector<Row>& rows) {
        rows.clear();
        // Keep the unread tail, then fill the rest of the buffer.
        std::memmove(buffer_.data(), buffer_.data() + used_, have_ - used_);
        have_ -= used_;
        used_ = 0;
        while (!at_end_ && have_ < buffer_.size()) {
            const ssize_t n = ::read(fd_, buffer_.data() + have_, buffer_.size() - have_);
            if (n < 0) die_errno("rows.bin");
            if (n == 0) at_end_ = true;
            have_ += static_cast<std::size_t>(n);
        }
        while (have_ - used_ >= 4) {
            std::uint32_t length;
            std::memcpy(&length, buffer_.data() + used_, 4);
            if (have_ - used_ - 4 < length) {
                if (rows.empty()) buffer_.resize(buffer_.size() + length);  // a record larger than the buffer
                break;
            }
            const char* p = buffer_.data() + used_ + 4;
            Row row;
            for (auto& value : row.values) {
                std::uint32_t n;
                std::memcpy(&n, p, 4);
                value = std::string_view(p + 4, n);
                p += 4 + n;
            }
            const auto up = row.values[kUpstreamColumn];
            std::from_chars(up.data(), up.data() + up.size(), row.upstream);
            rows.push_back(row);
            used_ += 4 + length;
        }
        if (rows.empty() && have_ != used_ && at_end_) die("rows.bin", "ends inside a record");
        return !rows.empty() || have_ != used_;
    }

private:
    int fd_ = -1;
    std::uint64_t count_ = 0;
    std::vector<char> buffer_;
    std::size_t have_ = 0;  // bytes in the buffer
    std::size_t used_ = 0;  // bytes of it already handed out
    bool at_end_ = false;
};

// --- insert ------------------------------------------------------------------

void check(sqlite3* db, int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE) die(what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

void exec(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    check(db, sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr), "prepare");
    check(db, sqlite3_step(stmt), "step");
    sqlite3_finalize(stmt);
}

// The table, created by the tool's own code so that its schema text is the
// tool's, over a connection of its own that is closed again.
void create_table() {
    pkgindex::PackageDatabase tool;
    if (auto r = tool.open(); !r) die("ps4.db", pkgindex::diagnostic(r.error()).c_str());
    if (auto r = tool.create_table(); !r) die("ps4.db", pkgindex::diagnostic(r.error()).c_str());
}

// The connection as the tool opens it: same flags, same busy timeout, no
// pragma.
sqlite3* open_database(bool no_follow = false) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (no_follow) flags |= SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_libversion_number() >= 3037000) flags |= SQLITE_OPEN_EXRESCODE;
    sqlite3* db = nullptr;
    check(db, sqlite3_open_v2("ps4.db", &db, flags, nullptr), "open ps4.db");
    check(db, sqlite3_busy_timeout(db, 5000), "busy timeout");
    return db;
}

constexpr char kEmpty[] = "";

// The tool's INSERT statement. Its text, unlike the table's, is not kept
// in the file, so a copy serves.
constexpr std::string_view kInsertSql =
    "INSERT OR REPLACE INTO packages (name, version, upstream, description, groups, url,\n"
    "    license, depends, optional_depends, provides, conflicts, replaces, checksum)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13);\n";

// --kept-statement: the INSERT compiled once, finalized before the close.
bool g_kept_statement = false;
sqlite3_stmt* g_kept_insert = nullptr;

void finalize_kept_insert() {
    sqlite3_finalize(g_kept_insert);
    g_kept_insert = nullptr;
}

void insert_row(sqlite3* db, const Row& row) {
    const std::string_view sql = kInsertSql;
    sqlite3_stmt* stmt = g_kept_insert;
    if (stmt == nullptr) {
        check(db, sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr),
              "prepare insert");
    }
    for (std::size_t k = 0; k < kColumns; ++k) {
        const int index = static_cast<int>(k) + 1;
        const std::string_view v = row.values[k];
        int rc;
        if (k == kUpstreamColumn) {
            rc = sqlite3_bind_int64(stmt, index, row.upstream);
        } else if (v.empty()) {
            rc = sqlite3_bind_text(stmt, index, kEmpty, 0, SQLITE_STATIC);
        } else {
            rc = sqlite3_bind_text(stmt, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        }
        check(db, rc, "bind");
    }
    check(db, sqlite3_step(stmt), "step insert");
    check(db, sqlite3_reset(stmt), "reset insert");
    if (g_kept_statement) {
        sqlite3_clear_bindings(stmt);
        g_kept_insert = stmt;
    } else {
        sqlite3_finalize(stmt);
    }
}

// --- print ------------------------------------------------------------------

void write_line(std::string_view line) {
    while (!line.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die_errno("stdout");
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

void print_row(std::string& line, const Row& row) {
    line.clear();
    line += " Inserting: ";
    line += row.values[0];
    line += " v";
    line += row.values[1];
    line += '-';
    line += row.values[kUpstreamColumn];  // the decimal text of the same value
    line += '\n';
    write_line(line);
}

// --- hash --------------------------------------------------------------------

// The reconciled floor's digest: OpenSSL's direct SHA-512 calls (the
// fastest SHA-512 on the system; EVP costs the same per byte but sets up
// OpenSSL's providers first), over 1 KiB reads (--digest-read) of ps4.db
// opened without following a link.
std::size_t g_digest_read = 1024;

std::string sha512_hex_direct(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) die_errno(path);
    SHA512_CTX ctx;
    SHA512_Init(&ctx);
    std::vector<unsigned char> buffer(g_digest_read);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) die_errno(path);
        if (n == 0) break;
        SHA512_Update(&ctx, buffer.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[SHA512_DIGEST_LENGTH];
    SHA512_Final(digest, &ctx);
    ::close(fd);
    std::string hex;
    for (const unsigned char byte : digest) {
        hex += pkgindex::kHexDigits[byte >> 4];
        hex += pkgindex::kHexDigits[byte & 0xF];
    }
    return hex;
}

// An output file as a safe run writes it: created or truncated, never
// through a link, never blocking on a FIFO; one write, then closed.
void write_output(const char* path, std::string_view bytes) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) die_errno(path);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die_errno(path);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

// The look at an output before the transaction: absent, or a regular file.
void check_output(const char* path) {
    struct stat st;
    if (::lstat(path, &st) != 0) {
        if (errno == ENOENT) return;
        die_errno(path);
    }
    if (!S_ISREG(st.st_mode)) die(path, "not a regular file");
}

std::string sha512_hex(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) die_errno(path);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr) != 1) die("sha512", "init");
    std::vector<unsigned char> buffer(g_digest_read);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) die_errno(path);
        if (n == 0) break;
        EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    ::close(fd);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += pkgindex::kHexDigits[digest[i] >> 4];
        hex += pkgindex::kHexDigits[digest[i] & 0xF];
    }
    return hex;
}

void report(const char* phase, const PhaseTime& t) {
    std::fprintf(stderr, "floor: phase %-9s wall_us=%lld cpu_us=%lld\n", phase, static_cast<long long>(t.wall_us),
                 static_cast<long long>(t.cpu_us));
}

}  // namespace

// The run's own shape: each manifest read is followed at once by one row's
// insert and its transcript line, as the tool does, so the caches are
// shared between the kinds of work as in the tool. The k-th manifest met
// is paired with the k-th row; rows.bin is in the walk's order, so the
// rows go in as the tool stores them and the reconciled floor's ps4.db is
// the tool's, byte for byte. All rows are loaded before the clock starts.
struct Interleaved {
    sqlite3* db = nullptr;
    std::vector<Row> rows;
    std::size_t next = 0;
    std::string line;
    bool names_too = false;  // the reconciled floor keeps the name list
    std::string names;
    pkgindex::RecordMemory record_memory;  // --with-reader
};

void store_and_print(void* context) {
    auto& state = *static_cast<Interleaved*>(context);
    if (state.next == state.rows.size()) die("rows.bin", "fewer rows than manifests");
    if (g_with_reader) {
        // The tool's own reading of the text, its record dropped: the row
        // bound is still the preloaded one.
        state.record_memory.release();
        if (!pkgindex::is_valid_utf8(g_last_text)) die("manifest", "not UTF-8");
        if (!pkgindex::parse_manifest(g_last_text, state.record_memory.resource())) die("manifest", "not a record");
    }
    const Row& row = state.rows[state.next++];
    print_row(state.line, row);
    insert_row(state.db, row);
    if (state.names_too) {
        state.names += row.values[0];
        state.names += '\n';
    }
}

// The transcript's fixed lines, one write each as the tool writes them.
void print_fixed(std::string_view line) { write_line(line); }

int main_interleaved(bool lean) {
    PhaseTime run, hash;
    Interleaved state;
    // One batch holding every row: a buffer as large as the file, kept
    // until the end so that the rows' views stay valid.
    struct stat st;
    if (::stat("rows.bin", &st) != 0) die_errno("rows.bin");
    RowFile whole("rows.bin", static_cast<std::size_t>(st.st_size) + 1);
    whole.next_batch(state.rows);
    // The reconciled floor: the plain interleaved floor stays as it was.
    const bool reconciled = lean;
    g_safe_open = reconciled;
    state.names_too = reconciled;
    if (reconciled) {
        std::size_t bytes = 0;
        for (const Row& row : state.rows) bytes += row.values[0].size() + 1;
        state.names.reserve(bytes);  // touched as it fills, as the tool's list is
    }
    WalkTotals totals;
    {
        Span span(run);
        if (reconciled) {
            print_fixed(" Generating PS4 Database at 0 \n");
            print_fixed(" Creating Database \n");
            check_output("ps4.db");
        }
        create_table();
        state.db = open_database(reconciled);
        if (reconciled) {
            print_fixed(" Database Created!\n");
            print_fixed(" Populating Database \n");
            check_output("ps4.flat");
            check_output("ps4.hash");
        }
        if (g_cache_size != nullptr) exec(state.db, std::string("PRAGMA cache_size = ") + g_cache_size);
        exec(state.db, "BEGIN DEFERRED");
        std::vector<char> buffer(64 * 1024);
        const int root = ::open("packages/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) die_errno("packages/");
        if (lean) {
            std::vector<std::vector<char>> chunks;
            walk_lean(root, buffer, totals, chunks, store_and_print, &state);
        } else {
            walk(root, buffer, totals, store_and_print, &state);
        }
        exec(state.db, "COMMIT");
        if (reconciled) {
            write_output("ps4.flat", state.names);
            print_fixed(" Database Populated!\n");
            print_fixed(" Generating Hash\n");
        }
    }
    if (totals.manifests != state.rows.size()) die("rows.bin", "its row count differs from the manifests found");
    {
        Span span(hash);
        if (reconciled) {
            const std::string hex = sha512_hex_direct("ps4.db");
            write_line("=> Hash: " + hex + "\n");
            write_output("ps4.hash", hex);
            print_fixed(" Hash File Created!\n");
            print_fixed(" Hash Generated! \n");
            print_fixed(" Finished!\n");
        } else {
            const std::string hex = sha512_hex("ps4.db");
            write_line("=> Hash: " + hex + "\n");
        }
        finalize_kept_insert();
        sqlite3_close(state.db);
    }
    std::fprintf(stderr, "floor: packages=%llu manifest_bytes=%llu (interleaved)\n",
                 static_cast<unsigned long long>(totals.manifests), static_cast<unsigned long long>(totals.bytes));
    report("run", run);
    report("hash", hash);
    report("total", PhaseTime{run.wall_us + hash.wall_us, run.cpu_us + hash.cpu_us});
    return 0;
}

int main(int argc, char** argv) {
    bool lean = false;
    bool interleaved = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--lean") {
            lean = true;
        } else if (option == "--interleaved") {
            interleaved = true;
        } else if (option == "--with-reader") {
            g_with_reader = true;
        } else if (option == "--cache-size" && i + 1 < argc) {
            g_cache_size = argv[++i];
        } else if (option == "--kept-statement") {
            g_kept_statement = true;
        } else if (option == "--digest-read" && i + 1 < argc) {
            g_digest_read = std::strtoul(argv[++i], nullptr, 10);
            if (g_digest_read == 0) die(argv[i], "not a size in bytes");
        } else {
            die(argv[i],
                "unknown option (--interleaved, --lean, --cache-size N, --with-reader, --kept-statement, "
                "--digest-read BYTES)");
        }
    }
    if (lean) pkgindex::configure_sqlite();
    if (interleaved) return main_interleaved(lean);
    PhaseTime walk_read, insert, print, hash;

    WalkTotals totals;
    {
        Span span(walk_read);
        std::vector<char> buffer(64 * 1024);
        const int root = ::open("packages/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) die_errno("packages/");
        if (lean) {
            std::vector<std::vector<char>> chunks;
            walk_lean(root, buffer, totals, chunks);
        } else {
            walk(root, buffer, totals);
        }
    }

    RowFile rows_file("rows.bin");
    if (rows_file.count() != totals.manifests) die("rows.bin", "its row count differs from the manifests found");
    std::vector<Row> batch;
    sqlite3* db = nullptr;
    {
        Span span(insert);
        create_table();
        db = open_database();
        exec(db, "BEGIN DEFERRED");
    }
    while (rows_file.next_batch(batch)) {
        Span span(insert);
        for (const Row& row : batch) insert_row(db, row);
    }
    {
        Span span(insert);
        exec(db, "COMMIT");
    }

    RowFile again("rows.bin");
    std::string line;
    while (again.next_batch(batch)) {
        Span span(print);
        for (const Row& row : batch) print_row(line, row);
    }

    {
        Span span(hash);
        const std::string hex = sha512_hex("ps4.db");
        write_line("=> Hash: " + hex + "\n");
        finalize_kept_insert();
        sqlite3_close(db);
    }

    std::fprintf(stderr, "floor: packages=%llu manifest_bytes=%llu\n",
                 static_cast<unsigned long long>(totals.manifests), static_cast<unsigned long long>(totals.bytes));
    report("walk_read", walk_read);
    report("insert", insert);
    report("print", print);
    report("hash", hash);
    report("total", PhaseTime{walk_read.wall_us + insert.wall_us + print.wall_us + hash.wall_us,
                              walk_read.cpu_us + insert.cpu_us + print.cpu_us + hash.cpu_us});
    return 0;
}
