// pkgindex-check run as a program in scratch repositories. What it reports
// for each broken manifest is held against what the real pkgindex reports
// for that manifest alone, and every run must leave the folder exactly as
// it found it: the checker reads and never writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/test_support.h"

namespace pkgindex {
namespace {

using testing::query;
using testing::read_file;
using testing::run_pkgindex;
using testing::RunOptions;
using testing::RunResult;
using testing::split_lines;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

constexpr const char* kCheckBin = PKGINDEX_CHECK_BIN;

// A complete manifest; `name_json` is the name as a JSON string's insides,
// escapes allowed.
std::string good(const std::string& name_json, const std::string& version = "1.0") {
    return "{\"name\": \"" + name_json + "\", \"version\": \"" + version +
           "\", \"upstream\": 1, \"description\": \"d\", \"groups\": [], \"url\": \"u\",\n"
           " \"license\": [], \"depends\": [], \"optional_depends\": [], \"_make_depends\": [],\n"
           " \"provides\": [], \"conflicts\": [], \"replaces\": [], \"_maintainers\": []}\n";
}

RunResult check(const fs::path& cwd, std::vector<std::string> args = {}) {
    RunOptions options;
    options.args = std::move(args);
    options.binary = kCheckBin;
    return run_pkgindex(cwd, options);
}

// Every object below `root` by its path: a file by its bytes, a link by its
// target, a directory by its kind. Two equal snapshots mean nothing was
// created, removed, renamed or rewritten.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> objects;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::file_status status = entry.symlink_status();
        std::string what;
        if (fs::is_symlink(status)) {
            what = "link -> " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_directory(status)) {
            what = "directory";
        } else {
            what = "file: " + read_file(entry.path());
        }
        objects.emplace(entry.path().string(), std::move(what));
    }
    return objects;
}

// The entries of `dir` in the order the system lists them, which is the
// order the walk meets them in; each shown as `shown_dir` + "/" + name.
std::vector<std::string> listing_order(const fs::path& dir, const std::string& shown_dir) {
    std::vector<std::string> paths;
    for (const auto& e : fs::directory_iterator(dir)) paths.push_back(shown_dir + "/" + e.path().filename().string());
    return paths;
}

// One object to create below a repository's folder.
struct Entry {
    enum Kind { file, directory, link } kind = file;
    std::string path;     // relative to the repository folder
    std::string content;  // a file's bytes, a link's target
};

void create(const fs::path& repo, const Entry& entry) {
    const fs::path at = repo / entry.path;
    fs::create_directories(at.parent_path());
    switch (entry.kind) {
        case Entry::file: write_file(at, entry.content); break;
        case Entry::directory: fs::create_directories(at); break;
        case Entry::link: fs::create_symlink(entry.content, at); break;
    }
}

// The text of a quoted literal as pkgindex writes it, undone.
std::string unquote(const std::string& literal) {
    std::string out;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] != '\\' || i + 1 == literal.size()) {
            out += literal[i];
            continue;
        }
        switch (const char c = literal[++i]) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '0': out += '\0'; break;
            default: out += c; break;  // \" and \\ (the cases below use no \u{})
        }
    }
    return out;
}

// How a broken manifest fails the builder when it is the only one.
enum class Fault {
    manifest,  // a reader fault: message, line and column
    read,      // the file cannot be read, or is not UTF-8: an error description
    name,      // the name is not UTF-8: the builder has no description to give
};

struct BrokenCase {
    const char* what;
    Entry entry;
    Fault fault;
    std::string shown;  // the path as the checker must show it
};

// The line the checker must print for `broken`, derived from the builder's
// diagnostic for a repository that holds only that entry.
std::string expected_line_from_builder(const BrokenCase& broken) {
    TempDir alone;
    create(alone.path(), broken.entry);
    const RunResult builder = run_pkgindex(alone.path());
    EXPECT_EQ(builder.status, 101) << broken.what << "\n" << builder.err;
    // The builder names the failing entry on a second line; the checker
    // shows the path at the start of its own line instead.
    std::string err = builder.err;
    if (const std::size_t end = err.find('\n'); end != std::string::npos && end + 1 < err.size()) {
        EXPECT_TRUE(err.substr(end + 1).starts_with("  while reading \"packages/")) << broken.what << ": " << err;
        err.resize(end + 1);
    }
    const std::string generic = "Used the result of a failed step";
    switch (broken.fault) {
        case Fault::manifest: {
            // Error("<message as a quoted literal>", line: L, column: C)
            const std::string head = generic + ": Error(\"";
            const std::size_t split = err.rfind("\", line: ");
            const std::size_t comma = err.rfind(", column: ");
            if (!err.starts_with(head) || !err.ends_with(")\n") || split == std::string::npos ||
                comma == std::string::npos || comma < split) {
                ADD_FAILURE() << broken.what << ": unexpected builder diagnostic: " << err;
                return {};
            }
            const std::string message = unquote(err.substr(head.size(), split - head.size()));
            const std::size_t line_at = split + std::string_view("\", line: ").size();
            const std::string line = err.substr(line_at, comma - line_at);
            const std::size_t column_at = comma + std::string_view(", column: ").size();
            const std::string column = err.substr(column_at, err.size() - 2 - column_at);
            return broken.shown + ":" + line + ":" + column + ": error: " + message;
        }
        case Fault::read: {
            const std::string prefix = generic + ": ";
            EXPECT_TRUE(err.starts_with(prefix) && err.ends_with("\n"))
                << broken.what << ": " << err;
            return broken.shown + ": error: " +
                   err.substr(prefix.size(), err.size() - prefix.size() - 1);
        }
        case Fault::name:
            EXPECT_EQ(err, generic + "\n") << broken.what;
            return broken.shown + ": error: the name is not valid UTF-8";
    }
    return {};
}

const std::vector<BrokenCase>& broken_cases() {
    static const std::vector<BrokenCase> cases = {
        {"syntax fault", {Entry::file, "packages/syntax.SRCINFO", "{\"name\": \"s\",\n  \"version\": ]\n"},
         Fault::manifest, "packages/syntax.SRCINFO"},
        {"missing field", {Entry::file, "packages/deep/er/missing.SRCINFO", "{\"name\": \"m\"}"},
         Fault::manifest, "packages/deep/er/missing.SRCINFO"},
        {"wrong type, quotes in the message",
         {Entry::file, "packages/type.SRCINFO", "{\"name\": \"t\", \"version\": \"1\", \"upstream\": \"5\"}"},
         Fault::manifest, "packages/type.SRCINFO"},
        {"empty file", {Entry::file, "packages/empty.SRCINFO", ""}, Fault::manifest, "packages/empty.SRCINFO"},
        {"contents not UTF-8", {Entry::file, "packages/latin1.SRCINFO", "{\"name\": \"caf\xe9\"}"}, Fault::read,
         "packages/latin1.SRCINFO"},
        {"name not UTF-8", {Entry::file, "packages/caf\xe9.SRCINFO", good("cafe")}, Fault::name,
         "packages/caf\\xe9.SRCINFO"},
        {"name not UTF-8, not even a manifest", {Entry::file, "packages/notes-\xff.txt", "anything"}, Fault::name,
         "packages/notes-\\xff.txt"},
        {"directory named like a manifest", {Entry::directory, "packages/dir.SRCINFO", ""}, Fault::read,
         "packages/dir.SRCINFO"},
        {"dangling symlink named like a manifest", {Entry::link, "packages/gone.SRCINFO", "nowhere"}, Fault::read,
         "packages/gone.SRCINFO"},
        {"symlink to a directory named like a manifest", {Entry::link, "packages/todir.SRCINFO", "."},
         Fault::read, "packages/todir.SRCINFO"},
        {"a dot name that is not UTF-8 is not hidden", {Entry::file, "packages/.\xff.SRCINFO", good("dot")},
         Fault::name, "packages/.\\xff.SRCINFO"},
        {"line feed in the path", {Entry::file, "packages/two\nlines.SRCINFO", "[1]"}, Fault::manifest,
         "packages/two\\nlines.SRCINFO"},
        {"terminal escape and backslash in the path", {Entry::file, "packages/red\x1b[31m\\.SRCINFO", "{,}"},
         Fault::manifest, "packages/red\\u{1b}[31m\\\\.SRCINFO"},
        {"quote in the path stays as it is", {Entry::file, "packages/say \"hi\".SRCINFO", "{\"name\": nul"},
         Fault::manifest, "packages/say \"hi\".SRCINFO"},
    };
    return cases;
}

// Entries that the walk rules keep out of the report: hidden, not named
// like a manifest, or reached only through a link. Each is broken, so a
// report line for any of them is a fault of the checker.
const std::vector<Entry>& never_read() {
    static const std::vector<Entry> entries = {
        {Entry::file, "packages/.hidden/broken.SRCINFO", "{"},
        {Entry::file, "packages/.SRCINFO", "{"},
        {Entry::file, "packages/wrongcase.srcinfo", "{"},
        {Entry::file, "packages/backup.SRCINFO.orig", "{"},
        {Entry::file, "elsewhere/broken.SRCINFO", "{"},
        {Entry::link, "packages/linked", "../elsewhere"},
        {Entry::file, "packages/.git/objects/\xfe.SRCINFO", "{"},
    };
    return entries;
}

// Several broken manifests of every kind in one repository: one run lists
// each of them exactly as the builder reports it alone, warns about a name
// stored three times, counts every manifest, and writes nothing.
TEST(CheckBrokenRepository, ReportsEveryFaultAsTheBuilderDoesAndWritesNothing) {
    TempDir repo;
    std::vector<std::string> expected;
    for (const BrokenCase& broken : broken_cases()) {
        create(repo.path(), broken.entry);
        expected.push_back(expected_line_from_builder(broken));
    }
    for (const Entry& entry : never_read()) create(repo.path(), entry);
    // Good manifests, one beneath a directory whose name is not UTF-8 and
    // one inside the directory named like a manifest: the walk goes on
    // beneath both after reporting them.
    create(repo.path(), {Entry::file, "packages/ok.SRCINFO", good("ok")});
    create(repo.path(), {Entry::file, "packages/dir.SRCINFO/inner.SRCINFO", good("inner")});
    create(repo.path(), {Entry::file, "packages/bad-\xc0\xaf/below.SRCINFO", "{\"name\": 1}"});
    expected.push_back("packages/bad-\\xc0\\xaf: error: the name is not valid UTF-8");
    {
        // The reader's verdict on the same bytes alone, at a path the builder
        // can reach.
        const BrokenCase below{"manifest below a bad name", {Entry::file, "packages/below.SRCINFO", "{\"name\": 1}"},
                               Fault::manifest, "packages/bad-\\xc0\\xaf/below.SRCINFO"};
        expected.push_back(expected_line_from_builder(below));
    }

    // Three manifests storing one name that holds a quote, a line feed and
    // a control character; the builder keeps the last one in walk order.
    const std::string tricky_json = "q\\\"\\n\\u0001x";
    const std::string tricky_shown = "\"q\\\"\\n\\u{1}x\"";
    for (const char* version : {"1", "2", "3"}) {
        create(repo.path(), {Entry::file, std::string("packages/dups/v") + version + ".SRCINFO", good(tricky_json, version)});
    }
    const std::vector<std::string> walk_order = listing_order(repo / "packages/dups", "packages/dups");
    ASSERT_EQ(walk_order.size(), 3u);
    for (std::size_t i = 1; i < walk_order.size(); ++i) {
        expected.push_back(walk_order[i] + ": warning: duplicate name " + tricky_shown + " (also in " +
                           walk_order[i - 1] + "; the later one wins)");
    }
    {
        // "The later one wins" must be true of the builder.
        TempDir dups;
        for (const std::string& path : walk_order) write_file(dups / path, read_file(repo / path));
        ASSERT_EQ(run_pkgindex(dups.path()).status, 0);
        const std::string last = walk_order.back();
        const std::string last_version(1, last[last.size() - std::string_view(".SRCINFO").size() - 1]);
        EXPECT_EQ(query(dups / "ps4.db", "select version from packages"),
                  (std::vector<std::vector<std::string>>{{last_version}}));
    }

    const auto before = snapshot(repo.path());
    const RunResult result = check(repo.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    std::vector<std::string> got = split_lines(result.out);
    ASSERT_FALSE(got.empty());
    // 14 broken cases of which 13 are named like a manifest, the one below
    // the bad name, ok, inner and the three duplicates.
    EXPECT_EQ(got.back(), "checked 19 manifests: 16 errors, 2 warnings");
    got.pop_back();
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(snapshot(repo.path()), before);
}

// Repositories the builder would index without a failure: no error line,
// status 0, warnings alone included; empty standard error; nothing written.
TEST(CheckCleanRepository, ReportsNoErrorsAndExitsZero) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::function<Lines(const fs::path& repo)> out;
    };
    const std::vector<Case> cases = {
        {"empty packages folder",
         {{Entry::directory, "packages", ""}},
         [](const fs::path&) { return Lines{"checked 0 manifests: 0 errors, 0 warnings"}; }},
        {"manifests at every depth, both forms, with the never-read entries beside them",
         [] {
             std::vector<Entry> entries = never_read();
             entries.push_back({Entry::file, "packages/a.SRCINFO", good("a")});
             entries.push_back({Entry::file, "packages/x/y/z/b.SRCINFO",
                                "[\"b\",\"1\",2,\"d\",[],\"u\",[],[],[],[],[],[],[],[]]"});
             return entries;
         }(),
         [](const fs::path&) { return Lines{"checked 2 manifests: 0 errors, 0 warnings"}; }},
        {"packages is a link to a directory",
         {{Entry::file, "real/one.SRCINFO", good("one")}, {Entry::link, "packages", "real"}},
         [](const fs::path&) { return Lines{"checked 1 manifest: 0 errors, 0 warnings"}; }},
        {"a duplicate name is only a warning",
         {{Entry::file, "packages/sub/same.SRCINFO", good("same", "1")},
          {Entry::file, "packages/sub/twin.SRCINFO", good("same", "2")}},
         [](const fs::path& repo) {
             const Lines order = listing_order(repo / "packages/sub", "packages/sub");
             return Lines{order.at(1) + ": warning: duplicate name \"same\" (also in " + order.at(0) +
                              "; the later one wins)",
                          "checked 2 manifests: 0 errors, 1 warning"};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir repo;
        for (const Entry& entry : c.entries) create(repo.path(), entry);
        const auto before = snapshot(repo.path());
        const RunResult result = check(repo.path());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(split_lines(result.out), c.out(repo.path()));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(snapshot(repo.path()), before);
    }
}

// The one argument names the repository folder; the walk runs there and the
// paths shown start with the folder as given, so they open from where the
// user stands.
TEST(CheckDirectoryArgument, WalksThatFolderAndShowsPathsFromTheCaller) {
    TempDir top;
    create(top.path(), {Entry::file, "repo/packages/bad.SRCINFO", "{}"});
    create(top.path(), {Entry::file, "-repo/packages/bad.SRCINFO", "{}"});
    create(top.path(), {Entry::file, "packages/other.SRCINFO", "not here"});  // the caller's own, not checked
    struct Case {
        std::vector<std::string> args;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {{"repo"}, "repo/packages/bad.SRCINFO"},
        {{"repo/"}, "repo/packages/bad.SRCINFO"},
        {{"./repo//"}, "./repo//packages/bad.SRCINFO"},
        {{(top / "repo").string()}, (top / "repo/packages/bad.SRCINFO").string()},
        {{"--", "-repo"}, "-repo/packages/bad.SRCINFO"},
    };
    const auto before = snapshot(top.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const RunResult result = check(top.path(), c.args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, c.shown + ":1:2: error: missing field `name`\nchecked 1 manifest: 1 error, 0 warnings\n");
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(snapshot(top.path()), before);
}

// Status 2, one line on standard error and no report when there is no
// folder to walk, although the builder would take a missing packages/ for
// an empty one.
TEST(CheckCannotWalk, ExitsTwoWithTheReason) {
    const std::string not_found = "os error 2 (NotFound): No such file or directory";
    const std::string not_dir = "os error 20 (NotADirectory): Not a directory";
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"no packages folder", {{Entry::file, "ps4.flat", "old\n"}}, {},
         "packages/: fatal error: cannot walk the manifest folder: " + not_found},
        {"packages is a file", {{Entry::file, "packages", good("p")}}, {},
         "packages/: fatal error: cannot walk the manifest folder: " + not_dir},
        {"packages is a dangling link", {{Entry::link, "packages", "gone"}}, {},
         "packages/: fatal error: cannot walk the manifest folder: " + not_found},
        {"packages is a link to a file", {{Entry::file, "f", "x"}, {Entry::link, "packages", "f"}}, {},
         "packages/: fatal error: cannot walk the manifest folder: " + not_dir},
        {"the folder given does not exist", {}, {"nope"}, "nope: fatal error: cannot enter the folder: " + not_found},
        {"the folder given is a file", {{Entry::file, "repo", "x"}}, {"repo"},
         "repo: fatal error: cannot enter the folder: " + not_dir},
        {"the folder given has no packages", {{Entry::directory, "repo", ""}}, {"repo/"},
         "repo/packages/: fatal error: cannot walk the manifest folder: " + not_found},
        {"the folder's name is shown safely", {}, {"no\nsuch\xff"},
         "no\\nsuch\\xff: fatal error: cannot enter the folder: " + not_found},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir top;
        for (const Entry& entry : c.entries) create(top.path(), entry);
        const auto before = snapshot(top.path());
        const RunResult result = check(top.path(), c.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err + "\n");
        EXPECT_EQ(snapshot(top.path()), before);
    }
}

// Anything but one folder is a one-line usage on standard error, and no
// check: a repository with a broken manifest is not reported on.
TEST(CheckUsage, OptionsAndExtraArgumentsPrintOneUsageLine) {
    TempDir repo;
    create(repo.path(), {Entry::file, "packages/bad.SRCINFO", "{"});
    create(repo.path(), {Entry::directory, "a", ""});
    create(repo.path(), {Entry::directory, "b", ""});
    const std::string usage = "usage: pkgindex-check [DIRECTORY]";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0,
         usage + ": reports every broken manifest below DIRECTORY/packages/ (default: the current folder)"},
        {{"-h"}, 0, usage + ": reports every broken manifest below DIRECTORY/packages/ (default: the current folder)"},
        {{"--verbose"}, 2, "pkgindex-check: unknown option \"--verbose\"; " + usage},
        {{"-"}, 2, "pkgindex-check: unknown option \"-\"; " + usage},
        {{"-\x1b]0;x"}, 2, "pkgindex-check: unknown option \"-\\u{1b}]0;x\"; " + usage},
        {{"-caf\xe9"}, 2, "pkgindex-check: unknown option \"-caf\\xe9\"; " + usage},
        {{""}, 2, "pkgindex-check: the folder name is empty; " + usage},
        {{"a", "b"}, 2, "pkgindex-check: more than one folder given; " + usage},
        {{"a", "--help"}, 0,
         usage + ": reports every broken manifest below DIRECTORY/packages/ (default: the current folder)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const RunResult result = check(repo.path(), c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err + "\n");
    }
}

// The report's own output: a reader that went away is no verdict (status
// 2, said on standard error); a closed standard output is reopened on
// /dev/null, so the verdict still stands and no manifest is opened in its
// place.
TEST(CheckReportOutput, WriteFailureIsNoVerdictAndClosedOutputKeepsTheVerdict) {
    TempDir repo;
    create(repo.path(), {Entry::file, "packages/bad.SRCINFO", "{"});
    create(repo.path(), {Entry::file, "packages/good.SRCINFO", good("g")});
    const auto before = snapshot(repo.path());

    RunOptions gone;
    gone.binary = kCheckBin;
    gone.stdout_reader_gone = true;
    const RunResult broken_pipe = run_pkgindex(repo.path(), gone);
    EXPECT_EQ(broken_pipe.status, 2);
    EXPECT_EQ(broken_pipe.err,
              "pkgindex-check: cannot write the report to standard output: os error 32 (BrokenPipe): Broken pipe\n");

    RunOptions closed;
    closed.binary = kCheckBin;
    closed.close_stdout = true;
    const RunResult no_stdout = run_pkgindex(repo.path(), closed);
    EXPECT_EQ(no_stdout.status, 1);
    EXPECT_EQ(no_stdout.err, "");

    EXPECT_EQ(snapshot(repo.path()), before);
}

}  // namespace
}  // namespace pkgindex
