// The checker's table of names: each name found again with its path and
// digest, whatever the path holds (the name in it once, twice, not at all,
// or text that only looks like it), the later of two same-named manifests
// replacing the earlier, and enough names to make it grow several times.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "check/name_table.h"

namespace pkgindex::check {
namespace {

struct Added {
    std::string name;
    std::string path;
    std::uint64_t digest;
};

TEST(NameTable, GivesBackEveryPathAndDigestAndTheEarlierPathOfATwin) {
    const std::vector<Added> added = {
        {"hello", "repo/packages/hello/hello.SRCINFO", 1},
        {"world", "repo/packages/world/world.SRCINFO", 2},  // the same pattern as the one before
        {"x", "repo/packages/x/xx-x.SRCINFO", 3},          // the name three times, twice side by side
        {"a", "packages/b.SRCINFO", 4},                     // "a" in "packages" only
        {"", "packages/unnamed.SRCINFO", 5},                // an empty name
        {"sub/dir", "packages/sub/dir/sub/dir.SRCINFO", 6},  // a name that spans path components
        {"caf\xc3\xa9", "packages/caf\xc3\xa9.SRCINFO", 7},
        {std::string("nul\0name", 8), "packages/nul.SRCINFO", 8},
        {std::string(300, 'n'), "packages/" + std::string(300, 'n') + ".SRCINFO", 9},  // a length of two bytes
    };
    NameTable table;
    for (const Added& a : added) EXPECT_EQ(table.add(a.name, a.path, a.digest), std::nullopt) << a.path;
    EXPECT_EQ(table.size(), added.size());
    for (const Added& a : added) {
        const auto ref = table.find(a.name);
        ASSERT_TRUE(ref) << a.path;
        EXPECT_EQ(table.name(*ref), a.name);
        EXPECT_EQ(table.path(*ref), a.path);
        EXPECT_EQ(table.digest(*ref), a.digest);
        EXPECT_FALSE(table.stored(*ref));
    }
    EXPECT_EQ(table.find("hell"), std::nullopt);
    EXPECT_EQ(table.find("hello "), std::nullopt);

    // The later manifest wins; the earlier path is handed back once.
    EXPECT_EQ(table.add("hello", "repo/other/hello.SRCINFO", 10), "repo/packages/hello/hello.SRCINFO");
    EXPECT_EQ(table.add("hello", "repo/third.SRCINFO", 11), "repo/other/hello.SRCINFO");
    const auto hello = table.find("hello");
    ASSERT_TRUE(hello);
    EXPECT_EQ(table.path(*hello), "repo/third.SRCINFO");
    EXPECT_EQ(table.digest(*hello), 11u);
    EXPECT_EQ(table.size(), added.size());

    table.mark_stored(*table.find("world"));
    std::vector<std::string> order;
    std::vector<std::string> unstored;
    table.for_each([&](NameTable::Ref ref) {
        order.emplace_back(table.name(ref));
        if (!table.stored(ref)) unstored.emplace_back(table.name(ref));
    });
    // In the order of the manifests that give them: hello at its last.
    std::vector<std::string> want;
    for (std::size_t i = 1; i < added.size(); ++i) want.push_back(added[i].name);
    want.push_back("hello");
    EXPECT_EQ(order, want);
    want.erase(want.begin());  // world was stored
    EXPECT_EQ(unstored, want);
}

TEST(NameTable, HoldsManyNamesThroughEveryGrowth) {
    NameTable table;
    constexpr std::uint64_t kCount = 200'000;
    for (std::uint64_t i = 0; i < kCount; ++i) {
        const std::string name = "pkg-" + std::to_string(i);
        ASSERT_EQ(table.add(name, "packages/c" + std::to_string(i % 7) + "/" + name + "/" + name + ".SRCINFO", i * 3),
                  std::nullopt);
    }
    EXPECT_EQ(table.size(), kCount);
    for (std::uint64_t i = 0; i < kCount; i += 997) {
        const std::string name = "pkg-" + std::to_string(i);
        const auto ref = table.find(name);
        ASSERT_TRUE(ref) << name;
        EXPECT_EQ(table.path(*ref), "packages/c" + std::to_string(i % 7) + "/" + name + "/" + name + ".SRCINFO");
        EXPECT_EQ(table.digest(*ref), i * 3);
    }
    EXPECT_EQ(table.find("pkg-" + std::to_string(kCount)), std::nullopt);
    std::size_t visited = 0;
    table.for_each([&](NameTable::Ref) { ++visited; });
    EXPECT_EQ(visited, kCount);
}

}  // namespace
}  // namespace pkgindex::check
