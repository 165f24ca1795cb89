// PackageInfo: what one manifest says about one package.
//
// All fourteen fields are required; the member order is the field order,
// which the array form of a manifest follows. The record owns copies of its
// texts and lives only while the run processes its manifest.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pkgindex {

struct PackageInfo {
    std::string name;
    std::string version;
    std::int32_t upstream = 0;
    std::string description;
    std::vector<std::string> groups;
    std::string url;
    std::vector<std::string> license;
    std::vector<std::string> depends;
    std::vector<std::string> optional_depends;
    std::vector<std::string> _make_depends;  // read and validated, never stored
    std::vector<std::string> provides;
    std::vector<std::string> conflicts;
    std::vector<std::string> replaces;
    std::vector<std::string> _maintainers;  // read and validated, never stored

    bool operator==(const PackageInfo&) const = default;
};

// The manifest keys, in field order.
inline constexpr std::array<std::string_view, 14> kPackageInfoFields = {
    "name",     "version",          "upstream",      "description", "groups",
    "url",      "license",          "depends",       "optional_depends",
    "_make_depends", "provides",    "conflicts",     "replaces",    "_maintainers",
};

}  // namespace pkgindex
