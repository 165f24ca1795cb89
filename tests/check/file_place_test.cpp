// A file given on its own is placed as pkgindex's walk of packages/ would
// meet it, from the current folder: the kind, the key that tells the same
// file given twice, and the entry the walk stops at or passes over.
#include "check/file_place.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/test_support.h"

namespace pkgindex::check {
namespace {

namespace fs = std::filesystem;
using Kind = FilePlace::Kind;

struct Case {
    std::string path;
    Kind kind;
    std::string key;  // empty: not compared (a file outside)
    std::string at;
};

void expect_place(const Case& c, const std::string& cwd) {
    SCOPED_TRACE(c.path);
    const FilePlace place = place_file(c.path, cwd);
    EXPECT_EQ(static_cast<int>(place.kind), static_cast<int>(c.kind));
    if (!c.key.empty()) {
        EXPECT_EQ(place.key, c.key);
    }
    EXPECT_EQ(place.at, c.at);
}

TEST(PlaceFile, AsTheWalkOfPackagesWouldMeetIt) {
    const std::string cwd = "/srv/repo";
    const std::vector<Case> cases = {
        {"packages/a.SRCINFO", Kind::kManifest, "packages/a.SRCINFO", ""},
        {"./packages//core/./a.SRCINFO", Kind::kManifest, "packages/core/a.SRCINFO", ""},
        {"/srv/repo/packages/core/a.SRCINFO", Kind::kManifest, "packages/core/a.SRCINFO", ""},
        {"/srv/repo/./packages/x/../a.SRCINFO", Kind::kManifest, "packages/a.SRCINFO", ""},
        // Hidden: a folder with all it holds, or the file itself.
        {"packages/.drafts/wip.SRCINFO", Kind::kHidden, "packages/.drafts/wip.SRCINFO", "packages/.drafts"},
        {"packages/core/.old/deep/a.SRCINFO", Kind::kHidden, "", "packages/core/.old"},
        {"packages/core/.a.SRCINFO", Kind::kHidden, "", "packages/core/.a.SRCINFO"},
        // A name that is not UTF-8 stops the walk, even one that starts
        // with "." (the walk calls only a UTF-8 name hidden).
        {"packages/caf\xe9/a.SRCINFO", Kind::kNameNotUtf8, "", "packages/caf\xe9"},
        {"packages/caf\xe9.SRCINFO", Kind::kNameNotUtf8, "", "packages/caf\xe9.SRCINFO"},
        {"packages/.\xe9/a.SRCINFO", Kind::kNameNotUtf8, "", "packages/.\xe9"},
        // Names the walk passes over.
        {"packages/core/a.srcinfo", Kind::kMisnamed, "packages/core/a.srcinfo", ""},
        {"packages/core/a.SRCINFO.bak", Kind::kMisnamed, "", ""},
        {"packages/core/README.md", Kind::kOtherName, "", ""},
        // Not below packages/ of the current folder.
        {"a.SRCINFO", Kind::kOutside, "", ""},
        {"packages", Kind::kOutside, "", ""},
        {"other/packages/a.SRCINFO", Kind::kOutside, "", ""},
        {"/srv/other/packages/a.SRCINFO", Kind::kOutside, "/srv/other/packages/a.SRCINFO", ""},
        {"../other/packages/a.SRCINFO", Kind::kOutside, "/srv/other/packages/a.SRCINFO", ""},
        {"packages/../a.SRCINFO", Kind::kOutside, "", ""},
    };
    for (const Case& c : cases) expect_place(c, cwd);
}

// The names alone cannot tell that a folder reached through a link is the
// current folder; the links are looked up before a file is called outside.
TEST(PlaceFile, ThroughALinkToTheCurrentFolder) {
    testing::TempDir top;
    fs::create_directories(top / "real/packages");
    fs::create_directory_symlink("real", top / "alias");
    const std::string cwd = fs::canonical(top / "real").string();
    expect_place({(top / "alias/packages/a.SRCINFO").string(), Kind::kManifest, "packages/a.SRCINFO", ""}, cwd);
    expect_place({(top / "alias/packages/.drafts/a.SRCINFO").string(), Kind::kHidden, "", "packages/.drafts"}, cwd);
    expect_place({(top / "alias/a.SRCINFO").string(), Kind::kOutside, "", ""}, cwd);
}

}  // namespace
}  // namespace pkgindex::check
