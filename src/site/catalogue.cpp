#include "site/catalogue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "common/text_display.h"
#include "common/utf8.h"

namespace pkgindex::site {

namespace {

std::string number_text(std::int64_t value) { return std::to_string(value); }

// The shortest text that reads back as the same double.
std::string real_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string blob_text(std::string_view bytes) {
    return "x'" + to_hex({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}) + "'";
}

// The packages keyed `key` in a sorted (key, package) table.
auto keyed(const std::vector<std::pair<std::string_view, std::uint32_t>>& table, std::string_view key) {
    const auto first = std::ranges::lower_bound(table, key, {}, &std::pair<std::string_view, std::uint32_t>::first);
    auto last = first;
    while (last != table.end() && last->first == key) ++last;
    return std::pair{first, last};
}

}  // namespace

std::optional<std::string_view> Package::value(std::size_t column) const {
    if ((present_ & (1U << column)) == 0) return std::nullopt;
    const std::uint32_t begin = column == 0 ? 0 : ends_[column - 1];
    return std::string_view(bytes_).substr(begin, ends_[column] - begin);
}

void Package::add(std::optional<std::string_view> text) {
    if (text) {
        present_ = static_cast<std::uint16_t>(present_ | (1U << columns_));
        bytes_ += *text;
    }
    ends_[columns_] = static_cast<std::uint32_t>(bytes_.size());
    ++columns_;
    if (columns_ == kRowColumns) bytes_.shrink_to_fit();
}

std::vector<std::string_view> split_list(std::string_view joined) {
    std::vector<std::string_view> items;
    if (joined.empty()) return items;
    for (;;) {
        const std::size_t comma = joined.find(',');
        items.push_back(joined.substr(0, comma));
        if (comma == std::string_view::npos) return items;
        joined.remove_prefix(comma + 1);
    }
}

std::expected<Package, Error> Catalogue::package_of(const RowValues& row, std::uint64_t number) {
    const RowValue& name = row[kNameColumn];
    if (name.type != RowValue::Type::kText || name.bytes.empty()) {
        return std::unexpected(Error{"row " + std::to_string(number) + " of the packages table has " +
                                     (name.type == RowValue::Type::kText ? "an empty name"
                                                                         : "a name that is not a text")});
    }
    // A package's text is held in 32-bit offsets.
    std::size_t total = 0;
    for (const RowValue& value : row) total += value.bytes.size() * 2 + 32;
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(Error{"row " + std::to_string(number) + " of the packages table is larger than 2 GiB"});
    }
    Package package;
    for (const RowValue& value : row) {
        switch (value.type) {
            case RowValue::Type::kNull: package.add(std::nullopt); break;
            case RowValue::Type::kInteger: package.add(number_text(value.integer)); break;
            case RowValue::Type::kReal: package.add(real_text(value.real)); break;
            case RowValue::Type::kBlob: package.add(blob_text(value.bytes)); break;
            case RowValue::Type::kText:
                if (is_valid_utf8(value.bytes)) {
                    package.add(value.bytes);
                } else {
                    package.add(to_utf8_lossy(value.bytes));
                }
                break;
        }
    }
    return package;
}

void Catalogue::finish() {
    // By name, equal names in table order (std::stable_sort's buffer is
    // deprecated under clang with this library).
    const auto count = static_cast<std::uint32_t>(packages.size());
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0U);
    std::ranges::sort(order, [&](std::uint32_t a, std::uint32_t b) {
        return std::pair(packages[a].name(), a) < std::pair(packages[b].name(), b);
    });
    std::vector<Package> sorted;
    sorted.reserve(count);
    for (const std::uint32_t i : order) sorted.push_back(std::move(packages[i]));
    packages = std::move(sorted);
    names_.clear();
    provided_.clear();
    names_.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        names_.emplace_back(packages[i].name(), i);
        if (const auto provides = packages[i].value(kProvidesColumn)) {
            for (const std::string_view item : split_list(*provides)) {
                const std::string_view key = dependency_key(item);
                if (!key.empty()) provided_.emplace_back(key, i);
            }
        }
    }
    // names_ is sorted already; a package providing one name twice counts once.
    std::ranges::sort(provided_);
    const auto duplicates = std::ranges::unique(provided_);
    provided_.erase(duplicates.begin(), duplicates.end());

    dependents_.assign(count, {});
    for (std::uint32_t i = 0; i < count; ++i) {
        for (const std::size_t column : {kDependsColumn, kOptionalDependsColumn}) {
            for (const Dependency& dependency : dependencies(i, column)) {
                for (const std::uint32_t target : dependency.targets) {
                    // Sources come in name order: a repeat is always the last one.
                    auto& list = dependents_[target];
                    if (list.empty() || list.back() != i) list.push_back(i);
                }
            }
        }
    }
}

std::vector<std::uint32_t> Catalogue::lookup(std::string_view entry, bool& through_provides,
                                             std::uint32_t& more) const {
    std::vector<std::uint32_t> targets;
    through_provides = false;
    more = 0;
    // The whole entry first, for a name that holds ':', '<', '>' or '=', then
    // what it names; a name before what a package provides.
    const std::array<std::string_view, 2> keys = {trim_blanks(entry), dependency_key(entry)};
    auto [first, last] = keyed(names_, keys[0]);
    for (const auto* table : {&names_, &provided_}) {
        for (const std::string_view key : keys) {
            if (key.empty()) continue;
            std::tie(first, last) = keyed(*table, key);
            if (first != last) break;
        }
        if (first != last) {
            through_provides = table == &provided_;
            break;
        }
    }
    for (auto it = first; it != last; ++it) {
        if (targets.size() == kMaxTargets) {
            more = static_cast<std::uint32_t>(last - it);
            break;
        }
        targets.push_back(it->second);
    }
    return targets;
}

std::vector<Dependency> Catalogue::dependencies(std::uint32_t index, std::size_t column) const {
    std::vector<Dependency> result;
    const auto joined = packages[index].value(column);
    if (!joined) return result;
    for (const std::string_view entry : split_list(*joined)) {
        Dependency dependency{entry, {}, 0, false};
        dependency.targets = lookup(entry, dependency.through_provides, dependency.more);
        result.push_back(std::move(dependency));
    }
    return result;
}

std::expected<Catalogue, Error> read_catalogue(const char* path) {
    Catalogue catalogue;
    std::optional<Error> refused;
    std::uint64_t number = 0;
    auto read = read_stored_rows(path, [&](const RowValues& row) {
        ++number;
        if (refused) return;
        auto package = Catalogue::package_of(row, number);
        if (!package) {
            refused = std::move(package.error());
            return;
        }
        catalogue.packages.push_back(std::move(*package));
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (refused) return std::unexpected(std::move(*refused));
    if (catalogue.packages.size() >= std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(Error{"it holds more packages than the page can index"});
    }
    catalogue.finish();
    return catalogue;
}

}  // namespace pkgindex::site
