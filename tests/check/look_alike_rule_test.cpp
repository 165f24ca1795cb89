// The look-alike rule against a ps4.db a real pkgindex run stored: a
// package renamed, or a value changed, only in bytes that show the same
// is told; an unchanged tree and a change that shows are not. (Look-alikes
// between two manifests are in the checker's fixture, tests/check/
// check_test.cpp.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_support.h"

namespace pkgindex {
namespace {

using testing::run_pkgindex;
using testing::RunOptions;
using testing::split_lines;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

struct Package {
    std::string name;
    std::string description;
};

std::string manifest(const Package& p) {
    return "{\"name\": \"" + p.name + "\", \"version\": \"1\", \"upstream\": 1, \"description\": \"" + p.description +
           "\", \"groups\": [], \"url\": \"\", \"license\": [], \"depends\": [], \"optional_depends\": [], "
           "\"_make_depends\": [], \"provides\": [], \"conflicts\": [], \"replaces\": [], \"_maintainers\": []}\n";
}

// Where the description's opening quote stands (line 1), from 1.
std::string description_column(const Package& p) {
    return std::to_string(manifest(p).find("\"description\": ") + 16);
}

TEST(LookAlikeRule, TellsARenameOrAChangeThatShowsAsNone) {
    const std::string kStored = ", the value ps4.db stores: the change is only in Unicode normalisation or invisible "
                                "characters; keep the stored bytes, or make the change visible [look-alike]";
    const Package nfc{"kodi", "Caf\u00e9"};
    const Package nfd{"kodi", "Cafe\u0301"};
    struct Case {
        const char* what;
        Package stored, now;
        std::vector<std::string> want;  // the look-alike lines of the gcc report
    };
    const Case cases[] = {
        {"unchanged", nfc, nfc, {}},
        {"a change that shows", nfc, {"kodi", "Caf\u00e9s"}, {}},
        {"NFC to NFD", nfc, nfd,
         {"packages/p.SRCINFO:1:" + description_column(nfd) +
          R"(: warning: description "Cafe\u{301}" looks the same as "Caf\u{e9}")" + kStored}},
        {"a selector added", nfc, {"kodi", "Caf\u00e9\ufe0f"},
         {"packages/p.SRCINFO:1:" + description_column(nfc) +
          ": warning: description \"Caf\u00e9\\u{fe0f}\" looks the same as \"Caf\u00e9\"" + kStored}},
        {"renamed NFC to NFD", {"r\u00e9sum\u00e9-tool", "d"}, {"re\u0301sume\u0301-tool", "d"},
         {R"(packages/p.SRCINFO:1:10: warning: name "re\u{301}sume\u{301}-tool" looks the same as )"
          R"("r\u{e9}sum\u{e9}-tool", a package ps4.db stores that no manifest names any more: they differ only )"
          "by Unicode normalisation or invisible characters; if this renames it, keep the stored name's bytes, "
          "otherwise rename this one so that the two differ visibly [look-alike]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir repo;
        fs::create_directories(repo / "packages");
        write_file(repo / "packages/p.SRCINFO", manifest(c.stored));
        ASSERT_EQ(run_pkgindex(repo.path()).status, 0);
        write_file(repo / "packages/p.SRCINFO", manifest(c.now));
        RunOptions options;
        options.binary = PKGINDEX_CHECK_BIN;
        const auto result = run_pkgindex(repo.path(), options);
        std::vector<std::string> got;
        for (const std::string& line : split_lines(result.out)) {
            if (line.find("[look-alike]") != std::string::npos) got.push_back(line);
        }
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(result.status, 0) << "a warning, not an error";
    }
}

}  // namespace
}  // namespace pkgindex
