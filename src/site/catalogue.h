// A stored row as the page shows it, and what a dependency names.
//
// A stored value becomes text as follows: a text as it is, with each byte
// that is not well-formed UTF-8 replaced by U+FFFD; NULL as no value; an
// integer or a real in decimal; a blob as x'<hex>', SQLite's own literal
// for it. A name must be a non-empty text: a row without one cannot have a
// permalink, and is refused. A name is kept apart from every other name,
// so its bytes that are not UTF-8 are not replaced but kept as the lone
// surrogates U+DC80 to U+DCFF (name_key), which no text of well-formed
// UTF-8 holds; the page shows them as \xNN and puts the bytes in the
// permalink.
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

// One package's values, end to end in one string: which columns have a
// value, where each ends, then the texts. Package::bytes() is that string;
// PackageView reads it back without copying.
class PackageView {
public:
    explicit PackageView(std::string_view bytes) : bytes_(bytes) {}
    std::optional<std::string_view> value(std::size_t column) const;
    std::string_view name() const { return value(kNameColumn).value_or(std::string_view()); }
    // False for bytes that are not a package's.
    bool well_formed() const;

private:
    std::string_view bytes_;
};

class Package {
public:
    // Appends the next column's value; columns are added in order.
    void add(std::optional<std::string_view> text);
    const std::string& bytes() const { return bytes_; }
    PackageView view() const { return PackageView(bytes_); }

private:
    std::string bytes_ = std::string(2 + 4 * kRowColumns, '\0');
    std::uint16_t present_ = 0;
    std::uint8_t columns_ = 0;
};

// A name's bytes with each byte that is not part of well-formed UTF-8
// turned into the code point U+DC00 + byte, encoded as UTF-8 encodes any
// code point (three bytes): byte order of these keys is the order of
// their code points, the order the page compares names in.
std::string name_key(std::string_view raw);

// The JSON string of a name key: its lone surrogates as \udcNN.
void append_json_key(std::string& out, std::string_view key);

// What a dependency names (common/dependency_entry.h): "sdl2>=2.0" names
// "sdl2"; an entry without the blanks around it.
using pkgindex::dependency_key;
using pkgindex::trim_blanks;

// The items of a stored list, which joins them with ','; none for an empty
// text.
std::vector<std::string_view> split_list(std::string_view joined);

// At most this many packages are named for a dependency; the rest are
// counted.
inline constexpr std::size_t kMaxTargets = 16;

inline constexpr std::size_t kUpstreamColumn = 2;
inline constexpr std::size_t kDescriptionColumn = 3;
inline constexpr std::size_t kGroupsColumn = 4;
inline constexpr std::size_t kLicenseColumn = 6;
inline constexpr std::size_t kDependsColumn = 7;
inline constexpr std::size_t kOptionalDependsColumn = 8;
inline constexpr std::size_t kProvidesColumn = 9;

// Turns the values of one stored row into a package, or says why the row
// cannot be shown (`number` counts from 1, in the table's order).
std::expected<Package, Error> package_of(const RowValues& row, std::uint64_t number);

}  // namespace pkgindex::site
