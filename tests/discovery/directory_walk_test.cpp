// Tests of the raw directory walk on real trees: the order and types it
// produces against an independent listing by find, the cap on open
// directory handles, where its errors appear, and how the root is examined.
#include "discovery/directory_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "discovery_test_util.h"

namespace pkgindex {
namespace {

namespace fs = std::filesystem;
using testing::find_in;
using testing::open_fds_under;
using testing::ScopedChdir;
using testing::TempDir;
using testing::write_file;

// The letter find's %y prints for a type ('p' stands for every other kind:
// the trees below hold FIFOs only).
char type_letter(EntryType type) {
    switch (type) {
        case EntryType::kDirectory: return 'd';
        case EntryType::kRegularFile: return 'f';
        case EntryType::kSymlink: return 'l';
        case EntryType::kOther: return 'p';
    }
    return '?';
}

// One produced item as text: "path<TAB>type" or "error path: description".
std::string describe(const std::expected<std::optional<WalkEntry>, WalkError>& item) {
    if (!item) return "error " + item.error().path + ": " + item.error().error.description;
    if (!*item) return "end";
    return (*item)->path + "\t" + type_letter((*item)->type);
}

// Everything the walk produces up to its end, with an optional hook run
// after each entry (it may ask to skip the directory just produced).
std::vector<std::string> walk_all(DirectoryWalk& walk,
                                  const std::function<void(const WalkEntry&, DirectoryWalk&)>& after = {}) {
    std::vector<std::string> items;
    for (;;) {
        auto item = walk.next();
        if (item && !*item) break;
        items.push_back(describe(item));
        if (item && after) after(**item, walk);
        if (items.size() > 100000) break;  // a walk that never ends
    }
    return items;
}

// A tree of about a hundred directories, fifteen levels deep, with files,
// FIFOs, links up the tree and links to nothing in every directory, so that
// listings are still unread when the cap moves them into memory.
// Names are appended piece by piece: GCC 12 at -O3 wrongly warns
// (-Wrestrict) about the inlined `"f" + std::to_string(i)`.
void grow(const fs::path& dir, int depth) {
    for (int i = 0; i < 4; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        name += i % 2 == 0 ? ".SRCINFO" : ".txt";
        write_file(dir / name, "x");
    }
    fs::create_symlink("..", dir / "up");
    fs::create_symlink("nowhere", dir / "dangling");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir / "empty");
    fs::create_directory(dir / ".hidden");
    write_file(dir / ".hidden" / "h.SRCINFO", "x");
    const int subdirs = depth < 2 ? 3 : (depth < 14 ? 1 : 0);
    for (int i = 0; i < subdirs; ++i) {
        std::string name = "d";
        name += std::to_string(depth);
        name += '_';
        name += std::to_string(i);
        const fs::path sub = dir / name;
        fs::create_directory(sub);
        grow(sub, depth + 1);
    }
}

TEST(DirectoryWalk, ProducesFindsOrderAndTypesUnderTheHandleCap) {
    TempDir tmp;
    grow(tmp / "packages", 0);
    const std::vector<std::string> expected = find_in(tmp.path(), "-printf '%p\\t%y\\n'");
    ASSERT_GT(expected.size(), 1000u);

    ScopedChdir cd(tmp.path());
    DirectoryWalk walk;
    std::size_t most_open = 0;
    const auto items = walk_all(walk, [&](const WalkEntry&, DirectoryWalk&) {
        most_open = std::max(most_open, open_fds_under(tmp.path(), true));
    });
    EXPECT_EQ(items, expected);
    // Fifteen levels deep, the cap is reached but never passed.
    EXPECT_EQ(most_open, kMaxOpenListings);
    EXPECT_EQ(open_fds_under(tmp.path(), true), 0u);
}

TEST(DirectoryWalk, SkippingADirectoryDropsExactlyItsContents) {
    TempDir tmp;
    grow(tmp / "packages", 0);
    // Directories skipped near the top and deep down, where the listings
    // above them have been moved into memory.
    const std::vector<std::string> expected = find_in(
        tmp.path(),
        "\\( \\( -name 'd2_*' -o -name 'd11_*' \\) -printf '%p\\t%y\\n' -prune \\) -o -printf '%p\\t%y\\n'");

    DirectoryWalk walk((tmp / "packages/").string());
    const auto items = walk_all(walk, [](const WalkEntry& entry, DirectoryWalk& w) {
        // Asking to skip after a file must change nothing.
        if (entry.name.starts_with("d2_") || entry.name.starts_with("d11_") || entry.name == "f0.SRCINFO") {
            w.skip_current_dir();
        }
    });
    std::vector<std::string> relative;
    for (const auto& item : items) relative.push_back(item.substr(tmp.path().string().size() + 1));
    EXPECT_EQ(relative, expected);
}

TEST(DirectoryWalk, ReadsNoListingAhead) {
    TempDir tmp;
    fs::create_directories(tmp / "packages" / "a");
    fs::create_directories(tmp / "packages" / "b");

    DirectoryWalk walk((tmp / "packages/").string());
    auto root = walk.next();
    ASSERT_TRUE(root && *root);
    auto first = walk.next();
    ASSERT_TRUE(first && *first);
    const std::string other = (*first)->name == "a" ? "b" : "a";
    // Neither the directory just entered nor its later sibling has been read.
    write_file(fs::path((*first)->path) / "late", "");
    write_file(tmp / "packages" / other / "late", "");

    const auto rest = walk_all(walk);
    const std::string prefix = tmp.path().string() + "/packages/";
    const std::vector<std::string> expected{
        prefix + (*first)->name + "/late\tf",
        prefix + other + "\td",
        prefix + other + "/late\tf",
    };
    EXPECT_EQ(rest, expected);
}

// Walks a tree holding "ok.SRCINFO" and a chain of directories that ends
// in one that cannot be opened, calling `after` after each item.
std::vector<std::string> walk_past_unopenable(char first_char,
                                              const std::function<void(const WalkEntry&, DirectoryWalk&)>& after,
                                              std::string& too_long, std::vector<std::string>& chain) {
    TempDir tmp;
    write_file(tmp / "packages" / "ok.SRCINFO", "ok");
    testing::TooLongChain tree(tmp / "packages", first_char);
    too_long = tree.too_long();
    chain = {(tmp / "packages/").string() + "\td"};
    for (const auto& dir : tree.chain()) chain.push_back(dir + "\td");

    DirectoryWalk walk((tmp / "packages/").string());
    auto items = walk_all(walk, after);
    // The root may list "ok.SRCINFO" before or after the chain: take it out.
    const std::string ok = (tmp / "packages" / "ok.SRCINFO").string() + "\tf";
    EXPECT_EQ(std::count(items.begin(), items.end(), ok), 1);
    std::erase(items, ok);
    return items;
}

TEST(DirectoryWalk, AnUnopenableDirectorysErrorComesOnceRightAfterItsEntry) {
    std::string too_long;
    std::vector<std::string> expected;
    const auto items = walk_past_unopenable('d', {}, too_long, expected);
    expected.push_back("error " + too_long + ": " + os_error(ENAMETOOLONG).description);
    EXPECT_EQ(items, expected);
}

TEST(DirectoryWalk, AnUnopenableDirectorysErrorIsNeverProducedWhenSkipped) {
    std::string too_long;
    std::vector<std::string> expected;
    const auto items = walk_past_unopenable(
        '.',
        [&](const WalkEntry& entry, DirectoryWalk& w) {
            if (entry.path == too_long) w.skip_current_dir();
        },
        too_long, expected);
    EXPECT_EQ(items, expected);
}

// How the root is examined, with the default root in the current directory
// and with the same root given as a full path.
struct RootCase {
    const char* what;
    std::function<void(const fs::path&)> build;  // makes tmp/packages
    int error;                                   // errno of the one walk error, or 0
};

const RootCase kRootCases[] = {
    {"directory", [](const fs::path& t) { write_file(t / "packages" / "a.SRCINFO", ""); }, 0},
    {"link to a directory",
     [](const fs::path& t) {
         write_file(t / "real" / "a.SRCINFO", "");
         fs::create_directory_symlink("real", t / "packages");
     },
     0},
    {"missing", [](const fs::path&) {}, ENOENT},
    {"regular file", [](const fs::path& t) { write_file(t / "packages", ""); }, ENOTDIR},
    {"link to a regular file",
     [](const fs::path& t) {
         write_file(t / "file", "");
         fs::create_symlink("file", t / "packages");
     },
     ENOTDIR},
    {"link to nothing", [](const fs::path& t) { fs::create_symlink("nowhere", t / "packages"); }, ENOENT},
    {"link to itself", [](const fs::path& t) { fs::create_symlink("packages", t / "packages"); }, ELOOP},
};

TEST(DirectoryWalk, ExaminesTheRootThroughItsTrailingSlash) {
    for (const RootCase& c : kRootCases) {
        for (const bool default_root : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (default_root ? ", default root" : ", full path"));
            TempDir tmp;
            c.build(tmp.path());
            ScopedChdir cd(default_root ? tmp.path() : fs::current_path());
            const std::string root = default_root ? "packages/" : (tmp / "packages/").string();
            DirectoryWalk walk = default_root ? DirectoryWalk() : DirectoryWalk(root);

            if (c.error != 0) {
                EXPECT_EQ(walk_all(walk),
                          std::vector<std::string>{"error " + root + ": " + os_error(c.error).description});
                continue;
            }
            auto first = walk.next();
            ASSERT_TRUE(first && *first);
            EXPECT_EQ((*first)->path, root);
            EXPECT_EQ((*first)->name, "packages");
            EXPECT_EQ((*first)->depth, 0u);
            EXPECT_EQ((*first)->type, EntryType::kDirectory);
            auto second = walk.next();
            ASSERT_TRUE(second && *second);
            EXPECT_EQ((*second)->path, root + "a.SRCINFO");
            EXPECT_EQ((*second)->depth, 1u);
            for (int i = 0; i < 2; ++i) {  // the end, and it stays ended
                auto end = walk.next();
                EXPECT_TRUE(end && !*end);
            }
        }
    }
}

TEST(DirectoryWalk, WalksARootLinkGivenWithoutTrailingSlash) {
    TempDir tmp;
    write_file(tmp / "real" / "a.SRCINFO", "");
    fs::create_directory_symlink("real", tmp / "packages");
    DirectoryWalk walk((tmp / "packages").string());
    const std::string root = (tmp / "packages").string();
    EXPECT_EQ(walk_all(walk), (std::vector<std::string>{root + "\tl", root + "/a.SRCINFO\tf"}));
}

}  // namespace
}  // namespace pkgindex
