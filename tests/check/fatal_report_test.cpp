// A check that cannot be made (status 2) still gives a report in the
// format asked for, so that what reads the report sees the failure: the
// line on standard error stays as it is in every format.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "check/options.h"
#include "common/test_support.h"

namespace pkgindex {
namespace {

using testing::RunOptions;
using testing::RunResult;
using testing::split_lines;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Runs the checker binary with cwd as its working folder, which matters because relative paths in
// args, and the folders named in hints, are read from there. The list comes in by value, so moving
// it into the options leaves the caller's case intact for the later search for "sarif".
RunResult check_in(const fs::path& cwd, std::vector<std::string> args) {
    RunOptions options;
    options.binary = PKGINDEX_CHECK_BIN;
    options.args = std::move(args);
    return run_pkgindex(cwd, options);
}

// The lines of a SARIF document from the end of the rules on: the
// invocation and the results, the part a fault changes.
std::vector<std::string> after_rules(const std::string& document) {
    const std::vector<std::string> lines = split_lines(document);
    std::vector<std::string> tail;
    // The flag is tested before the marker line can set it, so the line that closes the rules is
    // itself left out and the tail starts with the line after it. Swapping the two statements
    // would put " ]}}," at the head of every tail. If the marker never appears the result is
    // empty, which fails against the expected SARIF lines instead of passing unnoticed.
    bool rules_done = false;
    for (const std::string& line : lines) {
        if (rules_done) tail.push_back(line);
        if (line == " ]}},") rules_done = true;
    }
    return tail;
}

// Runs the program once per case and compares the exit status, the whole of standard error and
// standard output. Two kinds of fault are covered: a path that does not exist, where the message
// starts with that path, and a refused command line, where it starts with the program's name and
// the JSON path is null.
TEST(FatalReport, EveryFormatSaysTheCheckWasNotMade) {
    const std::string not_found = "os error 2 (NotFound): No such file or directory";
    const std::string usage = std::string(check::kUsage);
    // Only the quotes around --bogus are escaped by hand here; the usage text goes in unchanged.
    // The JSON and SARIF expectations therefore hold only while kUsage contains nothing that a
    // JSON string must escape. The gcc and GitHub lines spell the same message with plain quotes.
    const std::string unknown = "unknown option \\\"--bogus\\\"; " + usage;  // as a JSON string's insides
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> err;
        std::vector<std::string> out;  // for sarif: the lines after the rules
    };
    // The standard error text is the same whichever format is asked for, so only the last list
    // differs between formats for one fault. An empty last list means standard output must stay
    // empty: that is so for gcc, for a lone invalid format, and for a --format that stands after
    // "--".
    const std::vector<Case> cases = {
        {"gcc: standard error only", {"nope"}, {"nope: fatal error: cannot check the path: " + not_found}, {}},
        {"github: an annotation of the run",
         {"--format=github", "nope"},
         {"nope: fatal error: cannot check the path: " + not_found},
         {"::error title=pkgindex-check%3A fatal error::nope: cannot check the path: " + not_found}},
        {"json: the fatal list",
         {"nope", "--format", "json"},
         {"nope: fatal error: cannot check the path: " + not_found},
         {"{\"format\": 2, \"tool\": \"pkgindex-check\", \"version\": \"" PKGINDEX_VERSION "\",",
          " \"counts\": {\"manifests\": 0, \"errors\": 0, \"warnings\": 0, \"stale_unchecked\": 0},",
          " \"fatal\": [",
          "  {\"path\": \"nope\", \"line\": null, \"column\": null, \"message\": \"cannot check the path: " + not_found + "\", \"hint\": null}",
          " ],", " \"problems\": [],", " \"changes\": {\"databases\": []}}"}},
        {"sarif: an unsuccessful invocation",
         {"--format=sarif", "nope"},
         {"nope: fatal error: cannot check the path: " + not_found},
         {" \"invocations\": [{\"executionSuccessful\": false, \"exitCode\": 2, \"toolExecutionNotifications\": [",
          "  {\"level\": \"error\", \"message\": {\"text\": \"nope: cannot check the path: " + not_found + "\"}}",
          " ]}], \"columnKind\": \"utf16CodeUnits\",", " \"results\": []}]}"}},
        {"json: bad usage, the format given after the fault",
         {"--bogus", "--format=json"},
         {"pkgindex-check: unknown option \"--bogus\"; " + usage},
         {"{\"format\": 2, \"tool\": \"pkgindex-check\", \"version\": \"" PKGINDEX_VERSION "\",",
          " \"counts\": {\"manifests\": 0, \"errors\": 0, \"warnings\": 0, \"stale_unchecked\": 0},",
          " \"fatal\": [",
          "  {\"path\": null, \"line\": null, \"column\": null, \"message\": \"" + unknown + "\", \"hint\": null}", " ],", " \"problems\": [],",
          " \"changes\": {\"databases\": []}}"}},
        {"sarif: bad usage",
         {"--format", "sarif", "--bogus"},
         {"pkgindex-check: unknown option \"--bogus\"; " + usage},
         {" \"invocations\": [{\"executionSuccessful\": false, \"exitCode\": 2, \"toolExecutionNotifications\": [",
          "  {\"level\": \"error\", \"message\": {\"text\": \"" + unknown + "\"}}",
          " ]}], \"columnKind\": \"utf16CodeUnits\",", " \"results\": []}]}"}},
        {"github: bad usage",
         {"--format=github", "--bogus"},
         {"pkgindex-check: unknown option \"--bogus\"; " + usage},
         {"::error title=pkgindex-check%3A fatal error::unknown option \"--bogus\"; " + usage}},
        {"a bad format is no format: standard error only",
         {"--format=yaml"},
         {"pkgindex-check: bad value \"yaml\" for --format (one of gcc, json, github, sarif); " + usage},
         {}},
        {"after --, a --format is a path",
         {"--bogus", "--", "--format=json"},
         {"pkgindex-check: unknown option \"--bogus\"; " + usage},
         {}},
    };
    // One folder serves all the cases, and nothing named "nope" may be created in it, or the path
    // cases would no longer meet the NotFound fault.
    TempDir repo;
    write_file(repo / "packages/bad.SRCINFO", "{");  // never reported: the check is not made
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult result = check_in(repo.path(), c.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(split_lines(result.err), c.err);
        // SARIF can be asked for in two spellings, as one argument or as "--format" followed by
        // "sarif", and the cases use both. The second search matches a bare "sarif" anywhere in
        // the list, so a case with a path of that name would be compared the wrong way.
        const bool sarif = std::find(c.args.begin(), c.args.end(), "--format=sarif") != c.args.end() ||
                           std::find(c.args.begin(), c.args.end(), "sarif") != c.args.end();
        if (sarif) {
            // The rules are not compared here, so a change to the rule list does not touch these
            // cases. The opening line is pinned by this check and the part after the rules by the
            // next one.
            EXPECT_TRUE(result.out.starts_with("{\"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n"));
            EXPECT_EQ(after_rules(result.out), c.out);
        } else {
            EXPECT_EQ(split_lines(result.out), c.out);
        }
    }
}

// The hint for a folder without packages/ names the nearest folder above
// that holds one, in the report as on standard error.
TEST(FatalReport, TheWrongFolderHintNamesTheNearestRepositoryAbove) {
    // The tree has a packages/ folder in repo only: top has none directly inside it, and neither
    // has docs. That lets the cases start above, beside, in and below packages/ and still have a
    // single right answer, repo.
    TempDir top;
    write_file(top / "repo/packages/games/pong/pong.SRCINFO", "{");
    write_file(top / "repo/docs/README", "x");
    const std::string not_found = "os error 2 (NotFound): No such file or directory";
    struct Case {
        const char* what;
        fs::path cwd;
        std::vector<std::string> args;
        std::vector<std::string> err;
        std::vector<std::string> out;
    };
    // The suggested folder is written relative to where the program runs. From repo/packages/games
    // the way up passes packages to repo, giving "../.."; one folder deeper, in pong, it is
    // "../../..". When a folder is given from top, the answer is "repo" instead. The hint is a
    // second line on standard error, is joined to the message by %0A in the GitHub annotation, and
    // has its own field in JSON.
    const std::vector<Case> cases = {
        {"run two folders below packages/", top / "repo/packages/games", {},
         {"packages/: fatal error: cannot walk the manifest folder: " + not_found,
          "pkgindex-check: hint: the current folder is a folder inside the packages/ folder of the repository "
          "\"../..\"; give the repository folder: pkgindex-check ../.."},
         {}},
        {"run three folders below packages/", top / "repo/packages/games/pong", {},
         {"packages/: fatal error: cannot walk the manifest folder: " + not_found,
          "pkgindex-check: hint: the current folder is a folder inside the packages/ folder of the repository "
          "\"../../..\"; give the repository folder: pkgindex-check ../../.."},
         {}},
        {"a folder inside packages/ given", top.path(), {"repo/packages/games"},
         {"repo/packages/games/packages/: fatal error: cannot walk the manifest folder: " + not_found,
          "pkgindex-check: hint: \"repo/packages/games\" is a folder inside the packages/ folder of the repository "
          "\"repo\"; give the repository folder: pkgindex-check repo"},
         {}},
        {"run in packages/ itself", top / "repo/packages", {},
         {"packages/: fatal error: cannot walk the manifest folder: " + not_found,
          "pkgindex-check: hint: the current folder looks like a packages/ folder itself; give the repository "
          "folder that holds it: pkgindex-check .."},
         {}},
        {"run beside packages/", top / "repo/docs", {"--format=github"},
         {"packages/: fatal error: cannot walk the manifest folder: " + not_found,
          "pkgindex-check: hint: the current folder has no packages/ folder; the nearest folder above that holds "
          "one is \"..\": pkgindex-check .."},
         {"::error title=pkgindex-check%3A fatal error::packages/: cannot walk the manifest folder: " + not_found +
          "%0Ahint: the current folder has no packages/ folder; the nearest folder above that holds one is "
          "\"..\": pkgindex-check .."}},
        {"a folder given inside the repository", top.path(), {"--format=json", "repo/docs"},
         {"repo/docs/packages/: fatal error: cannot walk the manifest folder: " + not_found,
          "pkgindex-check: hint: \"repo/docs\" has no packages/ folder; the nearest folder above that holds one "
          "is \"repo\": pkgindex-check repo"},
         {"{\"format\": 2, \"tool\": \"pkgindex-check\", \"version\": \"" PKGINDEX_VERSION "\",",
          " \"counts\": {\"manifests\": 0, \"errors\": 0, \"warnings\": 0, \"stale_unchecked\": 0},",
          " \"fatal\": [",
          "  {\"path\": \"repo/docs/packages/\", \"line\": null, \"column\": null, \"message\": \"cannot walk the manifest folder: " + not_found +
              "\", \"hint\": \"\\\"repo/docs\\\" has no packages/ folder; the nearest folder above that holds one "
              "is \\\"repo\\\": pkgindex-check repo\"}",
          " ],", " \"problems\": [],", " \"changes\": {\"databases\": []}}"}},
    };
    // No case here asks for SARIF, so standard output is compared whole; adding one would need the
    // split on the rules that the test above makes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult result = check_in(c.cwd, c.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(split_lines(result.err), c.err);
        EXPECT_EQ(split_lines(result.out), c.out);
    }
}

// The format a refused command line asks for, as far as it can be told.
TEST(FormatAsked, IsTheLastValidFormatBeforeTheEndOfOptions) {
    using check::Format;
    // The views point at string literals, which live as long as the program, so the cases may keep
    // them without owning the text.
    struct Case {
        std::vector<std::string_view> args;
        std::optional<Format> format;
    };
    // A later valid format replaces an earlier one, so json then github gives github, while an
    // invalid one leaves the earlier choice alone, so github then yaml is still github. A
    // "--format" with no value after it counts for nothing, and neither unknown options nor plain
    // paths stop the search; only "--" does.
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{"--bogus"}, std::nullopt},
        {{"--format=sarif", "--bogus"}, Format::kSarif},
        {{"--bogus", "--format", "json"}, Format::kJson},
        {{"--format=json", "--format=github"}, Format::kGithub},
        {{"--format=github", "--format=yaml"}, Format::kGithub},
        {{"--format"}, std::nullopt},
        {{"--", "--format=json"}, std::nullopt},
        {{"-q", "--format=gcc", "x"}, Format::kGcc},
    };
    for (const Case& c : cases) {
        // The leading :: is needed: inside pkgindex a plain testing:: finds the project's own
        // helper namespace first, not GoogleTest's. The printed arguments identify the case, as
        // these have no description.
        EXPECT_EQ(check::format_asked(c.args), c.format) << ::testing::PrintToString(c.args);
    }
}

}  // namespace
}  // namespace pkgindex
