// PackageInfo: what one manifest says about one package.
//
// All fourteen fields are required. The field order, which the array form
// of a manifest follows, is kPackageInfoFields below; the members are
// declared in the same order. The record owns copies of its texts and lives
// only while the run processes its manifest.
//
// Every text and list of one record draws its memory from the resource the
// record was made with (the default heap unless one is given). The run gives
// each record an arena that it empties before the next manifest is read: a
// record's thirty-odd texts then cost no allocation of their own, and all of
// them are given back at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace pkgindex {

using Text = std::pmr::string;
using TextList = std::pmr::vector<Text>;

struct PackageInfo {
    PackageInfo() = default;
    explicit PackageInfo(std::pmr::memory_resource* memory)
        : name(memory),
          version(memory),
          description(memory),
          groups(memory),
          url(memory),
          license(memory),
          depends(memory),
          optional_depends(memory),
          _make_depends(memory),
          provides(memory),
          conflicts(memory),
          replaces(memory),
          _maintainers(memory) {}

    Text name;
    Text version;
    std::int32_t upstream = 0;
    Text description;
    TextList groups;
    Text url;
    TextList license;
    TextList depends;
    TextList optional_depends;
    TextList _make_depends;  // read and validated, never stored
    TextList provides;
    TextList conflicts;
    TextList replaces;
    TextList _maintainers;  // read and validated, never stored

    bool operator==(const PackageInfo&) const = default;
};

// One field of the record: its manifest key, and the member its value is
// read into, which also says the value's type.
struct PackageInfoField {
    enum class Kind : std::uint8_t { kText, kInt32, kList };

    constexpr PackageInfoField(std::string_view k, Text PackageInfo::*member)
        : key(k), kind(Kind::kText), text(member) {}
    constexpr PackageInfoField(std::string_view k, std::int32_t PackageInfo::*member)
        : key(k), kind(Kind::kInt32), int32(member) {}
    constexpr PackageInfoField(std::string_view k, TextList PackageInfo::*member)
        : key(k), kind(Kind::kList), list(member) {}

    std::string_view key;
    Kind kind;
    Text PackageInfo::*text = nullptr;          // kText
    std::int32_t PackageInfo::*int32 = nullptr;  // kInt32
    TextList PackageInfo::*list = nullptr;      // kList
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
