// The catalogue the page shows: every row of ps4.db as display text, sorted
// by name, with each dependency resolved to the packages that satisfy it and
// each package's reverse dependencies, computed once here so that the page
// only looks them up.
//
// A stored value becomes text as follows: a text as it is, with each byte
// that is not well-formed UTF-8 replaced by U+FFFD (the page can show
// nothing else); NULL as no value; an integer or a real in decimal; a blob
// as x'<hex>', SQLite's own literal for it. A name must be a non-empty
// text: a row without one cannot have a permalink, and is refused.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/dependency_entry.h"
#include "common/error.h"
#include "outputs/stored_index.h"

namespace pkgindex::site {

// One package: its values as display text, each of them or none, kept
// end to end in one string (a catalogue holds 100,000 of them and more).
class Package {
public:
    std::optional<std::string_view> value(std::size_t column) const;
    std::string_view name() const { return *value(kNameColumn); }

    // Appends the next column's value; columns are added in order.
    void add(std::optional<std::string_view> text);

private:
    std::string bytes_;
    std::array<std::uint32_t, kRowColumns + 1> ends_{};
    std::uint16_t present_ = 0;
    std::uint8_t columns_ = 0;
};

// What a dependency names (common/dependency_entry.h): "sdl2>=2.0" names
// "sdl2".
using pkgindex::dependency_key;

// The items of a stored list, which joins them with ','; none for an empty
// text.
std::vector<std::string_view> split_list(std::string_view joined);

// A dependency as the page shows it: the entry as stored, and the indexes
// (into Catalogue::packages) of the packages that satisfy it: the packages
// named by the whole entry or by its dependency_key, or when there are
// none, those that provide one of these, in name order,
// at most kMaxTargets of them; `more` counts those left out.
struct Dependency {
    std::string_view entry;
    std::vector<std::uint32_t> targets;
    std::uint32_t more = 0;
    bool through_provides = false;
};

inline constexpr std::size_t kMaxTargets = 16;

inline constexpr std::size_t kUpstreamColumn = 2;
inline constexpr std::size_t kDescriptionColumn = 3;
inline constexpr std::size_t kDependsColumn = 7;
inline constexpr std::size_t kOptionalDependsColumn = 8;
inline constexpr std::size_t kProvidesColumn = 9;

class Catalogue {
public:
    std::vector<Package> packages;  // sorted by name, byte order; equal names in table order

    // Turns the values of one stored row into a package, or says why the row
    // cannot be shown (`row` counts from 1, in the table's order).
    static std::expected<Package, Error> package_of(const RowValues& row, std::uint64_t number);

    // Sorts the packages and resolves every dependency; call once, after
    // the last package is added.
    void finish();

    // The dependencies of package `index` in `column` (depends or
    // optional_depends).
    std::vector<Dependency> dependencies(std::uint32_t index, std::size_t column) const;

    // The packages whose dependencies (either column) name package `index`,
    // directly or through what it provides, each once, in name order.
    const std::vector<std::uint32_t>& dependents(std::uint32_t index) const { return dependents_[index]; }

private:
    std::vector<std::uint32_t> lookup(std::string_view entry, bool& through_provides, std::uint32_t& more) const;

    // (key, package) pairs sorted by key then package: the names, and what
    // each package provides.
    std::vector<std::pair<std::string_view, std::uint32_t>> names_;
    std::vector<std::pair<std::string_view, std::uint32_t>> provided_;
    std::vector<std::vector<std::uint32_t>> dependents_;
};

// Reads every row of the database at `path` (read-only, as the checker
// reads it) into a finished catalogue.
std::expected<Catalogue, Error> read_catalogue(const char* path);

}  // namespace pkgindex::site
