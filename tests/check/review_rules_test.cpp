// Each review rule on a repository of its own, through the real program: a
// tree it passes, a tree it fails with the rule's code and message on the
// line and column of the value, and that tree again excused by
// .pkgindex/check.toml. Then the configuration file as a hostile
// repository can hold it: a fault with its line and column, a link, a
// FIFO, a folder, a file too large.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/test_support.h"

namespace pkgindex::check {
namespace {

using testing::RunOptions;
using testing::split_lines;
using testing::RunResult;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Runs the checker binary, not the default one, with cwd as its working folder. Empty args mean
// the check covers the whole tree under cwd. PKGINDEX_CHECK_BIN must be defined for the build. The
// tests compare reported paths as they are relative to cwd.
RunResult check(const fs::path& cwd, std::vector<std::string> args = {}) {
    RunOptions options;
    options.args = std::move(args);
    options.binary = PKGINDEX_CHECK_BIN;
    return testing::run_pkgindex(cwd, options);
}

// A clean manifest, one field to a line (line 2 the name, 3 the version, 5
// the description, 7 the url, 8 the licences, 9 depends, 12 provides, 13
// conflicts, 14 replaces), so a value stands at column len(key) + 6 and a
// list's first item one further. Each field's value is given as JSON.
struct Manifest {
    // Each default is raw JSON with its own quotes or brackets, so a test can put in any value, an
    // empty list or a blank text, without a change to text(). The defaults together must draw no
    // error and no warning that a case does not expect.
    std::string name = "\"hello\"";
    std::string version = "\"1.0\"";
    std::string description = "\"Says hello\"";
    std::string url = "\"https://example.org/hello\"";
    std::string license = "[\"MIT\"]";
    std::string depends = "[]";
    std::string optional_depends = "[]";
    std::string provides = "[]";
    std::string conflicts = "[]";
    std::string replaces = "[]";

    // Joins the fields as they stand, with no escaping, one to a line. The expected reports hold
    // fixed line numbers, so a field added or moved here shifts every number after it, and so
    // would a line break inside a value. The column rule rests on one space of indent: for url, 3
    // + 6 gives column 9, where the invalid-url case expects its warning.
    std::string text() const {
        return "{\n \"name\": " + name + ",\n \"version\": " + version + ",\n \"upstream\": 1,\n \"description\": " +
               description + ",\n \"groups\": [],\n \"url\": " + url + ",\n \"license\": " + license +
               ",\n \"depends\": " + depends + ",\n \"optional_depends\": " + optional_depends +
               ",\n \"_make_depends\": [],\n \"provides\": " + provides + ",\n \"conflicts\": " + conflicts +
               ",\n \"replaces\": " + replaces + ",\n \"_maintainers\": []\n}\n";
    }
};

// Adds the JSON quotes but escapes nothing, so a name with a quote or a backslash would break the
// manifest. Blanks and slashes go through unchanged, which the unsafe-name case needs.
Manifest named(std::string name) {
    Manifest m;
    m.name = "\"" + name + "\"";
    return m;
}

using Tree = std::map<std::string, Manifest>;  // path below packages/ -> manifest

// Writes or overwrites the given files and removes none, so a second call on the same repository
// changes only the manifests it names. The downgrade test relies on this. A path may hold a
// folder, as sdl2/sdl2.SRCINFO does.
void write_tree(const fs::path& repo, const Tree& tree) {
    for (const auto& [path, manifest] : tree) write_file(repo / "packages" / path, manifest.text());
}

// The report lines of one rule, by its code at the end of the line, with
// the note lines that follow each.
std::vector<std::string> lines_of(const std::string& out, const std::string& code) {
    // Notes carry no rule code, so they are tied to a rule only by coming right after its warning.
    // The scan keeps that link in one flag, and the lines stay in report order.
    std::vector<std::string> found;
    bool follows = false;
    for (const std::string& line : split_lines(out)) {
        // The brackets are part of the match, so a code counts only as the whole tag that closes
        // the line, not as a word inside a message.
        if (line.ends_with("[" + code + "]")) {
            found.push_back(line);
            follows = true;
        } else if (follows && line.find(": note: ") != std::string::npos) {
            // The flag stays set here, so several notes in a row are all kept with their warning.
            found.push_back(line);
        } else {
            // Another rule's warning ends the run, so the notes under that warning are not counted
            // for this rule. Without the reset, an unknown-conflict note could show up among the
            // lines of unresolved-dependency.
            follows = false;
        }
    }
    return found;
}

// One row of the table: the two trees are checked in repositories of their own, and the excuse is
// then laid over the failing one. Both trees may set off other rules too, since only lines with
// this code are compared, but the failing tree must hold no error, because its plain check has to
// exit with 0.
struct RuleCase {
    std::string code;
    Tree passing;
    Tree failing;
    // The order does not matter, as the test sorts both sides. The number of entries does, because
    // the run with --no-config is compared by count.
    std::vector<std::string> report;  // the failing tree's lines of the rule, notes included
    // Must silence each line of the rule in the failing tree, not just one of them, and must
    // itself be a valid configuration.
    std::string excuse;               // a .pkgindex/check.toml that excuses the failing tree
};

// Takes the manifest by value and hands back the changed copy, so the shared hello is never
// altered. Calls can be nested to set two fields, as the first case does with depends and
// optional_depends. The value is raw JSON.
Manifest with(Manifest m, std::string Manifest::*field, std::string value) {
    m.*field = std::move(value);
    return m;
}

// The excuses take turns through the forms the configuration offers: names listed under provided,
// a rule set to false under [rules], a rule's table with enabled = false, and a table with exclude
// patterns, both plain paths and globs.
std::vector<RuleCase> cases() {
    const Manifest hello;
    // Start of each report line about hello; the line and column follow it directly. Lines about
    // another manifest, such as b.SRCINFO, spell out their path.
    const std::string at = "packages/hello.SRCINFO:";
    // Columns of later list items follow from the text before them. In ["MIT", "custom"] the
    // license value starts at 13 and its first item at 14; "MIT" with quotes takes 5 columns, the
    // comma and blank 2 more, so "custom" stands at 21. In the same way "other=2.0" in provides
    // stands at 15 + 9 + 2 = 26.
    return {
        {"unresolved-dependency",
         {{"hello.SRCINFO", with(hello, &Manifest::depends, R"j(["lib>=1.0", "sdl: for video", " lib "])j")},
          {"lib.SRCINFO", named("lib")},
          {"sdl2/sdl2.SRCINFO", with(named("sdl2"), &Manifest::provides, R"j(["sdl=2.0"])j")}},
         {{"hello.SRCINFO", with(with(hello, &Manifest::depends, R"j(["lib", "nonexistent-lib"])j"),
                                 &Manifest::optional_depends, R"j(["extra>=2: more"])j")},
          {"lib.SRCINFO", named("lib")}},
         {at + "9:21: warning: depends item \"nonexistent-lib\" names no package of this index, by name or through "
               "provides: add the package, correct the name, or list it as provided from outside the repository "
               "[unresolved-dependency]",
          at + "9:21: note: a name that comes from outside the repository is listed in .pkgindex/check.toml: "
               "provided = [\"nonexistent-lib\"]",
          at + "10:23: warning: optional_depends item \"extra>=2: more\" (the name \"extra\") names no package of "
               "this index, by name or through provides: add the package, correct the name, or list it as provided "
               "from outside the repository [unresolved-dependency]",
          at + "10:23: note: a name that comes from outside the repository is listed in .pkgindex/check.toml: "
               "provided = [\"extra\"]"},
         "provided = [\"nonexistent-lib\", \"extra\"]\n"},
        {"unknown-conflict",
         {{"hello.SRCINFO", with(hello, &Manifest::conflicts, R"j(["hello-git"])j")},
          {"hello-git.SRCINFO", named("hello-git")}},
         {{"hello.SRCINFO", with(hello, &Manifest::conflicts, R"j(["ghost<2"])j")}},
         {at + "13:16: warning: conflicts item \"ghost<2\" (the name \"ghost\") names no package of this index: "
               "correct the name, drop the entry, or list it as provided from outside the repository "
               "[unknown-conflict]",
          at + "13:16: note: a name that comes from outside the repository is listed in .pkgindex/check.toml: "
               "provided = [\"ghost\"]"},
         "[rules.unknown-conflict]\nexclude = [\"packages/hello.SRCINFO\"]\n"},
        {"unknown-replacement",
         {{"hello.SRCINFO", with(hello, &Manifest::replaces, R"j(["hi"])j")},
          {"greeter.SRCINFO", with(named("greeter"), &Manifest::provides, R"j(["hi"])j")}},
         {{"hello.SRCINFO", with(hello, &Manifest::replaces, R"j(["old-hello"])j")}},
         {at + "14:15: warning: replaces item \"old-hello\" names no package of this index: correct the name, drop "
               "the entry once no client has the old package, or list it as provided from outside the repository "
               "[unknown-replacement]",
          at + "14:15: note: a name that comes from outside the repository is listed in .pkgindex/check.toml: "
               "provided = [\"old-hello\"]"},
         "[rules]\nunknown-replacement = false\n"},
        {"self-reference",
         {{"hello.SRCINFO", with(hello, &Manifest::provides, R"j(["hello"])j")}},
         {{"hello.SRCINFO", with(hello, &Manifest::depends, R"j(["hello>=1"])j")}},
         {at + "9:14: warning: depends item \"hello>=1\" (the name \"hello\") names the package itself: remove the "
               "entry [self-reference]"},
         "[rules.self-reference]\nenabled = false\n"},
        {"provides-other-package",
         {{"hello.SRCINFO", with(hello, &Manifest::provides, R"j(["greeter"])j")}, {"other.SRCINFO", named("other")}},
         {{"hello.SRCINFO", with(hello, &Manifest::provides, R"j(["greeter", "other=2.0"])j")},
          {"other.SRCINFO", named("other")}},
         {at + "12:26: warning: provides item names \"other\", the package of packages/other.SRCINFO: a client that "
               "asks for it cannot tell which package it gets; remove the entry, or rename one of the two "
               "[provides-other-package]"},
         "[rules.provides-other-package]\nexclude = [\"packages/*.SRCINFO\"]\n"},
        {"invalid-url",
         {{"hello.SRCINFO", with(hello, &Manifest::url, R"j("")j")},
          {"b.SRCINFO", with(named("b"), &Manifest::url, R"j("http://[::1]:8080/a?b=c#d")j")}},
         {{"hello.SRCINFO", with(hello, &Manifest::url, R"j("javascript:alert(1)")j")}},
         {at + "7:9: warning: url \"javascript:alert(1)\" is no absolute http(s) address: its scheme is "
               "\"javascript:\", not https: or http:; give the project's https:// address, or leave url empty "
               "[invalid-url]"},
         "[rules]\ninvalid-url = false\n"},
        {"invalid-license",
         {{"hello.SRCINFO",
           with(hello, &Manifest::license, R"j(["MIT OR (Apache-2.0 WITH LLVM-exception)", "LicenseRef-Own"])j")}},
         {{"hello.SRCINFO", with(hello, &Manifest::license, R"j(["MIT", "custom"])j")}},
         {at + "8:21: warning: license item \"custom\" is no SPDX licence expression: \"custom\" is not on the SPDX "
               "licence list; write an SPDX identifier, or LicenseRef-NAME for a licence SPDX does not list "
               "[invalid-license]"},
         "[rules.invalid-license]\nexclude = [\"packages/**\"]\n"},
        {"deprecated-license",
         {{"hello.SRCINFO", with(hello, &Manifest::license, R"j(["GPL-2.0-or-later"])j")}},
         {{"hello.SRCINFO", with(hello, &Manifest::license, R"j(["GPL-2.0+"])j")}},
         {at + "8:14: warning: license item \"GPL-2.0+\" uses the deprecated SPDX identifier \"GPL-2.0+\"; write "
               "\"GPL-2.0-or-later\" [deprecated-license]",
          at + "8:14: note: the current SPDX identifier for GPL-2.0+ is GPL-2.0-or-later"},
         "[rules]\ndeprecated-license = false\n"},
        {"missing-license",
         {{"hello.SRCINFO", with(hello, &Manifest::license, R"j(["NOASSERTION"])j")}},
         {{"hello.SRCINFO", with(hello, &Manifest::license, "[]")}},
         {at + "8:13: warning: license is empty: name the licence with an SPDX identifier (MIT, GPL-3.0-or-later), "
               "or write NOASSERTION when it is not known [missing-license]"},
         "[rules.missing-license]\nenabled = false\n"},
        {"unsafe-name",
         {{"hello.SRCINFO", named("hello world")}},
         {{"hello.SRCINFO", named("tools/hello")}, {"b.SRCINFO", named(" b")}},
         {"packages/b.SRCINFO:2:10: warning: name \" b\" cannot be a file name or a permalink: it begins with "
          "white space; rename the package [unsafe-name]",
          at + "2:10: warning: name \"tools/hello\" cannot be a file name or a permalink: it holds a '/', which a "
               "file name cannot; rename the package [unsafe-name]"},
         "[rules.unsafe-name]\nexclude = [\"packages/hello.SRCINFO\", \"packages/b.*\"]\n"},
        {"empty-description",
         {{"hello.SRCINFO", with(hello, &Manifest::description, R"j("x")j")}},
         {{"hello.SRCINFO", with(hello, &Manifest::description, R"j(" \t ")j")}},
         {at + "5:17: warning: description is only white space: write one line that says what the package does "
               "[empty-description]"},
         "[rules]\nempty-description = false\n"},
    };
}

TEST(ReviewRules, EachIsFoundOnItsValueAndExcusedByTheConfiguration) {
    for (const RuleCase& c : cases()) {
        SCOPED_TRACE(c.code);
        {
            // A repository of its own in an inner scope, so nothing of the passing tree is left
            // beside the failing one.
            TempDir repo;
            write_tree(repo.path(), c.passing);
            const RunResult result = check(repo.path());
            EXPECT_EQ(lines_of(result.out, c.code), std::vector<std::string>{}) << result.out;
            // A run that printed no report at all would also give an empty list above, so stderr
            // must be empty too.
            EXPECT_EQ(result.err, "");
        }
        TempDir repo;
        write_tree(repo.path(), c.failing);
        RunResult result = check(repo.path());
        std::vector<std::string> got = lines_of(result.out, c.code);
        // Sorting makes the comparison one of content, not of order, while a missing, extra or
        // doubled line still fails it. The report's order has its own tests elsewhere. The case is
        // const, so its lines are copied before they are sorted.
        std::ranges::sort(got);
        std::vector<std::string> want = c.report;
        std::ranges::sort(want);
        EXPECT_EQ(got, want) << result.out;
        // A warning: the check passes, and fails only under --strict.
        EXPECT_EQ(result.status, 0);
        // The same tree without any change, so the option alone turns the status from 0 to 1.
        EXPECT_EQ(check(repo.path(), {"--strict"}).status, 1);

        // Written only after the first checks, so the same tree is seen first with the finding and
        // then without it, and the configuration is the one difference.
        write_file(repo.path() / ".pkgindex/check.toml", c.excuse);
        result = check(repo.path());
        EXPECT_EQ(lines_of(result.out, c.code), std::vector<std::string>{}) << result.out;
        EXPECT_EQ(result.status, 0);
        // Shows that the excuse was accepted without complaint. A faulty configuration would also
        // leave no finding, but with a message here and status 2.
        EXPECT_EQ(result.err, "");
        // --no-config reads none, and the rule is back.
        EXPECT_EQ(lines_of(check(repo.path(), {"--no-config"}).out, c.code).size(), c.report.size());
    }
}

// Files given alone (pre-commit's staged ones) are not the whole tree: an
// entry naming nothing among them may name a package not staged, so only
// what one manifest shows is told.
TEST(ReviewRules, FilesGivenAloneTellOnlyWhatOneManifestShows) {
    // One manifest breaks several rules at once. The self-reference can be told from hello alone;
    // that ghost is no package and that lib is another manifest's name can be told only with the
    // other manifests at hand.
    TempDir repo;
    Manifest hello;
    hello.depends = R"j(["lib", "hello>=1"])j";
    hello.conflicts = R"j(["ghost"])j";
    hello.provides = R"j(["lib"])j";
    write_tree(repo.path(), {{"hello.SRCINFO", hello}, {"lib.SRCINFO", named("lib")}});
    const RunResult alone = check(repo.path(), {"packages/hello.SRCINFO"});
    EXPECT_EQ(alone.status, 0);
    // One line, since this rule adds no note to its warning.
    EXPECT_EQ(lines_of(alone.out, "self-reference").size(), 1u) << alone.out;
    for (const char* code : {"unresolved-dependency", "unknown-conflict", "provides-other-package"}) {
        EXPECT_EQ(lines_of(alone.out, code), std::vector<std::string>{}) << code << "\n" << alone.out;
    }
    // The folder: the whole tree.
    const RunResult whole = check(repo.path());
    // Nothing in the tree is named ghost, so the rule that kept silent for the single file now
    // speaks.
    EXPECT_EQ(lines_of(whole.out, "unknown-conflict").size(), 2u) << whole.out;  // and its note
    EXPECT_EQ(lines_of(whole.out, "provides-other-package").size(), 1u) << whole.out;
    // Both entries of depends resolve in the whole tree: lib has a manifest, and hello>=1 names
    // hello itself, which only self-reference objects to.
    EXPECT_EQ(lines_of(whole.out, "unresolved-dependency"), std::vector<std::string>{}) << whole.out;
}

// A downgrade needs a published index: a real run first.
TEST(ReviewRules, VersionDowngradeAgainstThePublishedIndex) {
    // The published version is 21.1 throughout. Only the pkgindex run below writes the index; the
    // checks in the loop leave it alone, which is why later steps are still measured against 21.1
    // and not against the step before.
    TempDir repo;
    Manifest kodi = named("kodi");
    kodi.version = "\"21.1\"";
    write_tree(repo.path(), {{"kodi.SRCINFO", kodi}, {"other.SRCINFO", named("other")}});
    // ASSERT, not EXPECT: without a published index there is nothing to compare with, and the
    // steps below would say nothing.
    ASSERT_EQ(testing::run_pkgindex(repo.path()).status, 0);

    // The version is JSON text with its quotes, and an empty report means that the version is not
    // lower than the published one.
    struct Step {
        const char* version;
        std::vector<std::string> report;
    };
    // Why the first three pass: 21.2 is higher; 1:20.0 has epoch 1 against an implied 0, which
    // decides before 20 and 21 are compared; 21.1-1 is equal, as a release counts only when both
    // versions have one. Why the last two fail: 20 is below 21, and letters left over after an
    // equal start, as in 21.1rc1, sort before the bare version. The last step must stay one that
    // fails, because the check after the loop reuses its tree.
    const std::vector<Step> steps = {
        {"\"21.2\"", {}},
        {"\"1:20.0\"", {}},
        {"\"21.1-1\"", {}},
        {"\"20.0\"",
         {"packages/kodi.SRCINFO:3:13: warning: version \"20.0\" sorts lower than the published \"21.1\": clients "
          "never take a lower version as an update; give a higher version, or raise the epoch (\"1:20.0\") to "
          "publish an older release on purpose [version-downgrade]",
          "packages/kodi.SRCINFO:3:13: note: versions compare as pacman compares them (alpm_pkg_vercmp): epoch, "
          "then the version's runs of digits and letters, then the release"}},
        {"\"21.1rc1\"",
         {"packages/kodi.SRCINFO:3:13: warning: version \"21.1rc1\" sorts lower than the published \"21.1\": clients "
          "never take a lower version as an update; give a higher version, or raise the epoch (\"1:21.1rc1\") to "
          "publish an older release on purpose [version-downgrade]",
          "packages/kodi.SRCINFO:3:13: note: versions compare as pacman compares them (alpm_pkg_vercmp): epoch, "
          "then the version's runs of digits and letters, then the release"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.version);
        kodi.version = step.version;
        // Replaces only kodi's manifest; other.SRCINFO stays from the first write.
        write_tree(repo.path(), {{"kodi.SRCINFO", kodi}});
        const RunResult result = check(repo.path());
        EXPECT_EQ(lines_of(result.out, "version-downgrade"), step.report) << result.out;
        EXPECT_EQ(result.status, 0);
    }
    // The tree still holds 21.1rc1 from the last step, which was reported a moment ago, so the
    // empty result comes from the rule being switched off.
    write_file(repo.path() / ".pkgindex/check.toml", "[rules]\nversion-downgrade = false\n");
    EXPECT_EQ(lines_of(check(repo.path()).out, "version-downgrade"), std::vector<std::string>{});
}

TEST(CheckConfigFile, AFaultEndsTheCheckWithItsPlaceAndNoVerdict) {
    TempDir repo;
    // The manifest is a clean one, so the status 2 below can come only from the configuration.
    write_tree(repo.path(), {{"hello.SRCINFO", Manifest{}}});
    write_file(repo.path() / ".pkgindex/check.toml", "[rules]\ninvalid-url = false\ninvalid-licence = false\n");
    RunResult result = check(repo.path());
    EXPECT_EQ(result.status, 2);
    // No part of a report is printed, so the ended check cannot be taken for one that passed.
    // Status 2 also sets it apart from the 1 of a check that found problems.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, ".pkgindex/check.toml:3:1: error: unknown rule id \"invalid-licence\" (pkgindex-check(1) "
                          "lists the rules, each with its id)\n");
    // The same for a repository folder given, and in a document format.
    TempDir top;
    // The link gives the repository the fixed name repo, so the expected path does not depend on
    // the temporary folder's name. It also shows that the folder given may be a link, unlike
    // .pkgindex inside it.
    fs::create_symlink(repo.path(), top.path() / "repo");
    result = check(top.path(), {"--format=json", "repo"});
    EXPECT_EQ(result.status, 2);
    // Only the first line of stderr is compared here; at() throws if there is none, which fails
    // the test instead of reading past the end.
    EXPECT_EQ(split_lines(result.err).at(0),
              "repo/.pkgindex/check.toml:3:1: error: unknown rule id \"invalid-licence\" (pkgindex-check(1) lists the "
              "rules, each with its id)");
    // The document carries path, line and column as fields of their own, so the message starts
    // directly with the fault.
    EXPECT_NE(result.out.find("{\"path\": \"repo/.pkgindex/check.toml\", \"line\": 3, \"column\": 1, "
                              "\"message\": \"unknown rule id"),
              std::string::npos)
        << result.out;
    // A GitHub annotation stands on the line.
    result = check(repo.path(), {"--format=github"});
    EXPECT_EQ(result.status, 2);
    // In a workflow command, colons and commas divide the properties, so the colon in the title is
    // written %3A, while the message after the last :: keeps its colons. The line and column go
    // into the properties and are left out of the message.
    EXPECT_EQ(result.out, "::error file=.pkgindex/check.toml,line=3,col=1,title=pkgindex-check%3A fatal error::"
                          ".pkgindex/check.toml: unknown rule id \"invalid-licence\" (pkgindex-check(1) lists the "
                          "rules, each with its id)\n");
    // SARIF's notification names the place too.
    result = check(repo.path(), {"--format=sarif"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.out.find("\"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": "
                              "\".pkgindex/check.toml\"}, \"region\": {\"startLine\": 3, \"startColumn\": 1}}}]"),
              std::string::npos)
        << result.out;
    // --no-config passes it over; --config names another file.
    EXPECT_EQ(check(repo.path(), {"--no-config"}).status, 0);
    // The faulty .pkgindex/check.toml is still in place. As stderr is compared whole below, a
    // message about it would fail the test, so --config is shown to replace the default file and
    // not to add to it.
    write_file(repo.path() / "other.toml", "[rules]\ninvalid-url = 1\n");
    result = check(repo.path(), {"--config=other.toml"});
    EXPECT_EQ(result.status, 2);
    // Here the value is at fault, not the key: invalid-url takes 11 columns and the equals sign
    // with its blanks 3, so the 1 stands at column 15.
    EXPECT_EQ(result.err, "other.toml:2:15: error: rule \"invalid-url\" is true, false or a table of enabled and "
                          "exclude\n");
    result = check(repo.path(), {"--config=missing.toml"});
    EXPECT_EQ(result.status, 2);
    // A file that cannot be read has no line or column to name. The reason that follows comes from
    // the failure itself, so only the start of the message is matched.
    EXPECT_NE(result.err.find("missing.toml: fatal error: cannot read the configuration: "), std::string::npos)
        << result.err;
    EXPECT_EQ(check(repo.path(), {"--config=x", "--no-config"}).status, 2);
}

TEST(CheckConfigFile, AHostileFileIsRefusedUnread) {
    // Each case puts something at the configuration's path that must be refused. Where it has
    // content, that content is valid, so the refusal can be due only to the kind or the size of
    // the file.
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas cannot capture and get the repository as their
        // argument. They return void, which ASSERT_EQ needs; its failure leaves only the lambda,
        // and the test goes on.
        void (*make)(const fs::path& repo);
        const char* says;
    };
    const std::vector<Case> cases = {
        {"a link", [](const fs::path& repo) {
             write_file(repo / "elsewhere.toml", "[rules]\ninvalid-url = false\n");
             fs::create_directories(repo / ".pkgindex");
             // A relative link is resolved from the folder that holds it, here .pkgindex, so the
             // .. leads back to the repository's root and to a target that exists.
             fs::create_symlink("../elsewhere.toml", repo / ".pkgindex/check.toml");
         }, "is a symbolic link"},
        {"a link at .pkgindex", [](const fs::path& repo) {
             // In this case check.toml itself is a regular file and the link is the folder above
             // it, so a test of the last path component alone would not notice it.
             write_file(repo / "config/check.toml", "[rules]\ninvalid-url = false\n");
             fs::create_symlink("config", repo / ".pkgindex");
         }, ".pkgindex is a symbolic link"},
        {"a FIFO", [](const fs::path& repo) {
             fs::create_directories(repo / ".pkgindex");
             // A plain open of a FIFO for reading waits until a writer comes, and here none does,
             // so the program must find out the type without such a wait.
             ASSERT_EQ(::mkfifo((repo / ".pkgindex/check.toml").c_str(), 0644), 0);
         }, "is not a regular file: a FIFO"},
        {"a folder", [](const fs::path& repo) { fs::create_directories(repo / ".pkgindex/check.toml"); },
         "is a folder, not a file"},
        {"a file larger than 1 MiB", [](const fs::path& repo) {
             // One comment line of 2 + 1048576 + 1 = 1048579 bytes, three above the bound and
             // valid TOML.
             write_file(repo / ".pkgindex/check.toml", "# " + std::string(1 << 20, 'x') + "\n");
         }, "it is larger than 1048576 bytes (1 MiB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir repo;
        write_tree(repo.path(), {{"hello.SRCINFO", Manifest{}}});
        c.make(repo.path());
        // Built by hand because check() sets no time limit.
        RunOptions options;
        options.binary = PKGINDEX_CHECK_BIN;
        // Turns a hang, as on the FIFO, into a failure of this case instead of a test run that
        // never ends.
        options.timeout = std::chrono::seconds(20);
        const RunResult result = testing::run_pkgindex(repo.path(), options);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 2);
        // The shared start of the message is matched apart from the reason, so each case proves
        // both that the right file is named and that it was refused for its own cause.
        EXPECT_NE(result.err.find(".pkgindex/check.toml: fatal error: cannot read the configuration: "),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    // At the bound, it is read.
    TempDir repo;
    write_tree(repo.path(), {{"hello.SRCINFO", Manifest{}}});
    // One byte for the sign, 1048574 for the filler and one for the line end make 1048576, exactly
    // the largest size allowed. Status 0 shows that the bound itself is included.
    write_file(repo.path() / ".pkgindex/check.toml", "#" + std::string((1 << 20) - 2, 'x') + "\n");
    EXPECT_EQ(check(repo.path()).status, 0);
}

}  // namespace
}  // namespace pkgindex::check
