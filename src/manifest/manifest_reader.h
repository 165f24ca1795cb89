// parse_manifest: the strict JSON reader that turns one manifest's text
// into a PackageInfo, or into the first fault with its line and column.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "manifest/package_info.h"

namespace pkgindex {

// The first fault found in a manifest. Line is 1-based; column counts the
// bytes from the start of the line up to the fault's position.
struct ManifestError {
    std::string message;
    std::uint64_t line = 0;
    std::uint64_t column = 0;

    bool operator==(const ManifestError&) const = default;
};

// How a manifest error reaches the user:
//   Error("<message as quoted literal>", line: L, column: C)
std::string describe(const ManifestError& error);

// Reads the whole manifest text (valid UTF-8, exactly as the file holds it)
// in one forward pass. Keeps nothing between calls.
std::expected<PackageInfo, ManifestError> parse_manifest(std::string_view text);

}  // namespace pkgindex
