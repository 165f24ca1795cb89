// The row digest that tells a stored row from the row a manifest gives:
// a package's lists are fed item by item, the stored texts whole, and the
// two must agree byte for byte however the items fall across the hash's
// 8-byte words; a row that differs in any one value, type or byte must
// not give the same digest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outputs/stored_index.h"

namespace pkgindex {
namespace {

PackageInfo package_with(TextList depends, std::string_view description = "d") {
    PackageInfo package;
    package.name = "hello";
    package.version = "1.0";
    package.upstream = 3;
    package.description = description;
    package.url = "https://example.org";
    package.depends = std::move(depends);
    package.provides = {"hello-bin"};
    return package;
}

TEST(RowDigest, AManifestsRowAndTheStoredRowAgreeForEveryListShape) {
    const std::vector<TextList> lists = {
        {},
        {""},
        {"", ""},
        {"a"},
        {"abcdefg"},        // with the comma before it, fills a word exactly
        {"abcdefgh", "i"},  // an item of a whole word, then one byte
        {"a", "bb", "ccc", "dddd", "eeeee", "ffffff", "ggggggg", "hhhhhhhhh"},
        {Text(100, 'x'), Text(7, 'y'), Text(9, 'z')},
    };
    const RowDigest digest;
    for (const auto& depends : lists) {
        // Descriptions of every length mod 8 shift where the list starts.
        for (std::size_t shift = 0; shift < 8; ++shift) {
            const PackageInfo package = package_with(depends, std::string(shift, 'd'));
            const PackageRow row(package);
            EXPECT_EQ(digest.of(package), digest.of(row.values))
                << ::testing::PrintToString(depends) << " shift " << shift;
        }
    }
}

TEST(RowDigest, AnyOtherValueGivesAnotherDigest) {
    const RowDigest digest;
    const PackageInfo package = package_with({"libc", "zlib"});
    const PackageRow row(package);
    const std::uint64_t mine = digest.of(row.values);

    std::vector<std::pair<std::string, RowValues>> others;
    const auto with = [&](const std::string& what, std::size_t column, RowValue value) {
        RowValues changed = row.values;
        changed[column] = value;
        others.emplace_back(what, changed);
    };
    const RowValue text = row.values[kVersionColumn];
    with("the version one byte longer", kVersionColumn, {RowValue::Type::kText, 0, 0, "1.00"});
    with("the version one byte other", kVersionColumn, {RowValue::Type::kText, 0, 0, "1.1"});
    with("the version as a blob", kVersionColumn, {RowValue::Type::kBlob, 0, 0, text.bytes});
    with("the version NULL", kVersionColumn, {});
    with("upstream as a text", 2, {RowValue::Type::kText, 0, 0, "3"});
    with("upstream as a real", 2, {RowValue::Type::kReal, 0, 3.0, {}});
    with("upstream other", 2, {RowValue::Type::kInteger, 4, 0, {}});
    with("the checksum NULL", kRowColumns - 1, {});
    // The byte of the description moved into the (empty) groups beside
    // it: the same bytes in a row, told apart by the lengths.
    RowValues moved = row.values;
    moved[3] = {RowValue::Type::kText, 0, 0, ""};
    moved[4] = {RowValue::Type::kText, 0, 0, "d"};
    others.emplace_back("the description's byte moved into groups", moved);
    for (const auto& [what, values] : others) EXPECT_NE(digest.of(values), mine) << what;

    // Another key, another digest of the same row.
    EXPECT_NE(RowDigest().of(row.values), mine);
}

}  // namespace
}  // namespace pkgindex
