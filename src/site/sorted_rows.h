// The packages in name order without holding them: each is put in a
// temporary SQLite database (an unnamed file of SQLite's temporary folder,
// TMPDIR, with a bounded page cache), which sorts them on disk and hands
// them back in order, as often as asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "common/error.h"

struct sqlite3;

namespace pkgindex::site {

class SortedRows {
public:
    // A store whose page cache is at most `cache_kib` KiB.
    static std::expected<SortedRows, Error> open(std::size_t cache_kib);

    SortedRows(SortedRows&&) noexcept;
    SortedRows& operator=(SortedRows&&) noexcept;
    ~SortedRows();

    // One row: `key` decides its place (byte order, then the order added).
    std::expected<void, Error> add(std::string_view key, std::string_view data);

    // Sorts what was added; call once, after the last add.
    std::expected<void, Error> sort();

    // Calls `visit(place, data)` for every row, in order; a visit returning
    // an error stops the scan with it.
    std::expected<void, Error> scan(const std::function<std::expected<void, Error>(std::uint32_t, std::string_view)>& visit);

    std::uint32_t count() const { return count_; }

private:
    SortedRows() = default;
    struct Statement;
    sqlite3* db_ = nullptr;
    std::unique_ptr<Statement> insert_;
    std::uint32_t count_ = 0;
};

}  // namespace pkgindex::site
