// PackageInfo: what one manifest says about one package.
//
// All fourteen fields are required. The field order, which the array form
// of a manifest follows, is kPackageInfoFields below; the members are
// declared in the same order. The record owns copies of its texts and lives
// only while the run processes its manifest.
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

// One field of the record: its manifest key, and the member its value is
// read into, which also says the value's type.
struct PackageInfoField {
    enum class Kind : std::uint8_t { kText, kInt32, kList };

    constexpr PackageInfoField(std::string_view k, std::string PackageInfo::*member)
        : key(k), kind(Kind::kText), text(member) {}
    constexpr PackageInfoField(std::string_view k, std::int32_t PackageInfo::*member)
        : key(k), kind(Kind::kInt32), int32(member) {}
    constexpr PackageInfoField(std::string_view k, std::vector<std::string> PackageInfo::*member)
        : key(k), kind(Kind::kList), list(member) {}

    std::string_view key;
    Kind kind;
    std::string PackageInfo::*text = nullptr;               // kText
    std::int32_t PackageInfo::*int32 = nullptr;             // kInt32
    std::vector<std::string> PackageInfo::*list = nullptr;  // kList
};

// The fields in field order.
inline constexpr std::array<PackageInfoField, 14> kPackageInfoFields = {{
    {"name", &PackageInfo::name},
    {"version", &PackageInfo::version},
    {"upstream", &PackageInfo::upstream},
    {"description", &PackageInfo::description},
    {"groups", &PackageInfo::groups},
    {"url", &PackageInfo::url},
    {"license", &PackageInfo::license},
    {"depends", &PackageInfo::depends},
    {"optional_depends", &PackageInfo::optional_depends},
    {"_make_depends", &PackageInfo::_make_depends},
    {"provides", &PackageInfo::provides},
    {"conflicts", &PackageInfo::conflicts},
    {"replaces", &PackageInfo::replaces},
    {"_maintainers", &PackageInfo::_maintainers},
}};

}  // namespace pkgindex
