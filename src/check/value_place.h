// Where a field's value stands in a manifest's text. The reader hands over
// a PackageInfo without positions, and keeps it so: the builder never needs
// them. The checker needs one only for a manifest it has a finding about,
// so it scans that text again here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "manifest/package_info.h"

namespace pkgindex::check {

// A place in a manifest's text as the reader counts it: the line from 1
// and the byte column from 1 of the byte there.
struct TextPlace {
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    bool operator==(const TextPlace&) const = default;
};

// Finds values in one manifest text that the reader has accepted, in
// either form: a JSON object of the fields, or an array of them in field
// order. The text must outlive the locator. Any text is safe: one it cannot
// follow gives no place. Asking for the items of one list in increasing
// order scans the list once.
class ValueLocator {
public:
    explicit ValueLocator(std::string_view text);

    // The first byte of `key`'s value (its opening quote or bracket); with
    // `item`, the opening quote of that item of the list.
    std::optional<TextPlace> find(std::string_view key);
    std::optional<TextPlace> find(std::string_view key, std::size_t item);

private:
    std::optional<std::size_t> value_offset(std::string_view key);
    TextPlace place_of(std::size_t offset);

    std::string_view text_;
    bool scanned_ = false;
    // The offset of each field's value, in field order, where found.
    std::array<std::optional<std::size_t>, kPackageInfoFields.size()> values_{};
    // Where the last list item asked for was, to go on from there.
    std::string_view list_key_;
    std::size_t list_item_ = 0;
    std::size_t list_offset_ = static_cast<std::size_t>(-1);
    // The last place counted, to count lines on from there.
    std::size_t counted_offset_ = 0;
    std::uint64_t counted_line_ = 1;
    std::size_t line_begin_ = 0;
};

}  // namespace pkgindex::check
