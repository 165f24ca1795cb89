// The read side of ps4.db: the stored rows streamed one at a time over an
// immutable read-only connection (open_database_snapshot), and the digest that tells a stored row from the row
// a manifest would give without holding either. The lists are joined
// exactly as the insert joins them (vec_to_string), so a list is equal
// here only when it would be stored equal.
#include "outputs/stored_index.h"

#include <sqlite3.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "outputs/package_database.h"

namespace pkgindex {

namespace {

// --- the row the next run would store -------------------------------------

RowValue text_value(std::string_view text) { return {RowValue::Type::kText, 0, 0, text}; }

// --- the digest --------------------------------------------------------------

// SipHash-1-3 (one round per word, three to finish): keyed, so the digest
// of a row cannot be aimed at by someone who never sees it, at half the
// cost of SipHash-2-4 on rows of a few hundred bytes.
struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// SipHash of the bytes fed in, in order, as if they were one string: the
// values of a row go straight from where they lie into the hash, with no
// copy of the row built first. Every 8 bytes fed are one load, wherever
// they fall against the words of the hash.
class SipStream {
public:
    SipStream(std::uint64_t k0, std::uint64_t k1)
        : s_{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL} {}

    void feed(std::string_view data) {
        const char* p = data.data();
        std::size_t n = data.size();
        total_ += n;
        for (; n >= 8; p += 8, n -= 8) word(load(p));
        if (n == 0) return;
        // The last 1 to 7 bytes, as the low bytes of a word.
        std::uint64_t rest = 0;
        if (data.size() >= 8) {
            rest = load(p + n - 8) >> (8 * (8 - n));
        } else {
            for (std::size_t i = 0; i < n; ++i) rest |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
        }
        part(rest, n);
    }

    void feed_byte(char c) {
        total_ += 1;
        part(static_cast<unsigned char>(c), 1);
    }

    void feed_u64(std::uint64_t value) {
        total_ += 8;
        word(value);
    }

    std::uint64_t finish() {
        s_.absorb(tail_ | (static_cast<std::uint64_t>(total_) << 56));
        s_.v2 ^= 0xff;
        for (int i = 0; i < 3; ++i) s_.round();
        return s_.v0 ^ s_.v1 ^ s_.v2 ^ s_.v3;
    }

private:
    static std::uint64_t load(const char* p) {
        std::uint64_t m;
        std::memcpy(&m, p, 8);
        if constexpr (std::endian::native == std::endian::big) m = std::byteswap(m);
        return m;
    }

    // Eight bytes, the first in the low byte.
    void word(std::uint64_t m) {
        if (fill_ == 0) {
            s_.absorb(m);
            return;
        }
        s_.absorb(tail_ | (m << (8 * fill_)));
        tail_ = m >> (64 - 8 * fill_);
    }

    // `n` bytes (1 to 7) in the low bytes of `m`, the rest zero.
    void part(std::uint64_t m, std::size_t n) {
        if (fill_ + n < 8) {
            tail_ |= m << (8 * fill_);
            fill_ += n;
            return;
        }
        // fill_ is at least 1 here, so no shift is by 64.
        s_.absorb(tail_ | (m << (8 * fill_)));
        tail_ = m >> (64 - 8 * fill_);
        fill_ = fill_ + n - 8;
    }

    SipState s_;
    std::uint64_t tail_ = 0;  // the bytes of a word not yet complete, in its low bytes
    std::size_t fill_ = 0;    // how many
    std::size_t total_ = 0;
};

// Each value as a tag, then its bytes: a text or blob with its length in
// front, so no two different rows share an encoding.
void feed_value(SipStream& out, const RowValue& value) {
    out.feed_byte(static_cast<char>(value.type));
    switch (value.type) {
        case RowValue::Type::kNull: return;
        case RowValue::Type::kInteger: out.feed_u64(static_cast<std::uint64_t>(value.integer)); return;
        case RowValue::Type::kReal: out.feed_u64(std::bit_cast<std::uint64_t>(value.real)); return;
        case RowValue::Type::kText:
        case RowValue::Type::kBlob:
            out.feed_u64(value.bytes.size());
            out.feed(value.bytes);
            return;
    }
}

// A list as the text the insert binds (the items joined with ","), fed
// item by item: the same bytes as the stored text, without joining them.
void feed_list(SipStream& out, const TextList& items) {
    out.feed_byte(static_cast<char>(RowValue::Type::kText));
    std::size_t length = items.empty() ? 0 : items.size() - 1;
    for (const Text& item : items) length += item.size();
    out.feed_u64(length);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.feed_byte(',');
        out.feed(items[i]);
    }
}

// --- the stored rows -----------------------------------------------------------

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

constexpr std::string_view kHasTableSql =
    "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = 'packages' COLLATE NOCASE";

constexpr std::string_view kColumnsSql = "SELECT name FROM pragma_table_info('packages')";

// The SELECT of the thirteen values from the packages table; a column it
// lacks (a table of another layout, which the run would refuse to insert
// into) reads as NULL. Without a name column there is nothing to read, as
// SQLite would say.
std::expected<std::string, Error> select_rows_sql(sqlite3* db) {
    std::array<bool, kRowColumns> present{};
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, kColumnsSql.data(), static_cast<int>(kColumnsSql.size()), &raw, nullptr) != SQLITE_OK) {
        return std::unexpected(Error{sqlite3_errmsg(db)});
    }
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> columns(raw);
    for (;;) {
        const int rc = sqlite3_step(columns.get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(Error{sqlite3_errmsg(db)});
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(columns.get(), 0));
        if (text == nullptr) continue;
        for (std::size_t i = 0; i < kRowColumns; ++i) {
            // Column names compare without regard to ASCII case in SQLite.
            if (sqlite3_stricmp(text, std::string(kRowColumnNames[i]).c_str()) == 0) present[i] = true;
        }
    }
    if (!present[kNameColumn]) return std::unexpected(Error{"no such column: name"});
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < kRowColumns; ++i) {
        if (i > 0) sql += ", ";
        sql += present[i] ? std::string(kRowColumnNames[i]) : std::string("NULL");
    }
    sql += " FROM packages";
    return sql;
}

RowValue column_value(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER: return {RowValue::Type::kInteger, sqlite3_column_int64(statement, column), 0, {}};
        case SQLITE_FLOAT: return {RowValue::Type::kReal, 0, sqlite3_column_double(statement, column), {}};
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
            return text_value(text == nullptr ? std::string_view() : std::string_view(text, length));
        }
        case SQLITE_BLOB: {
            const auto* blob = static_cast<const char*>(sqlite3_column_blob(statement, column));
            const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
            return {RowValue::Type::kBlob, 0, 0, blob == nullptr ? std::string_view() : std::string_view(blob, length)};
        }
        default: return {};
    }
}

}  // namespace

PackageRow::PackageRow(const PackageInfo& package)
    : lists_{vec_to_string(package.groups),   vec_to_string(package.license),  vec_to_string(package.depends),
             vec_to_string(package.optional_depends), vec_to_string(package.provides),
             vec_to_string(package.conflicts), vec_to_string(package.replaces)} {
    values = {
        text_value(package.name),
        text_value(package.version),
        RowValue{RowValue::Type::kInteger, package.upstream, 0, {}},
        text_value(package.description),
        text_value(lists_[0]),
        text_value(package.url),
        text_value(lists_[1]),
        text_value(lists_[2]),
        text_value(lists_[3]),
        text_value(lists_[4]),
        text_value(lists_[5]),
        text_value(lists_[6]),
        text_value({}),  // checksum: always the empty text
    };
}

RowDigest::RowDigest() {
    std::uint64_t key[2]{};
    if (::getentropy(key, sizeof key) != 0) {
        // No entropy source: still a key no manifest can know in advance.
        const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        key[0] = now ^ (static_cast<std::uint64_t>(::getpid()) << 32);
        key[1] = std::rotl(now, 29) ^ reinterpret_cast<std::uintptr_t>(this);
    }
    k0_ = key[0];
    k1_ = key[1];
}

std::uint64_t RowDigest::of(const RowValues& values) const {
    SipStream hash(k0_, k1_);
    for (const RowValue& value : values) feed_value(hash, value);
    return hash.finish();
}

std::uint64_t RowDigest::of(const PackageInfo& package) const {
    // The same bytes as for a RowValues of PackageRow, fed without joining
    // the lists into strings of their own.
    SipStream hash(k0_, k1_);
    feed_value(hash, text_value(package.name));
    feed_value(hash, text_value(package.version));
    feed_value(hash, RowValue{RowValue::Type::kInteger, package.upstream, 0, {}});
    feed_value(hash, text_value(package.description));
    feed_list(hash, package.groups);
    feed_value(hash, text_value(package.url));
    feed_list(hash, package.license);
    feed_list(hash, package.depends);
    feed_list(hash, package.optional_depends);
    feed_list(hash, package.provides);
    feed_list(hash, package.conflicts);
    feed_list(hash, package.replaces);
    feed_value(hash, text_value({}));
    return hash.finish();
}

void StoredRows::StatementFinalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

std::expected<StoredRows, Error> StoredRows::open(const char* path, Order order) {
    // SQLite would block on a FIFO and call a folder a disk I/O error.
    struct stat info{};
    if (::stat(path, &info) != 0) return std::unexpected(os_error(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(Error{"it is not a regular file"});
    auto db = open_database_snapshot(path);
    if (!db) return std::unexpected(std::move(db.error()));
    StoredRows rows;
    rows.db_ = std::move(*db);
    sqlite3* const connection = rows.db_.get();

    // Without a packages table (a file the run would give one) nothing is
    // stored yet.
    sqlite3_stmt* raw_statement = nullptr;
    if (sqlite3_prepare_v2(connection, kHasTableSql.data(), static_cast<int>(kHasTableSql.size()), &raw_statement,
                           nullptr) != SQLITE_OK) {
        return std::unexpected(Error{sqlite3_errmsg(connection)});
    }
    std::unique_ptr<sqlite3_stmt, ::pkgindex::StatementFinalizer> probe(raw_statement);
    const int has_table = sqlite3_step(probe.get());
    if (has_table == SQLITE_DONE) return rows;
    if (has_table != SQLITE_ROW) return std::unexpected(Error{sqlite3_errmsg(connection)});
    probe.reset();

    auto select = select_rows_sql(connection);
    if (!select) return std::unexpected(std::move(select.error()));
    // The primary key's index gives this order without a sort.
    if (order == Order::kName) *select += " ORDER BY name COLLATE BINARY";
    if (sqlite3_prepare_v2(connection, select->c_str(), static_cast<int>(select->size()), &raw_statement, nullptr) !=
        SQLITE_OK) {
        return std::unexpected(Error{sqlite3_errmsg(connection)});
    }
    rows.statement_.reset(raw_statement);
    return rows;
}

std::expected<const RowValues*, Error> StoredRows::next() {
    if (!statement_) return nullptr;
    const int rc = sqlite3_step(statement_.get());
    if (rc == SQLITE_DONE) {
        statement_.reset();
        return nullptr;
    }
    if (rc != SQLITE_ROW) return std::unexpected(Error{sqlite3_errmsg(db_.get())});
    for (std::size_t i = 0; i < kRowColumns; ++i) row_[i] = column_value(statement_.get(), static_cast<int>(i));
    return &row_;
}

std::expected<void, Error> read_stored_rows(const char* path, const std::function<void(const RowValues&)>& visit) {
    auto rows = StoredRows::open(path, StoredRows::Order::kTable);
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (;;) {
        auto row = rows->next();
        if (!row) return std::unexpected(std::move(row.error()));
        if (*row == nullptr) return {};
        visit(**row);
    }
}

}  // namespace pkgindex
