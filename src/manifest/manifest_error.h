// A manifest's first fault, as the reader returns it, and the one form in
// which it reaches the user.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace pkgindex
