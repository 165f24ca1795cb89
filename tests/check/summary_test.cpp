// The report as a reviewer reads it: problems by path and changes by name
// in every format, whatever order the files were made in and the file
// system lists them in; and the Markdown summary's counts and verdict,
// which agree with its tables and with the exit status under --strict.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/test_support.h"

namespace pkgindex {
namespace {

using testing::read_file;
using testing::run_pkgindex;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;
using testing::valid_manifest;
using testing::write_file;
namespace fs = std::filesystem;

RunResult check(const fs::path& cwd, std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.binary = PKGINDEX_CHECK_BIN;
    return run_pkgindex(cwd, options);
}

// Whether each token first appears in `text` after the one before it.
::testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& tokens) {
    std::size_t last = 0;
    for (const std::string& token : tokens) {
        const std::size_t at = text.find(token, last);
        if (at == std::string::npos) {
            return ::testing::AssertionFailure() << "\"" << token << "\" not found after byte " << last << " in\n"
                                                 << text;
        }
        last = at + token.size();
    }
    return ::testing::AssertionSuccess();
}

// The orders the files are made in. Opposite to the names, a file system
// that lists newest first (tmpfs) gives name order back; interleaved,
// neither the order made nor its reverse is the order of names.
const std::vector<std::vector<std::string>> kMadeIn = {
    {"\u00e9cho", "zulu", "sub/xray", "kilo9", "kilo10", "alpha"},
    {"kilo9", "\u00e9cho", "alpha", "sub/xray", "zulu", "kilo10"},
};

// The same names in byte order: "kilo10" before "kilo9", a folder's
// files where its name falls, "é" (0xC3) after every ASCII letter.
const std::vector<std::string> kByteOrder = {"alpha", "kilo10", "kilo9", "xray", "zulu", "\u00e9cho"};

TEST(CheckOrder, ProblemsComeByPathInEveryFormat) {
    // SARIF percent-encodes the "é".
    const std::vector<std::string> sarif_order = {"alpha", "kilo10", "kilo9", "xray", "zulu", "%C3%A9cho"};
    for (const std::vector<std::string>& made : kMadeIn) {
        SCOPED_TRACE(made[1]);
        TempDir repo;
        for (const std::string& name : made) write_file(repo / ("packages/" + name + ".SRCINFO"), "{\"name\": 1}\n");
        write_file(repo / "summary.md", "");
        for (const char* format : {"gcc", "github", "json", "sarif"}) {
            SCOPED_TRACE(format);
            const RunResult result = check(repo.path(), {std::string("--format=") + format});
            EXPECT_EQ(result.status, 1) << result.err;
            EXPECT_TRUE(in_order(result.out, std::string(format) == "sarif" ? sarif_order : kByteOrder));
        }
        ASSERT_EQ(check(repo.path(), {"--summary=summary.md", "-q"}).status, 1);
        EXPECT_TRUE(in_order(read_file(repo / "summary.md"), kByteOrder));
    }
}

TEST(CheckOrder, AddedChangedAndStalePackagesComeByName) {
    // Each kind's names, and the lists (JSON) or tables (Markdown) they
    // are found in, in the order of the report.
    const std::vector<std::string> kinds = {"add", "chg", "old"};
    for (const std::vector<std::string>& made : kMadeIn) {
        SCOPED_TRACE(made[1]);
        TempDir repo;
        // Names without punctuation, so every format shows them alike.
        const auto file = [&](const std::string& kind, std::string name) {
            if (name.starts_with("sub/")) name = "sub/" + kind + name.substr(4);
            else name = kind + name;
            return repo / ("packages/" + name + ".SRCINFO");
        };
        const auto json_name = [](const std::string& kind, const std::string& name) {
            return kind + (name.starts_with("sub/") ? name.substr(4) : name);
        };
        for (const std::string& name : made) write_file(file("chg", name), valid_manifest(json_name("chg", name)));
        for (const std::string& name : made) write_file(file("old", name), valid_manifest(json_name("old", name)));
        ASSERT_EQ(run_pkgindex(repo.path()).status, 0);
        for (const std::string& name : made) {
            fs::remove(file("old", name));
            write_file(file("chg", name), valid_manifest(json_name("chg", name), "2.0"));
            write_file(file("add", name), valid_manifest(json_name("add", name)));
        }
        std::vector<std::string> want;
        for (const std::string& kind : kinds) {
            for (const std::string& name : kByteOrder) want.push_back(kind + name);
        }
        const RunResult json = check(repo.path(), {"--format=json", "--summary=summary.md"});
        EXPECT_EQ(json.status, 0) << json.err;
        EXPECT_TRUE(in_order(json.out.substr(json.out.find("\"changes\"")), want));
        const std::string md = read_file(repo / "summary.md");
        EXPECT_TRUE(in_order(md.substr(md.find("### Changes")), want));
        // And the stale-package problems by path.
        std::vector<std::string> stale;
        for (const std::string& name : kByteOrder) stale.push_back("package \"old" + name);
        EXPECT_TRUE(in_order(check(repo.path(), {}).out, stale));
    }
}

// The headline, the verdict and the table's title of the Markdown summary,
// against the exit status, with and without --strict.
TEST(CheckSummary, CountsAndVerdictAgreeWithTheTablesAndTheStatus) {
    const std::string warn = valid_manifest("w", "1.0", "[\"a,b\"]");  // comma-in-list-item
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // below packages/
        bool strict;
        bool stale;  // a stored package no manifest names
        int status;
        std::string start;  // how the summary starts
    };
    const std::vector<Case> cases = {
        {"clean", {{"a", valid_manifest("a")}}, false, false, 0,
         "## pkgindex-check: no problems in 1 manifest\n\nThe check passed.\n\n"},
        {"clean, strict", {{"a", valid_manifest("a")}}, true, false, 0,
         "## pkgindex-check: no problems in 1 manifest\n\nThe check passed.\n\n"},
        {"a warning", {{"w", warn}}, false, false, 0,
         "## pkgindex-check: 0 errors, 1 warning in 1 manifest\n\n"
         "The check passed: warnings fail it only under `--strict`.\n\n### Problems (1 warning)\n\n| path "},
        {"a warning, strict", {{"w", warn}}, true, false, 1,
         "## pkgindex-check: 0 errors, 1 warning in 1 manifest\n\n"
         "**The check failed under `--strict`:** the warning fails it.\n\n### Problems (1 warning)\n\n| path "},
        {"two warnings, strict", {{"w", warn}, {"v", valid_manifest("v", "1.0", "[\"c,d\"]")}}, true, false, 1,
         "## pkgindex-check: 0 errors, 2 warnings in 2 manifests\n\n"
         "**The check failed under `--strict`:** the warnings fail it.\n\n### Problems (2 warnings)\n\n| path "},
        {"an error and a warning, strict", {{"w", warn}, {"e", "{"}}, true, false, 1,
         "## pkgindex-check: 1 error, 1 warning in 2 manifests\n\n"
         "**The check failed:** the errors below must be fixed.\n\n### Problems (1 error, 1 warning)\n\n| path "},
        // The headline counts the stale warning too; the table's title
        // counts its own rows and says where the other one is.
        {"a warning and a stale package", {{"w", warn}}, false, true, 0,
         "## pkgindex-check: 0 errors, 2 warnings in 1 manifest\n\n"
         "The check passed: warnings fail it only under `--strict`.\n\n"
         "What the next `pkgindex` run changes in <code>ps4&#46;db</code>: **0 added, 0 changed**, 1 unchanged, "
         "1 stale.\n\n### Problems (1 warning)\n\n"
         "The other warning is a stale package, listed with the changes below.\n\n| path "},
        {"a stale package alone, strict", {{"a", valid_manifest("a")}}, true, true, 1,
         "## pkgindex-check: 0 errors, 1 warning in 1 manifest\n\n"
         "**The check failed under `--strict`:** the warning fails it.\n\n"
         "What the next `pkgindex` run changes in <code>ps4&#46;db</code>: **0 added, 0 changed**, 1 unchanged, "
         "1 stale.\n\n### Problems\n\n"
         "The one warning is a stale package, listed with the changes below.\n\n### Changes to "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir repo;
        for (const auto& [name, text] : c.files) write_file(repo / ("packages/" + name + ".SRCINFO"), text);
        // What the warning's manifest depends on comes from outside.
        write_file(repo / ".pkgindex/check.toml", "provided = [\"a\", \"b\", \"c\", \"d\"]\n");
        if (c.stale) {
            write_file(repo / "packages/gone.SRCINFO", valid_manifest("gone"));
            // The one stored row the stale case keeps unchanged.
            const std::string kept = c.files.front().first;
            for (const auto& [name, text] : c.files) {
                if (name != kept) fs::rename(repo / ("packages/" + name + ".SRCINFO"), repo / (name + ".aside"));
            }
            ASSERT_EQ(run_pkgindex(repo.path()).status, 0);
            for (const auto& [name, text] : c.files) {
                if (name != kept) fs::rename(repo / (name + ".aside"), repo / ("packages/" + name + ".SRCINFO"));
            }
            fs::remove(repo / "packages/gone.SRCINFO");
        }
        std::vector<std::string> args = {"--summary=s.md", "-q"};
        if (c.strict) args.push_back("--strict");
        EXPECT_EQ(check(repo.path(), args).status, c.status);
        const std::string md = read_file(repo / "s.md");
        EXPECT_TRUE(md.starts_with(c.start)) << md;
    }
}

}  // namespace
}  // namespace pkgindex
