// Tests of ManifestWalk on real trees: which entries are read as manifests
// and in what order, what ends the run (and that the walk goes on after
// it), whole-file reads of any size, and the cap on open directory handles
// at depth.
#include "discovery/manifest_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <map>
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

// One result of next_manifest: the manifest, or the failure.
struct Outcome {
    std::string path;
    bool failed = false;
    std::string payload;  // the text, or the error's description

    bool operator==(const Outcome&) const = default;
    auto operator<=>(const Outcome&) const = default;
    friend void PrintTo(const Outcome& o, std::ostream* os) {
        *os << (o.failed ? "failure " : "manifest ") << o.path << " [" << o.payload << "]";
    }
};

// Every result up to the end of the walk, failures included.
std::vector<Outcome> walk_all(ManifestWalk& walk) {
    std::vector<Outcome> outcomes;
    for (;;) {
        auto next = walk.next_manifest();
        if (!next) {
            outcomes.push_back({next.error().path, true, next.error().error.description});
        } else if (!*next) {
            break;
        } else {
            outcomes.push_back({(*next)->path, false, std::string((*next)->text)});
        }
        if (outcomes.size() > 100000) break;  // a walk that never ends
    }
    // The end is final.
    auto again = walk.next_manifest();
    EXPECT_TRUE(again && !*again);
    return outcomes;
}

std::vector<std::string> paths_of(const std::vector<Outcome>& outcomes) {
    std::vector<std::string> paths;
    for (const auto& o : outcomes) paths.push_back(o.path);
    return paths;
}

Outcome read(std::string path, std::string text) { return {std::move(path), false, std::move(text)}; }
Outcome fails(std::string path, std::string description) { return {std::move(path), true, std::move(description)}; }

TEST(ManifestWalk, SelectsByNameSkipsHiddenAndReadsInWalkOrder) {
    TempDir tmp;
    const fs::path p = tmp / "packages";
    struct File {
        const char* path;
        const char* text;
        bool selected;
    };
    const File files[] = {
        {"a.SRCINFO", "alpha", true},
        {"empty.SRCINFO", "", true},
        {"bom.SRCINFO", "\xEF\xBB\xBF{\r\n}\r\n", true},  // kept byte for byte
        {"\xC3\xA9t\xC3\xA9.SRCINFO", "accented name", true},
        {"core/foo.SRCINFO", "foo", true},
        {"core/sub/deeper/bar.SRCINFO", "bar", true},
        {"x.srcinfo", "", false},
        {"x.SrcInfo", "", false},
        {"x.SRCINFO.bak", "", false},
        {"x.SRCINFOx", "", false},
        {"SRCINFO", "", false},
        {"xSRCINFO", "", false},
        {".SRCINFO", "", false},  // hidden, at any depth
        {"core/.SRCINFO", "", false},
        {".e.SRCINFO", "", false},
        {".git/x.SRCINFO", "", false},  // beneath hidden directories
        {".git/sub/y.SRCINFO", "", false},
        {"core/.cache/z.SRCINFO", "", false},
        {".git/bad\xFF", "", false},  // would end the run anywhere else
        {".git/dir.SRCINFO/in.SRCINFO", "", false},
        {"core/notes.txt", "", false},
    };
    for (const File& f : files) write_file(p / f.path, f.text);
    write_file(tmp / "outside" / "target", "through the link");
    write_file(tmp / "outside" / "o.SRCINFO", "not beneath packages");
    fs::create_symlink("../outside/target", p / "link.SRCINFO");
    fs::create_symlink("../outside", p / "linkdir");  // never entered
    fs::create_symlink("nowhere", p / ".dangling.SRCINFO");
    fs::create_symlink("../outside", p / ".hidden.SRCINFO");

    ScopedChdir cd(tmp.path());
    ManifestWalk walk;
    const auto outcomes = walk_all(walk);

    // The order is the system's listing order, as find shows it.
    EXPECT_EQ(paths_of(outcomes), find_in(tmp.path(), "-name '.*' -prune -o -name '*.SRCINFO' -print"));

    std::vector<Outcome> expected{read("packages/link.SRCINFO", "through the link")};
    for (const File& f : files) {
        if (f.selected) expected.push_back(read(std::string("packages/") + f.path, f.text));
    }
    auto sorted = outcomes;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
}

TEST(ManifestWalk, ReportsEveryFaultAndGoesOnAfterEach) {
    TempDir tmp;
    const fs::path p = tmp / "packages";
    write_file(p / "good.SRCINFO", "good");
    write_file(p / "dir.SRCINFO" / "inner.SRCINFO", "inner");  // still walked
    write_file(p / "core" / "ok.SRCINFO", "ok");
    fs::create_symlink("../nowhere", p / "dangling.SRCINFO");
    fs::create_symlink("core", p / "todir.SRCINFO");
    write_file(p / "plain\xFF", "");  // not a manifest, yet its name ends the run
    write_file(p / ".\xFF", "");      // begins with "." but is not hidden
    write_file(p / "\xFE-dir" / "in.SRCINFO", "in");
    write_file(p / "latin1.SRCINFO", "caf\xE9");
    write_file(p / "cut.SRCINFO", "ends mid-character \xE2\x82");
    ASSERT_EQ(::mkfifo((p / "pipe").c_str(), 0600), 0);  // never opened

    ManifestWalk walk(p.string() + "/");
    const auto outcomes = walk_all(walk);
    const std::string root = p.string() + "/";

    auto sorted = outcomes;
    std::sort(sorted.begin(), sorted.end());
    std::vector<Outcome> expected{
        read(root + "good.SRCINFO", "good"),
        fails(root + "dir.SRCINFO", os_error(EISDIR).description),
        read(root + "dir.SRCINFO/inner.SRCINFO", "inner"),
        read(root + "core/ok.SRCINFO", "ok"),  // once: the link to core is not entered
        fails(root + "dangling.SRCINFO", os_error(ENOENT).description),
        fails(root + "todir.SRCINFO", os_error(EISDIR).description),
        fails(root + "plain\xFF", ""),
        fails(root + ".\xFF", ""),
        fails(root + "\xFE-dir", ""),
        read(root + "\xFE-dir/in.SRCINFO", "in"),
    };
    // Contents that are not UTF-8 fail as invalid data, whatever the wording.
    for (const char* name : {"latin1.SRCINFO", "cut.SRCINFO"}) {
        auto it = std::find_if(sorted.begin(), sorted.end(), [&](const Outcome& o) { return o.path == root + name; });
        ASSERT_NE(it, sorted.end()) << name;
        EXPECT_TRUE(it->failed);
        EXPECT_TRUE(it->payload.starts_with(invalid_data("").description)) << it->payload;
        EXPECT_NE(it->payload.find("UTF-8"), std::string::npos) << it->payload;
        sorted.erase(it);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);

    // A directory's failure comes before what is beneath it.
    const auto paths = paths_of(outcomes);
    auto at = [&](const std::string& path) { return std::find(paths.begin(), paths.end(), path) - paths.begin(); };
    EXPECT_LT(at(root + "dir.SRCINFO"), at(root + "dir.SRCINFO/inner.SRCINFO"));
    EXPECT_LT(at(root + "\xFE-dir"), at(root + "\xFE-dir/in.SRCINFO"));
}

// Each failure says which of its kinds it is, whatever its description.
TEST(ManifestWalk, EachFailureSaysItsKind) {
    using Kind = WalkFailure::Kind;
    TempDir tmp;
    const fs::path p = tmp / "packages";
    write_file(p / "good.SRCINFO", "good");
    write_file(p / "plain\xFF", "");
    write_file(p / "\xFE-dir" / "in.SRCINFO", "in");
    write_file(p / "bad\xFF.SRCINFO", "{}");  // the name counts before the contents
    write_file(p / "latin1.SRCINFO", "caf\xE9");
    fs::create_directory(p / "dir.SRCINFO");
    fs::create_symlink("../nowhere", p / "dangling.SRCINFO");

    ManifestWalk walk(p.string() + "/");
    std::map<std::string, Kind> kinds;
    for (std::size_t steps = 0; steps < 100; ++steps) {
        auto next = walk.next_manifest();
        if (next && !*next) break;
        if (!next) kinds.emplace(fs::path(next.error().path).filename().string(), next.error().kind);
    }
    const std::map<std::string, Kind> expected{
        {"plain\xFF", Kind::kNameNotUtf8},      {"\xFE-dir", Kind::kNameNotUtf8},
        {"bad\xFF.SRCINFO", Kind::kNameNotUtf8}, {"latin1.SRCINFO", Kind::kContentsNotUtf8},
        {"dir.SRCINFO", Kind::kUnreadable},      {"dangling.SRCINFO", Kind::kUnreadable},
    };
    EXPECT_EQ(kinds, expected);
}

// The listener hears of exactly the entries passed over for their name:
// not directories, not hidden or beneath a hidden folder, not manifests,
// not names that fail the walk; links and other file types included. The
// walk's results do not change with a listener set.
TEST(ManifestWalk, TellsTheListenerOfEachEntryPassedOverForItsName) {
    TempDir tmp;
    const fs::path p = tmp / "packages";
    write_file(p / "a.SRCINFO", "a");
    write_file(p / "notes.txt", "");
    write_file(p / "core" / "hello.srcinfo", "");
    write_file(p / "core" / "hello.SRCINFO.bak", "");
    write_file(p / "core" / "deep" / "x.SRCINFO~", "");
    write_file(p / ".hidden.srcinfo", "");
    write_file(p / ".git" / "y.srcinfo", "");
    write_file(p / "bad\xFF.srcinfo", "");
    fs::create_directories(p / "folder.srcinfo");
    fs::create_symlink("nowhere", p / "link.srcinfo");
    ASSERT_EQ(::mkfifo((p / "pipe").c_str(), 0600), 0);

    const std::string root = p.string() + "/";
    ManifestWalk plain(root);
    const auto without = walk_all(plain);

    ManifestWalk walk(root);
    std::vector<std::string> heard;
    walk.on_passed_over([&](const WalkEntry& entry) {
        EXPECT_EQ(fs::path(entry.path).filename().string(), entry.name);
        heard.push_back(entry.path);
    });
    auto with = walk_all(walk);
    std::sort(heard.begin(), heard.end());
    std::vector<std::string> expected{root + "notes.txt",          root + "core/hello.srcinfo",
                                      root + "core/hello.SRCINFO.bak", root + "core/deep/x.SRCINFO~",
                                      root + "link.srcinfo",       root + "pipe"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(heard, expected);
    auto sorted_without = without;
    std::sort(sorted_without.begin(), sorted_without.end());
    std::sort(with.begin(), with.end());
    EXPECT_EQ(with, sorted_without);
}

// A manifest named on its own is read as the walk reads one, and fails
// with the same kinds.
TEST(ManifestWalk, ReadsAManifestFileOnItsOwn) {
    using Kind = WalkFailure::Kind;
    TempDir tmp;
    write_file(tmp / "a.SRCINFO", "alpha");
    write_file(tmp / "any name", "beta");
    write_file(tmp / "latin1.SRCINFO", "caf\xE9");
    fs::create_directory(tmp / "dir.SRCINFO");
    fs::create_symlink("a.SRCINFO", tmp / "link");
    struct Case {
        const char* name;
        bool ok;
        std::string text_or_description;
        Kind kind;
    };
    const Case cases[] = {
        {"a.SRCINFO", true, "alpha", Kind::kUnreadable},
        {"any name", true, "beta", Kind::kUnreadable},
        {"link", true, "alpha", Kind::kUnreadable},
        {"dir.SRCINFO", false, os_error(EISDIR).description, Kind::kUnreadable},
        {"gone.SRCINFO", false, os_error(ENOENT).description, Kind::kUnreadable},
        {"latin1.SRCINFO", false, invalid_data("the file's contents are not valid UTF-8").description,
         Kind::kContentsNotUtf8},
    };
    std::string text = "left over";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (tmp / c.name).string();
        auto read = read_manifest_file(path, text);
        ASSERT_EQ(read.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(text, c.text_or_description);
        } else {
            EXPECT_EQ(read.error().path, path);
            EXPECT_EQ(read.error().error.description, c.text_or_description);
            EXPECT_EQ(read.error().kind, c.kind);
        }
    }
}

TEST(ManifestWalk, ReadsWholeFilesOfAnySize) {
    TempDir tmp;
    const fs::path p = tmp / "packages";
    // Three megabytes of mixed one- to four-byte characters.
    std::string big;
    while (big.size() < 3 * 1024 * 1024) big += "line \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 of text\n";
    write_file(p / "big.SRCINFO", big);
    // Files whose size says nothing: the reads must go on to the end.
    fs::create_symlink("/proc/self/status", p / "status.SRCINFO");
    fs::create_symlink("/proc/self/smaps", p / "smaps.SRCINFO");

    ManifestWalk walk(p.string() + "/");
    std::map<std::string, std::string> texts;
    for (const auto& o : walk_all(walk)) {
        EXPECT_FALSE(o.failed) << o.path << ": " << o.payload;
        texts[fs::path(o.path).filename().string()] = o.payload;
    }
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts["big.SRCINFO"], big);
    EXPECT_TRUE(texts["status.SRCINFO"].starts_with("Name:"));
    EXPECT_TRUE(texts["status.SRCINFO"].ends_with("\n"));
    // Far more than one first read's worth, and whole to the last line.
    EXPECT_GT(texts["smaps.SRCINFO"].size(), 16384u);
    EXPECT_NE(texts["smaps.SRCINFO"].rfind("VmFlags:"), std::string::npos);
    EXPECT_TRUE(texts["smaps.SRCINFO"].ends_with("\n"));
}

// The depth of a manifest at "packages/d1/.../dN/mN.SRCINFO": N.
std::size_t depth_of(const std::string& path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) - 1;
}

TEST(ManifestWalk, FindsManifestsThirtyDeepWithAtMostTenHandlesOpen) {
    TempDir tmp;
    fs::path dir = tmp / "packages";
    for (int depth = 1; depth <= 30; ++depth) {
        // Appended, not `"d" + std::to_string(depth)`: GCC 12 at -O3 wrongly
        // warns (-Wrestrict) about that once inlined.
        const std::string n = std::to_string(depth);
        dir /= "d";
        dir += n;
        std::string manifest = "m";
        manifest += n;
        manifest += ".SRCINFO";
        std::string text = "depth ";
        text += n;
        write_file(dir / manifest, text);
        write_file(dir / "other.txt", "");
    }
    const std::vector<std::string> expected = find_in(tmp.path(), "-name '*.SRCINFO'");
    ASSERT_EQ(expected.size(), 30u);

    ScopedChdir cd(tmp.path());
    std::optional<ManifestWalk> walk{std::in_place};
    std::vector<std::string> found;
    std::size_t most_open = 0;
    for (;;) {
        auto next = walk->next_manifest();
        // The manifest's file is closed by the time it is handed over.
        EXPECT_EQ(open_fds_under(tmp.path(), false), 0u);
        most_open = std::max(most_open, open_fds_under(tmp.path(), true));
        ASSERT_TRUE(next.has_value()) << next.error().path;
        if (!*next) break;
        EXPECT_EQ((*next)->text, "depth " + std::to_string(depth_of((*next)->path)));
        found.push_back((*next)->path);
        if (found.size() == 15) {
            // Moving the walk mid-way hands over its open listings.
            ManifestWalk moved = std::move(*walk);
            walk.emplace(std::move(moved));
        }
        if (found.size() > 30) break;
    }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(most_open, 10u);

    // Dropping a walk deep in the tree closes all it holds.
    walk.emplace();
    for (;;) {
        auto next = walk->next_manifest();
        ASSERT_TRUE(next && *next);
        if (depth_of((*next)->path) >= 12) break;
    }
    EXPECT_EQ(open_fds_under(tmp.path(), true), 10u);
    walk.reset();
    EXPECT_EQ(open_fds_under(tmp.path(), true), 0u);
}

TEST(ManifestWalk, PassesOverDirectoriesThatCannotBeOpened) {
    for (const char first_char : {'d', '.'}) {
        SCOPED_TRACE(std::string("unopenable directory's name begins with ") + first_char);
        TempDir tmp;
        write_file(tmp / "packages" / "ok.SRCINFO", "ok");
        testing::TooLongChain chain(tmp / "packages", first_char);
        ManifestWalk walk((tmp / "packages/").string());
        EXPECT_EQ(walk_all(walk), std::vector<Outcome>{read((tmp / "packages" / "ok.SRCINFO").string(), "ok")});
    }
}

// Manifests are opened by name from their directory's handle, which would
// reach one whose path is too long to open; it must still fail as its path
// does, as it would wherever the cap had closed that handle.
TEST(ManifestWalk, AManifestWhosePathIsTooLongFailsAsItsPathWould) {
    TempDir tmp;
    write_file(tmp / "packages" / "ok.SRCINFO", "ok");
    testing::TooLongChain chain(tmp / "packages", 'd');
    // Beside the last directory, whose path is PATH_MAX bytes or more.
    const std::string parent = chain.chain()[chain.chain().size() - 2];
    const std::string name = "m" + std::string(200, 'n') + ".SRCINFO";
    const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    const int file = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "m", 1), 1);
    ::close(file);
    ::close(dir);
    const std::string path = parent + "/" + name;
    ASSERT_GE(path.size(), static_cast<std::size_t>(PATH_MAX));

    ManifestWalk walk((tmp / "packages/").string());
    std::vector<Outcome> outcomes = walk_all(walk);
    std::vector<Outcome> expected{read((tmp / "packages" / "ok.SRCINFO").string(), "ok"),
                                  {path, true, os_error(ENAMETOOLONG).description}};
    std::sort(outcomes.begin(), outcomes.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(outcomes, expected);
}

TEST(ManifestWalk, ReadsNothingWithoutAUsableRoot) {
    const std::function<void(const fs::path&)> roots[] = {
        [](const fs::path&) {},  // missing
        [](const fs::path& t) { write_file(t / "packages", "not a directory"); },
        [](const fs::path& t) { fs::create_symlink("nowhere", t / "packages"); },
        [](const fs::path& t) {
            write_file(t / "a.SRCINFO", "");
            fs::create_symlink("a.SRCINFO", t / "packages");
        },
    };
    for (const auto& build : roots) {
        TempDir tmp;
        build(tmp.path());
        ScopedChdir cd(tmp.path());
        ManifestWalk walk;
        EXPECT_EQ(walk_all(walk), std::vector<Outcome>{});
    }
}

TEST(ManifestWalk, WalksARootLinkAsTheDirectoryItLeadsTo) {
    TempDir tmp;
    write_file(tmp / "real" / "a.SRCINFO", "a");
    write_file(tmp / "real" / "sub" / "b.SRCINFO", "b");
    fs::create_directory_symlink("real", tmp / "packages");
    ScopedChdir cd(tmp.path());
    ManifestWalk walk;
    auto outcomes = walk_all(walk);
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector<Outcome>{read("packages/a.SRCINFO", "a"), read("packages/sub/b.SRCINFO", "b")}));
}

}  // namespace
}  // namespace pkgindex
