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

// Each value as a tag, then its bytes: a text or blob with its length in
// front, so no two different rows share an encoding.
void append_u64(std::string& out, std::uint64_t value) {
    char bytes[8];
    std::memcpy(bytes, &value, sizeof bytes);
    out.append(bytes, sizeof bytes);
}

void append_value(std::string& out, const RowValue& value) {
    out += static_cast<char>(value.type);
    switch (value.type) {
        case RowValue::Type::kNull: return;
        case RowValue::Type::kInteger: append_u64(out, static_cast<std::uint64_t>(value.integer)); return;
        case RowValue::Type::kReal: append_u64(out, std::bit_cast<std::uint64_t>(value.real)); return;
        case RowValue::Type::kText:
        case RowValue::Type::kBlob:
            append_u64(out, value.bytes.size());
            out += value.bytes;
            return;
    }
}

// A list as the text the insert binds, without building that text first.
void append_list(std::string& out, const std::vector<std::string>& items) {
    out += static_cast<char>(RowValue::Type::kText);
    std::size_t length = items.empty() ? 0 : items.size() - 1;
    for (const std::string& item : items) length += item.size();
    append_u64(out, length);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        out += items[i];
    }
}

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

std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const char* p = data.data();
    std::size_t n = data.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t m;
        std::memcpy(&m, p, 8);
        if constexpr (std::endian::native == std::endian::big) m = std::byteswap(m);
        s.absorb(m);
    }
    std::uint64_t last = static_cast<std::uint64_t>(data.size()) << 56;
    for (std::size_t i = 0; i < n; ++i) last |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    s.absorb(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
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

std::uint64_t RowDigest::of(const RowValues& values) {
    buffer_.clear();
    for (const RowValue& value : values) append_value(buffer_, value);
    return siphash(k0_, k1_, buffer_);
}

std::uint64_t RowDigest::of(const PackageInfo& package) {
    // The same encoding as a RowValues of PackageRow, built without
    // joining the lists into strings of their own.
    buffer_.clear();
    append_value(buffer_, text_value(package.name));
    append_value(buffer_, text_value(package.version));
    append_value(buffer_, RowValue{RowValue::Type::kInteger, package.upstream, 0, {}});
    append_value(buffer_, text_value(package.description));
    append_list(buffer_, package.groups);
    append_value(buffer_, text_value(package.url));
    append_list(buffer_, package.license);
    append_list(buffer_, package.depends);
    append_list(buffer_, package.optional_depends);
    append_list(buffer_, package.provides);
    append_list(buffer_, package.conflicts);
    append_list(buffer_, package.replaces);
    append_value(buffer_, text_value({}));
    return siphash(k0_, k1_, buffer_);
}

std::expected<void, Error> read_stored_rows(const char* path, const std::function<void(const RowValues&)>& visit) {
    // SQLite would block on a FIFO and call a folder a disk I/O error.
    struct stat info{};
    if (::stat(path, &info) != 0) return std::unexpected(os_error(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(Error{"it is not a regular file"});
    auto db = open_database_snapshot(path);
    if (!db) return std::unexpected(std::move(db.error()));

    // Without a packages table (a file the run would give one) nothing is
    // stored yet.
    sqlite3_stmt* raw_statement = nullptr;
    if (sqlite3_prepare_v2(db->get(), kHasTableSql.data(), static_cast<int>(kHasTableSql.size()), &raw_statement,
                           nullptr) != SQLITE_OK) {
        return std::unexpected(Error{sqlite3_errmsg(db->get())});
    }
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> probe(raw_statement);
    const int has_table = sqlite3_step(probe.get());
    if (has_table == SQLITE_DONE) return {};
    if (has_table != SQLITE_ROW) return std::unexpected(Error{sqlite3_errmsg(db->get())});
    probe.reset();

    auto select = select_rows_sql(db->get());
    if (!select) return std::unexpected(std::move(select.error()));
    if (sqlite3_prepare_v2(db->get(), select->c_str(), static_cast<int>(select->size()), &raw_statement, nullptr) !=
        SQLITE_OK) {
        return std::unexpected(Error{sqlite3_errmsg(db->get())});
    }
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement(raw_statement);
    RowValues row;
    for (;;) {
        const int rc = sqlite3_step(statement.get());
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return std::unexpected(Error{sqlite3_errmsg(db->get())});
        for (std::size_t i = 0; i < kRowColumns; ++i) row[i] = column_value(statement.get(), static_cast<int>(i));
        visit(row);
    }
}

}  // namespace pkgindex
