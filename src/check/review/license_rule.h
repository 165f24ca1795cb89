// The licence rules: every entry of `license` is an SPDX licence
// identifier or expression, from the SPDX lists Debian ships, read at
// build time (spdx_table.cmake); a deprecated identifier is named with the
// one that replaces it; an empty list is flagged. An empty entry is the
// empty-list-item warning's, not these rules'.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "check/lint.h"
#include "check/review/seen_hashes.h"
#include "manifest/package_info.h"

namespace pkgindex::check {

// What one entry is. An expression follows SPDX's grammar: identifiers
// (with an optional '+'), LicenseRef-NAME and DocumentRef-NAME:LicenseRef-
// NAME, "WITH" an exception, "AND", "OR" (in capitals, AND binding closer)
// and parentheses, nested at most 32 deep. NONE and NOASSERTION stand
// alone, as SPDX takes them for a package's licence.
struct LicenseVerdict {
    enum class Kind : std::uint8_t { kValid, kInvalid, kDeprecated };
    Kind kind = Kind::kValid;
    std::string why;           // kInvalid: why, as the end of a sentence
    std::string deprecated;    // kDeprecated: the first deprecated identifier, as written
    std::string replacement;   // kDeprecated: what to write instead; empty when SPDX names none
};

LicenseVerdict check_license(std::string_view entry);

// The invalid-license, deprecated-license and missing-license findings of
// `package`, in item order.
// `valid` holds entries already found valid, and is given those found so.
void review_licenses(const PackageInfo& package, SeenHashes& valid, std::vector<Finding>& findings);

}  // namespace pkgindex::check
