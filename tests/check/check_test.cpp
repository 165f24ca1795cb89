// pkgindex-check run as a program in scratch repositories. What it reports
// for each broken manifest is held against what the real pkgindex reports
// for that manifest alone, and every run must leave the folder exactly as
// it found it: the checker reads and never writes.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "check/lint.h"
#include "check/options.h"
#include "check/reporter.h"
#include "check/json.h"
#include "common/test_support.h"
#include "manifest/manifest_reader.h"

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
    return testing::valid_manifest(name_json, version);
}

RunResult check(const fs::path& cwd, std::vector<std::string> args = {}) {
    RunOptions options;
    options.args = std::move(args);
    options.binary = kCheckBin;
    return run_pkgindex(cwd, options);
}

// The standard output of pkgindex-check run in `cwd` with a terminal as its
// standard output (a pseudo-terminal whose line feeds stay as they are).
std::string run_on_terminal(const fs::path& cwd, const std::vector<std::string>& args,
                            const std::vector<std::string>& extra_env) {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        return {};
    }
    termios mode{};
    ::tcgetattr(slave, &mode);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave, TCSANOW, &mode);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(master);
        ::dup2(slave, STDOUT_FILENO);
        ::close(slave);
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        for (const std::string& e : extra_env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(kCheckBin)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(kCheckBin, argv.data());
        ::_exit(127);
    }
    ::close(slave);
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the program has exited and closed its side
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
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
    read,      // the file cannot be read: an error description
    contents,  // the contents are not UTF-8: an error description
    name,      // the name is not UTF-8: the builder has no description to give
};

struct BrokenCase {
    const char* what;
    Entry entry;
    Fault fault;
    std::string shown;  // the path as the checker must show it
    // Where the checker places a fault the builder gives no position for
    // (":line:column"), or nothing.
    std::string place = "";
};

// The line the checker must print for `broken`, derived from the builder's
// diagnostic for a repository that holds only that entry: the same message
// and position, except that a column of 0 is shown as 1, and the code of
// the rule at the end.
std::string expected_line_from_builder(const BrokenCase& broken) {
    TempDir alone;
    create(alone.path(), broken.entry);
    const RunResult builder = run_pkgindex(alone.path());
    EXPECT_EQ(builder.status, 101) << broken.what << "\n" << builder.err;
    // The builder names the failing entry on a line of its own after the
    // diagnostic; the checker shows the path at the start of its line.
    std::string err = builder.err;
    if (const std::size_t end = err.find('\n'); end != std::string::npos) err.resize(end + 1);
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
            std::string column = err.substr(column_at, err.size() - 2 - column_at);
            if (column == "0") column = "1";
            return broken.shown + ":" + line + ":" + column + ": error: " + message + " [invalid-manifest]";
        }
        case Fault::read:
        case Fault::contents: {
            const std::string prefix = generic + ": ";
            EXPECT_TRUE(err.starts_with(prefix) && err.ends_with("\n"))
                << broken.what << ": " << err;
            return broken.shown + broken.place + ": error: " + err.substr(prefix.size(), err.size() - prefix.size() - 1) +
                   (broken.fault == Fault::read ? " [unreadable-manifest]" : " [manifest-not-utf8]");
        }
        case Fault::name:
            EXPECT_EQ(err, generic + "\n") << broken.what;
            return broken.shown + ": error: the name is not valid UTF-8 [name-not-utf8]";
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
        // Placed at its first byte that is not UTF-8, which the builder
        // does not give.
        {"contents not UTF-8", {Entry::file, "packages/latin1.SRCINFO", "{\"name\": \"caf\xe9\"}"}, Fault::contents,
         "packages/latin1.SRCINFO", ":1:14"},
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

// Entries that the walk rules keep from being read: hidden, not named like
// a manifest, or reached only through a link. Each is broken, so an error
// for any of them is a fault of the checker; the two named like a manifest
// but for case or a suffix are warned about (misnamed_lines).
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

// The warnings the checker gives for never_read(), its folder given as "".
std::vector<std::string> misnamed_lines() {
    const std::string tail =
        ": warning: pkgindex passes this file over: its name does not end in \".SRCINFO\" exactly; "
        "rename it if it is a manifest [misnamed-manifest]";
    return {"packages/wrongcase.srcinfo" + tail, "packages/backup.SRCINFO.orig" + tail};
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
    for (const std::string& line : misnamed_lines()) expected.push_back(line);
    // Good manifests, one beneath a directory whose name is not UTF-8 and
    // one inside the directory named like a manifest: the walk goes on
    // beneath both after reporting them.
    create(repo.path(), {Entry::file, "packages/ok.SRCINFO", good("ok")});
    create(repo.path(), {Entry::file, "packages/dir.SRCINFO/inner.SRCINFO", good("inner")});
    create(repo.path(), {Entry::file, "packages/bad-\xc0\xaf/below.SRCINFO", "{\"name\": 1}"});
    expected.push_back("packages/bad-\\xc0\\xaf: error: the name is not valid UTF-8 [name-not-utf8]");
    // The notes that follow three of the faults (the other notes are
    // tested in tests/check/notes_test.cpp).
    expected.push_back("packages/latin1.SRCINFO:1:14: note: the first byte that is not UTF-8 is here (byte 0xe9): "
                       "save the file as UTF-8, not Latin-1 or another older encoding");
    expected.push_back("packages/empty.SRCINFO:1:1: note: the file is empty; a manifest is one JSON object with the "
                       "fourteen fields of a package");
    expected.push_back("packages/type.SRCINFO:1:45: note: upstream is a whole number from -2147483648 to 2147483647, "
                       "such as \"upstream\": 1; write it without quotes");
    {
        // The reader's verdict on the same bytes alone, at a path the builder
        // can reach.
        const BrokenCase below{"manifest below a bad name", {Entry::file, "packages/below.SRCINFO", "{\"name\": 1}"},
                               Fault::manifest, "packages/bad-\\xc0\\xaf/below.SRCINFO"};
        expected.push_back(expected_line_from_builder(below));
    }

    // Three manifests storing one name that holds a quote, a backslash and
    // an invisible character (no control character, which would be a
    // warning of its own); the builder keeps the last one in walk order.
    const std::string tricky_json = "q\\\"\\\\\\u200bx";
    const std::string tricky_shown = "\"q\\\"\\\\\\u{200b}x\"";
    for (const char* version : {"1", "2", "3"}) {
        create(repo.path(), {Entry::file, std::string("packages/dups/v") + version + ".SRCINFO", good(tricky_json, version)});
    }
    const std::vector<std::string> walk_order = listing_order(repo / "packages/dups", "packages/dups");
    ASSERT_EQ(walk_order.size(), 3u);
    // Each on the line of its name: the two stored first name the one
    // stored last, which names the first and counts the rest.
    for (std::size_t i = 0; i + 1 < walk_order.size(); ++i) {
        expected.push_back(walk_order[i] + ":1:10: warning: duplicate name " + tricky_shown + ": also in " +
                           walk_order.back() + ", which pkgindex stores last: its row is published, not this one's "
                           "[duplicate-name]");
    }
    expected.push_back(walk_order.back() + ":1:10: warning: duplicate name " + tricky_shown + ": also in " +
                       walk_order.front() +
                       " and 1 other manifest; pkgindex stores this one last, so its row is published [duplicate-name]");
    {
        // "Stores last" must be true of the builder. The copies need
        // not list in the order they were made (tmpfs lists the newest
        // first): the one stored last is the last in the copy's own listing.
        TempDir dups;
        for (const std::string& path : walk_order) write_file(dups / path, read_file(repo / path));
        ASSERT_EQ(run_pkgindex(dups.path()).status, 0);
        const std::string last = listing_order(dups / "packages/dups", "packages/dups").back();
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
    EXPECT_EQ(got.back(), "checked 19 manifests: 16 errors, 5 warnings");
    got.pop_back();
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(snapshot(repo.path()), before);
}

// Repositories the builder would index without a failure: no error line,
// status 0, warnings alone included (in any order: the listing's); empty
// standard error; nothing written.
TEST(CheckCleanRepository, ReportsNoErrorsAndExitsZero) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::function<Lines(const fs::path& repo)> out;
    };
    const std::vector<Case> cases = {
        // No error, but one warning: an empty index is rarely what was meant.
        {"empty packages folder",
         {{Entry::directory, "packages", ""}},
         [](const fs::path&) {
             return Lines{"packages/: warning: no manifest found below packages/: pkgindex would store no package and "
                          "write an empty ps4.flat [no-manifests]",
                          "checked 0 manifests: 0 errors, 1 warning"};
         }},
        {"manifests at every depth, both forms, with the never-read entries beside them",
         [] {
             std::vector<Entry> entries = never_read();
             entries.push_back({Entry::file, "packages/a.SRCINFO", good("a")});
             entries.push_back({Entry::file, "packages/x/y/z/b.SRCINFO",
                                "[\"b\",\"1\",2,\"d\",[],\"u\",[],[],[],[],[],[],[],[]]"});
             return entries;
         }(),
         [](const fs::path&) {
             Lines lines = misnamed_lines();
             lines.push_back("checked 2 manifests: 0 errors, 2 warnings");
             return lines;
         }},
        {"packages is a link to a directory",
         {{Entry::file, "real/one.SRCINFO", good("one")}, {Entry::link, "packages", "real"}},
         [](const fs::path&) { return Lines{"checked 1 manifest: 0 errors, 0 warnings"}; }},
        {"a duplicate name is only a warning",
         {{Entry::file, "packages/sub/same.SRCINFO", good("same", "1")},
          {Entry::file, "packages/sub/twin.SRCINFO", good("same", "2")}},
         [](const fs::path& repo) {
             const Lines order = listing_order(repo / "packages/sub", "packages/sub");
             return Lines{order.at(0) + ":1:10: warning: duplicate name \"same\": also in " + order.at(1) +
                              ", which pkgindex stores last: its row is published, not this one's [duplicate-name]",
                          order.at(1) + ":1:10: warning: duplicate name \"same\": also in " + order.at(0) +
                              "; pkgindex stores this one last, so its row is published [duplicate-name]",
                          "checked 2 manifests: 0 errors, 2 warnings"};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir repo;
        for (const Entry& entry : c.entries) create(repo.path(), entry);
        const auto before = snapshot(repo.path());
        const RunResult result = check(repo.path());
        EXPECT_EQ(result.status, 0);
        Lines got = split_lines(result.out);
        Lines expected = c.out(repo.path());
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(snapshot(repo.path()), before);
    }
}

// Each folder given is a repository folder; the walk runs below it and the
// paths shown start with the folder as given, so they open from where the
// user stands. Several folders are checked in one call, each on its own.
TEST(CheckDirectoryArgument, WalksThoseFoldersAndShowsPathsFromTheCaller) {
    TempDir top;
    create(top.path(), {Entry::file, "repo/packages/bad.SRCINFO", "{}"});
    create(top.path(), {Entry::file, "-repo/packages/bad.SRCINFO", "{}"});
    create(top.path(), {Entry::file, "packages/other.SRCINFO", "not here"});  // the caller's own, not checked
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {{"repo"}, {"repo/packages/bad.SRCINFO"}},
        {{"repo/"}, {"repo/packages/bad.SRCINFO"}},
        {{"./repo//"}, {"./repo//packages/bad.SRCINFO"}},
        {{(top / "repo").string()}, {(top / "repo/packages/bad.SRCINFO").string()}},
        {{"--", "-repo"}, {"-repo/packages/bad.SRCINFO"}},
        // Problems by path in byte order, whatever the order the folders are given in.
        {{"repo", "--", "-repo"}, {"-repo/packages/bad.SRCINFO", "repo/packages/bad.SRCINFO"}},
    };
    const auto before = snapshot(top.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const RunResult result = check(top.path(), c.args);
        EXPECT_EQ(result.status, 1);
        std::string out;
        for (const std::string& shown : c.shown) out += shown + ":1:2: error: missing field `name` [invalid-manifest]\n";
        out += c.shown.size() == 1 ? "checked 1 manifest: 1 error, 0 warnings\n"
                                   : "checked 2 manifests: 2 errors, 0 warnings\n";
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(snapshot(top.path()), before);
}

// Status 2, the reason on standard error (with a hint where the user is
// most likely in the wrong folder) and no report at all when a path cannot
// be checked, although the builder would take a missing packages/ for an
// empty one; even the paths that could be checked are not reported on.
TEST(CheckCannotWalk, ExitsTwoWithTheReasonAndAHint) {
    const std::string not_found = "os error 2 (NotFound): No such file or directory";
    const std::string not_dir = "os error 20 (NotADirectory): Not a directory";
    const std::string no_packages_here =
        "pkgindex-check: hint: the current folder has no packages/ folder; run pkgindex-check in the repository "
        "folder, or give that folder: pkgindex-check DIR";
    auto no_packages_in = [](const std::string& shown) {
        return "pkgindex-check: hint: \"" + shown +
               "\" has no packages/ folder; give the repository folder, the one that holds packages/: "
               "pkgindex-check DIR";
    };
    auto is_packages = [](const std::string& shown, const std::string& parent) {
        return "pkgindex-check: hint: " + shown +
               " looks like a packages/ folder itself; give the repository folder that holds it: pkgindex-check " +
               parent;
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::vector<std::string> args;
        std::vector<std::string> err;
    };
    const std::vector<Case> cases = {
        {"no packages folder", {{Entry::file, "ps4.flat", "old\n"}}, {},
         {"packages/: fatal error: cannot walk the manifest folder: " + not_found, no_packages_here}},
        {"packages is a file", {{Entry::file, "packages", good("p")}}, {},
         {"packages/: fatal error: cannot walk the manifest folder: " + not_dir}},
        {"packages is a dangling link", {{Entry::link, "packages", "gone"}}, {},
         {"packages/: fatal error: cannot walk the manifest folder: " + not_found, no_packages_here}},
        {"packages is a link to a file", {{Entry::file, "f", "x"}, {Entry::link, "packages", "f"}}, {},
         {"packages/: fatal error: cannot walk the manifest folder: " + not_dir}},
        {"run inside packages/", {{Entry::file, "games/pong.SRCINFO", good("pong")}}, {},
         {"packages/: fatal error: cannot walk the manifest folder: " + not_found,
          is_packages("the current folder", "..")}},
        {"the path given does not exist", {}, {"nope"}, {"nope: fatal error: cannot check the path: " + not_found}},
        {"the folder given has no packages", {{Entry::directory, "repo", ""}}, {"repo/"},
         {"repo/packages/: fatal error: cannot walk the manifest folder: " + not_found, no_packages_in("repo/")}},
        {"the folder given is packages/",
         {{Entry::directory, "repo/packages", ""}, {Entry::file, "ok/packages/ok.SRCINFO", good("ok")}},
         {"ok", "repo/packages/"},
         {"repo/packages/packages/: fatal error: cannot walk the manifest folder: " + not_found,
          is_packages("\"repo/packages/\"", "repo")}},
        {"the folder given holds manifests but no packages/", {{Entry::file, "repo/x/a.SRCINFO", good("a")}},
         {"repo"},
         {"repo/packages/: fatal error: cannot walk the manifest folder: " + not_found, is_packages("\"repo\"", ".")}},
        {"every path is examined", {{Entry::directory, "empty", ""}}, {"nope", "empty", "gone.SRCINFO"},
         {"nope: fatal error: cannot check the path: " + not_found,
          "gone.SRCINFO: fatal error: cannot check the path: " + not_found,
          "empty/packages/: fatal error: cannot walk the manifest folder: " + not_found, no_packages_in("empty")}},
        {"the path's name is shown safely", {}, {"no\nsuch\xff"},
         {"no\\nsuch\\xff: fatal error: cannot check the path: " + not_found}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir top;
        for (const Entry& entry : c.entries) create(top.path(), entry);
        const auto before = snapshot(top.path());
        const RunResult result = check(top.path(), c.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(split_lines(result.err), c.err);
        EXPECT_EQ(snapshot(top.path()), before);
    }
}

// Refused arguments are a one-line usage on standard error and no check:
// a repository with a broken manifest is not reported on. --help and
// --version go to standard output with status 0, whatever else is given.
TEST(CheckUsage, RefusedArgumentsPrintOneUsageLineHelpAndVersionGoToStandardOutput) {
    TempDir repo;
    create(repo.path(), {Entry::file, "packages/bad.SRCINFO", "{"});
    const std::string usage = std::string(check::kUsage);
    const std::string version = std::string("pkgindex-check ") + PKGINDEX_VERSION + "\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, check::help_text(), ""},
        {{"-h", "--format=nonsense"}, 2, "",
         "pkgindex-check: bad value \"nonsense\" for --format (one of gcc, json, github, sarif); " + usage + "\n"},
        {{"packages", "-q", "--help"}, 0, check::help_text(), ""},
        {{"--version"}, 0, version, ""},
        {{"--verbose"}, 2, "", "pkgindex-check: unknown option \"--verbose\"; " + usage + "\n"},
        {{"-"}, 2, "", "pkgindex-check: unknown option \"-\"; " + usage + "\n"},
        {{"-\x1b]0;x"}, 2, "", "pkgindex-check: unknown option \"-\\u{1b}]0;x\"; " + usage + "\n"},
        {{""}, 2, "", "pkgindex-check: a path is empty; " + usage + "\n"},
        {{"--color"}, 2, "", "pkgindex-check: --color needs a value; " + usage + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const RunResult result = check(repo.path(), c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
    // The help names every option.
    for (const char* option :
         {"--format", "--strict", "--quiet", "-q", "--color", "--summary", "--version", "--help", "-h"}) {
        EXPECT_NE(check::help_text().find(option), std::string::npos) << option;
    }
}

// The version comes from the build, and the manual pages carry the same.
TEST(CheckUsage, ManualPagesCarryTheVersionTheProgramPrints) {
    for (const char* page : {"man/pkgindex.1", "man/pkgindex-check.1"}) {
        SCOPED_TRACE(page);
        const std::vector<std::string> lines = split_lines(read_file(fs::path(PKGINDEX_SOURCE_DIR) / page));
        const auto th = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with(".TH "); });
        ASSERT_NE(th, lines.end());
        EXPECT_NE(th->find(std::string("\"pkgindex ") + PKGINDEX_VERSION + "\""), std::string::npos) << *th;
    }
}

// The checker's manual page names every rule by its code (as groff source
// writes a hyphen).
TEST(CheckUsage, ManualPageNamesEveryRule) {
    const std::string page = read_file(fs::path(PKGINDEX_SOURCE_DIR) / "man/pkgindex-check.1");
    for (const check::Rule& r : check::kRules) {
        std::string code;
        for (const char c : r.code) code += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(page.find(".BR " + code + " \" ("), std::string::npos) << r.code;
    }
}

// A reader of standard output that goes away (| head -1) ends the check at
// once and quietly: the status it would have had when the whole report had
// been written but its end, else 1 for a failing problem already found,
// else 2: a check cut short never passes. A closed standard output is
// reopened on /dev/null, so the verdict still stands.
TEST(CheckReportOutput, AReaderGoneEndsTheCheckQuietlyAndNeverPasses) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {"an error written first", {{Entry::file, "packages/bad.SRCINFO", "{"}}, {}, 1},
        {"a warning written first, not failing",
         {{Entry::file, "packages/a/x.SRCINFO", good("x")}, {Entry::file, "packages/a/y.SRCINFO", good("x")}}, {}, 2},
        {"a warning written first, failing under --strict",
         {{Entry::file, "packages/a/x.SRCINFO", good("x")}, {Entry::file, "packages/a/y.SRCINFO", good("x")}},
         {"--strict"}, 1},
        {"only the summary", {{Entry::file, "packages/ok.SRCINFO", good("ok")}}, {}, 0},
        {"a document with an error", {{Entry::file, "packages/bad.SRCINFO", "{"}}, {"--format=json"}, 1},
        {"a clean document", {{Entry::file, "packages/ok.SRCINFO", good("ok")}}, {"--format=sarif"}, 0},
        {"a document with a warning", {{Entry::file, "packages/w.srcinfo", "x"}}, {"--format=json"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir repo;
        for (const Entry& entry : c.entries) create(repo.path(), entry);
        RunOptions gone;
        gone.binary = kCheckBin;
        gone.args = c.args;
        gone.stdout_reader_gone = true;
        const RunResult result = run_pkgindex(repo.path(), gone);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, "");
    }

    TempDir repo;
    create(repo.path(), {Entry::file, "packages/bad.SRCINFO", "{"});
    create(repo.path(), {Entry::file, "packages/good.SRCINFO", good("g")});
    RunOptions closed;
    closed.binary = kCheckBin;
    closed.close_stdout = true;
    const RunResult no_stdout = run_pkgindex(repo.path(), closed);
    EXPECT_EQ(no_stdout.status, 1);
    EXPECT_EQ(no_stdout.err, "");
}

// A manifest with list fields of choice; `name_json` as in good().
std::string with_lists(const std::string& name_json, const std::string& depends_json) {
    return testing::valid_manifest(name_json, "1", depends_json);
}

// One problem the checker must report, and how each format shows it.
struct Expected {
    std::string shown;  // the path as the gcc, json and github formats show it
    std::string uri;    // as SARIF's artifact location
    std::uint64_t line = 0;
    std::uint64_t column = 0;  // as shown: from 1
    check::RuleId rule;
    std::string message;
    std::optional<std::string> description;
    // The note after the problem, at the problem's own position (the
    // fixture's lines are ASCII, so every format counts the same column).
    std::optional<std::string> note = std::nullopt;

    const check::Rule& r() const { return check::rule(rule); }
    std::string severity() const { return r().severity == check::Severity::kError ? "error" : "warning"; }
    std::string position() const { return line == 0 ? "" : ":" + std::to_string(line) + ":" + std::to_string(column); }

    std::string gcc() const {
        return shown + position() + ": " + severity() + ": " + message + " [" + std::string(r().code) + "]";
    }
    std::string gcc_note() const { return shown + position() + ": note: " + note.value_or(""); }
    std::string github() const {
        std::string out = "::" + severity() + " file=" + check::github_property(shown);
        if (line != 0) out += ",line=" + std::to_string(line) + ",col=" + std::to_string(column);
        return out + ",title=pkgindex-check%3A " + std::string(r().code) +
               "::" + check::github_message(note ? message + "\nnote: " + *note : message);
    }
    std::string json() const {
        const std::string no = "null";
        return "  {\"path\": " + check::json_string(shown) +
               ", \"line\": " + (line ? std::to_string(line) : no) +
               ", \"column\": " + (line ? std::to_string(column) : no) + ", \"severity\": \"" + severity() +
               "\", \"code\": \"" + std::string(r().code) + "\", \"message\": " + check::json_string(message) +
               ", \"description\": " + (description ? check::json_string(*description) : no) + ", \"note\": " +
               (note ? "{\"message\": " + check::json_string(*note) + ", \"line\": " + std::to_string(line) +
                           ", \"column\": " + std::to_string(column) + "}"
                     : no) +
               "}";
    }
    std::string sarif() const {
        return "  {\"ruleId\": \"" + std::string(r().code) +
               "\", \"ruleIndex\": " + std::to_string(static_cast<int>(rule)) + ", \"level\": \"" + severity() +
               "\", \"message\": {\"text\": " + check::json_string(note ? message + "\nnote: " + *note : message) +
               "}, \"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": " +
               check::json_string(uri) + "}, \"region\": " + region() + "}}]" +
               (note ? ", \"relatedLocations\": [{\"id\": 1, \"physicalLocation\": {\"artifactLocation\": {\"uri\": " +
                           check::json_string(uri) + "}, \"region\": " + region() + "}, \"message\": {\"text\": " +
                           check::json_string(*note) + "}}]"
                     : "") +
               "}";
    }
    std::string region() const {
        return "{\"startLine\": " + (line ? std::to_string(line) : "1") +
               (line ? ", \"startColumn\": " + std::to_string(column) : "") + "}";
    }
};

// The lines of a document's list (problems or results) between `open` and
// its closing line, each without the comma that separates it; and whether
// the list was closed where expected: on the document's last line, unless
// `last` is false.
std::vector<std::string> list_lines(const std::vector<std::string>& lines, const std::string& open,
                                    const std::string& close, bool last = true) {
    std::vector<std::string> items;
    const auto start = std::find(lines.begin(), lines.end(), open);
    EXPECT_NE(start, lines.end()) << open;
    if (start == lines.end()) return items;
    for (auto it = start + 1; it != lines.end(); ++it) {
        if (*it == close) {
            if (last) {
                EXPECT_EQ(it + 1, lines.end()) << "the document goes on after " << close;
            }
            return items;
        }
        std::string item = *it;
        if (item.ends_with(',')) item.pop_back();
        items.push_back(std::move(item));
    }
    ADD_FAILURE() << "no " << close;
    return items;
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string sha512_of(const std::string& bytes, const fs::path& scratch) {
    write_file(scratch, bytes);
    return testing::sha512_hex_of_file(scratch);
}

// The findings of the checks in check/lint.h, as the checker must show
// them: their texts are lint's own (tests/check/lint_test.cpp holds them).
// The findings of the manifest `text`, each at the place `places` gives
// for it in turn (line, column as shown).
using Places = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

void add_package_findings(std::vector<Expected>& expected, const std::string& shown, const std::string& uri,
                          const std::string& text, const Places& places) {
    auto package = parse_manifest(text);
    ASSERT_TRUE(package) << shown;
    const std::vector<check::Finding> findings = check::lint_package(*package);
    ASSERT_EQ(findings.size(), places.size()) << shown;
    for (std::size_t i = 0; i < findings.size(); ++i) {
        expected.push_back(
            {shown, uri, places[i].first, places[i].second, findings[i].rule, findings[i].message, std::nullopt});
    }
}

void add_index_findings(std::vector<Expected>& expected, const fs::path& dir, const std::string& shown_dir,
                        const check::StoredRowCheck& is_named) {
    const auto findings = check::lint_stored_index((dir / "ps4.db").c_str(), is_named);
    for (const check::Finding& f : findings) {
        const std::string shown = shown_dir + "/ps4.db";
        expected.push_back({shown, shown, 0, 0, f.rule, f.message, std::nullopt});
    }
}

// The fixture: one repository holding every kind of error and warning,
// "repo", beside "old", a repository whose ps4.db a real pkgindex run left
// before a manifest was removed (stale rows are only told where every
// manifest could be read, so they need a folder of their own). Checked in
// one call, in every format.
class CheckFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto add = [&](const std::string& path, const std::string& text) {
            create(top_.path(), {Entry::file, path, text});
        };
        add("repo/packages/ok.SRCINFO", good("ok"));
        add("repo/packages/syntax.SRCINFO", "{\"name\": \"s\",\n  \"version\": ]\n");
        add("repo/packages/empty.SRCINFO", "");
        add("repo/packages/type.SRCINFO", "{\"name\": \"t\", \"version\": \"1\", \"upstream\": \"5\"}");
        create(top_.path(), {Entry::directory, "repo/packages/dir.SRCINFO", ""});
        add("repo/packages/latin1.SRCINFO", "{\"name\": \"caf\xe9\"}");
        add("repo/packages/caf\xe9.SRCINFO", good("cafe"));
        add("repo/packages/100%, a:b.SRCINFO", good("odd path"));
        add("repo/packages/tools/hello.srcinfo", good("hello"));
        // Each with the place of each of its findings: the value's opening
        // quote, or the item's.
        lint_texts_ = {
            {"repo/packages/lint/control.SRCINFO", good("two\\nlines\\u001b[31m"), {{1, 10}}},
            {"repo/packages/lint/unnamed.SRCINFO", good(""), {{1, 10}}},
            {"repo/packages/lint/lists.SRCINFO", with_lists("lists", "[\"a,b\", \"\"]"), {{2, 29}, {2, 36}}},
        };
        for (const auto& [path, text, places] : lint_texts_) add(path, text);
        add("repo/packages/dups/one.SRCINFO", good("twin", "1"));
        add("repo/packages/dups/two.SRCINFO", good("twin", "2"));
        // One name as NFC and as NFD: look-alikes, each naming the other.
        add("repo/packages/alike/nfc.SRCINFO", good("caf\u00e9"));
        add("repo/packages/alike/nfd.SRCINFO", good("cafe\u0301"));
        // Not a database: pkgindex stops at it.
        add("repo/ps4.db", "not a database\n");

        add("old/packages/kept.SRCINFO", good("kept"));
        add("old/packages/gone.SRCINFO", good("gone"));
        ASSERT_EQ(run_pkgindex(top_ / "old").status, 0);
        fs::remove(top_ / "old/packages/gone.SRCINFO");
        fs::remove(top_ / "old/ps4.flat");
        // A digest of something else: the next run writes ps4.hash afresh,
        // so it is no finding.
        add("old/ps4.hash", sha512_of("another database", top_ / "scratch") + "\n");
        fs::remove(top_ / "scratch");

        // "bare": its one manifest is a draft the walk passes over, its
        // ps4.db a database whose packages table has no name to read (no
        // package is stored, so pkgindex never compiles its insert against
        // it), and its ps4.hash a link, which pkgindex refuses to write.
        add("bare/packages/.drafts/wip.SRCINFO", good("wip"));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((top_ / "bare/ps4.db").c_str(), &db), SQLITE_OK);
        const int made = sqlite3_exec(db, "CREATE TABLE packages (other TEXT)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ASSERT_EQ(made, SQLITE_OK);
        create(top_.path(), {Entry::link, "bare/ps4.hash", "gone.hash"});
    }

    std::vector<Expected> expected() {
        using check::RuleId;
        std::vector<Expected> rows = {
            {"repo/packages/syntax.SRCINFO", "repo/packages/syntax.SRCINFO", 2, 14, RuleId::kInvalidManifest,
             "expected value", "Error(\"expected value\", line: 2, column: 14)"},
            // Column 0 is shown as 1; the builder's own text keeps it.
            {"repo/packages/empty.SRCINFO", "repo/packages/empty.SRCINFO", 1, 1, RuleId::kInvalidManifest,
             "EOF while parsing a value", "Error(\"EOF while parsing a value\", line: 1, column: 0)",
             "the file is empty; a manifest is one JSON object with the fourteen fields of a package"},
            {"repo/packages/type.SRCINFO", "repo/packages/type.SRCINFO", 1, 45, RuleId::kInvalidManifest,
             "invalid type: string \"5\", expected i32",
             "Error(\"invalid type: string \\\"5\\\", expected i32\", line: 1, column: 45)",
             "upstream is a whole number from -2147483648 to 2147483647, such as \"upstream\": 1; write it without "
             "quotes"},
            {"repo/packages/dir.SRCINFO", "repo/packages/dir.SRCINFO", 0, 0, RuleId::kUnreadableManifest,
             "os error 21 (IsADirectory): Is a directory", std::nullopt},
            // Placed at its first byte that is not UTF-8.
            {"repo/packages/latin1.SRCINFO", "repo/packages/latin1.SRCINFO", 1, 14, RuleId::kManifestNotUtf8,
             "invalid data: the file's contents are not valid UTF-8", std::nullopt,
             "the first byte that is not UTF-8 is here (byte 0xe9): save the file as UTF-8, not Latin-1 or another "
             "older encoding"},
            {"repo/packages/caf\\xe9.SRCINFO", "repo/packages/caf%E9.SRCINFO", 0, 0, RuleId::kNameNotUtf8,
             "the name is not valid UTF-8", std::nullopt},
            {"repo/packages/tools/hello.srcinfo", "repo/packages/tools/hello.srcinfo", 0, 0,
             RuleId::kMisnamedManifest,
             "pkgindex passes this file over: its name does not end in \".SRCINFO\" exactly; rename it if it is a "
             "manifest",
             std::nullopt},
        };
        const std::vector<std::string> dups = listing_order(top_ / "repo/packages/dups", "repo/packages/dups");
        EXPECT_EQ(dups.size(), 2u);
        // Both, each on its name, each naming the other; the later in walk
        // order is the one stored last.
        rows.push_back({dups.at(0), dups.at(0), 1, 10, RuleId::kDuplicateName,
                        "duplicate name \"twin\": also in " + dups.at(1) +
                            ", which pkgindex stores last: its row is published, not this one's",
                        std::nullopt});
        rows.push_back({dups.at(1), dups.at(1), 1, 10, RuleId::kDuplicateName,
                        "duplicate name \"twin\": also in " + dups.at(0) +
                            "; pkgindex stores this one last, so its row is published",
                        std::nullopt});
        for (const auto& [path, text, places] : lint_texts_) add_package_findings(rows, path, path, text, places);
        const std::string alike = ": they differ only by Unicode normalisation or invisible characters; rename one of "
                                  "the two so that they differ visibly";
        const std::string composed = "the same characters composed differently (one in NFC, the other in NFD or with "
                                     "its accents in another order): editors and the catalogue show them alike, the "
                                     "index stores two texts";
        rows.push_back({"repo/packages/alike/nfc.SRCINFO", "repo/packages/alike/nfc.SRCINFO", 1, 10,
                        RuleId::kLookAlike,
                        R"(name "caf\u{e9}" looks the same as "cafe\u{301}", the name in repo/packages/alike/nfd.SRCINFO)" +
                            alike,
                        std::nullopt, composed});
        rows.push_back({"repo/packages/alike/nfd.SRCINFO", "repo/packages/alike/nfd.SRCINFO", 1, 10,
                        RuleId::kLookAlike,
                        R"(name "cafe\u{301}" looks the same as "caf\u{e9}", the name in repo/packages/alike/nfc.SRCINFO)" +
                            alike,
                        std::nullopt, composed});
        rows.push_back({"repo/ps4.db", "repo/ps4.db", 0, 0, RuleId::kOutputRefused,
                        "Failed to insert table into database! Aborting...: SqliteFailure(class: NotADatabase, code: "
                        "26, message: \"file is not a database\")",
                        std::nullopt});
        add_index_findings(rows, top_ / "old", "old", [](std::string_view name, const RowValues&) { return name == "kept"; });
        rows.push_back({"bare/packages/", "bare/packages/", 0, 0, RuleId::kNoManifests,
                        "no manifest found below packages/: pkgindex would store no package and write an empty "
                        "ps4.flat",
                        std::nullopt});
        rows.push_back({"bare/ps4.hash", "bare/ps4.hash", 0, 0, RuleId::kUnsafeOutput,
                        "ps4.hash is a symbolic link to \"gone.hash\": pkgindex does not write through links and "
                        "fails; remove it and let pkgindex create the file",
                        std::nullopt});
        add_index_findings(rows, top_ / "bare", "bare", [](std::string_view, const RowValues&) { return false; });
        return rows;
    }

    RunResult run(const std::string& format) {
        return check(top_.path(), {"--format=" + format, "repo", "old", "bare"});
    }

    // The counts line of the summary, for the rows given.
    static std::string summary(const std::vector<Expected>& rows) {
        std::size_t errors = 0;
        for (const Expected& row : rows) errors += row.r().severity == check::Severity::kError;
        // ok, syntax, empty, type, dir, latin1, caf\xe9, the odd path, three
        // lint manifests, two twins and two look-alikes; kept.
        return "checked 16 manifests: " + std::to_string(errors) + " errors, " +
               std::to_string(rows.size() - errors) + " warnings";
    }

    TempDir top_;
    std::vector<std::tuple<std::string, std::string, Places>> lint_texts_;
};

TEST_F(CheckFixture, EveryRuleIsFoundInTheFixture) {
    std::set<check::RuleId> rules;
    for (const Expected& row : expected()) rules.insert(row.rule);
    for (const check::Rule& r : check::kRules) {
        // The warnings of trees from strangers have their own table, in
        // every format: tests/e2e/untrusted_tree_test.cpp.
        if (r.id == check::RuleId::kLinkOutsideRepository || r.id == check::RuleId::kUnreadableEntry) {
            continue;
        }
        if (r.id == check::RuleId::kDatabaseUnreadable || r.id == check::RuleId::kStalePackage ||
            rules.contains(r.id)) {
            continue;
        }
        ADD_FAILURE() << "no problem of rule " << r.code;
    }
    // The stored-index rules come from lint_stored_index itself: here they
    // must be what the fixture was built to hold.
    EXPECT_TRUE(rules.contains(check::RuleId::kDatabaseUnreadable));
    EXPECT_TRUE(rules.contains(check::RuleId::kStalePackage));
}

TEST_F(CheckFixture, GccAndGithubStreamEveryProblemAndASummary) {
    const auto before = snapshot(top_.path());
    const std::vector<Expected> rows = expected();
    for (const char* format : {"gcc", "github"}) {
        SCOPED_TRACE(format);
        const RunResult result = run(format);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "");
        std::vector<std::string> got = split_lines(result.out);
        ASSERT_GE(got.size(), 2u);
        // The summary, then one line for the one ps4.db that could be read.
        EXPECT_EQ(got.back(), "compared with old/ps4.db: 0 added, 0 changed, 1 unchanged, 1 stale");
        got.pop_back();
        EXPECT_EQ(got.back(), summary(rows));
        got.pop_back();
        std::vector<std::string> want;
        for (const Expected& row : rows) {
            want.push_back(std::string(format) == "gcc" ? row.gcc() : row.github());
            if (std::string(format) == "gcc" && row.note) want.push_back(row.gcc_note());
        }
        EXPECT_EQ(sorted(got), sorted(want));
    }
    EXPECT_EQ(snapshot(top_.path()), before);
}

TEST_F(CheckFixture, JsonIsOneDocumentWithOneProblemPerLine) {
    const std::vector<Expected> rows = expected();
    const RunResult result = run("json");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> lines = split_lines(result.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "{\"format\": 2, \"tool\": \"pkgindex-check\", \"version\": \"" PKGINDEX_VERSION "\",");
    const std::string counts = summary(rows);  // "checked M manifests: E errors, W warnings"
    std::size_t manifests = 0, errors = 0, warnings = 0;
    ASSERT_EQ(std::sscanf(counts.c_str(), "checked %zu manifests: %zu errors, %zu warnings", &manifests, &errors,
                         &warnings),
              3);
    EXPECT_EQ(lines[1], " \"counts\": {\"manifests\": " + std::to_string(manifests) + ", \"errors\": " +
                            std::to_string(errors) + ", \"warnings\": " + std::to_string(warnings) +
                            ", \"stale_unchecked\": 0},");
    EXPECT_EQ(lines[2], " \"fatal\": [],");  // the check was made
    std::vector<std::string> want;
    for (const Expected& row : rows) want.push_back(row.json());
    EXPECT_EQ(sorted(list_lines(lines, " \"problems\": [", " ],", false)), sorted(want));
    // The one ps4.db that could be read is compared: its stale row is
    // counted and listed there, and among the problems.
    const std::vector<std::string> changes = {
        "  {\"path\": \"old/ps4.db\", \"complete\": true, \"incomplete\": []",
        "   \"counts\": {\"added\": 0, \"changed\": 0, \"unchanged\": 1, \"stale\": 1}",
        "   \"added\": []",
        "   \"changed\": []",
        "   \"stale\": [",
        "    {\"name\": \"gone\", \"version\": \"1.0\"}",
        "   ]}",
    };
    EXPECT_EQ(list_lines(lines, " \"changes\": {\"databases\": [", " ]}}"), changes);
}

TEST_F(CheckFixture, SarifHoldsEveryRuleAndOneResultPerProblem) {
    const std::vector<Expected> rows = expected();
    const RunResult result = run("sarif");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> lines = split_lines(result.out);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "{\"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",");
    EXPECT_EQ(lines[1], " \"version\": \"2.1.0\",");
    EXPECT_TRUE(lines[2].starts_with(" \"runs\": [{\"tool\": {\"driver\": {\"name\": \"pkgindex-check\", "
                                     "\"version\": \"" PKGINDEX_VERSION "\", \"informationUri\": \"https://"))
        << lines[2];
    // One rule per code, in the order ruleIndex counts.
    ASSERT_GT(lines.size(), 2 + check::kRules.size());
    for (std::size_t i = 0; i < check::kRules.size(); ++i) {
        const check::Rule& r = check::kRules[i];
        const std::string& line = lines[3 + i];
        SCOPED_TRACE(r.code);
        EXPECT_TRUE(line.starts_with("  {\"id\": \"" + std::string(r.code) + "\", \"shortDescription\": {\"text\": " +
                                     check::json_string(r.summary) + "}"))
            << line;
        EXPECT_NE(line.find("\"help\": {\"text\": " + check::json_string(r.help) + "}"), std::string::npos) << line;
        EXPECT_NE(line.find(std::string("\"defaultConfiguration\": {\"level\": \"") +
                            (r.severity == check::Severity::kError ? "error" : "warning") + "\"}"),
                  std::string::npos)
            << line;
    }
    EXPECT_EQ(lines[3 + check::kRules.size()], " ]}},");
    // The check was made; columns count UTF-16 code units, and say so.
    EXPECT_EQ(lines[4 + check::kRules.size()],
              " \"invocations\": [{\"executionSuccessful\": true}], \"columnKind\": \"utf16CodeUnits\",");
    std::vector<std::string> want;
    for (const Expected& row : rows) want.push_back(row.sarif());
    EXPECT_EQ(sorted(list_lines(lines, " \"results\": [", " ]}]}")), sorted(want));
}

TEST_F(CheckFixture, StrictAndQuietChangeOnlyTheVerdictAndTheSummary) {
    const RunResult plain = run("gcc");
    const RunResult quiet = check(top_.path(), {"-q", "--strict", "repo", "old", "bare"});
    EXPECT_EQ(quiet.status, 1);
    std::vector<std::string> lines = split_lines(plain.out);
    lines.pop_back();  // the change line of old/ps4.db
    lines.pop_back();  // the summary
    EXPECT_EQ(sorted(split_lines(quiet.out)), sorted(lines));
}

// --strict turns warnings into a failing check, in every format; without
// it a repository with warnings alone passes.
TEST(CheckStrict, WarningsFailTheCheckOnlyWhenStrict) {
    TempDir repo;
    create(repo.path(), {Entry::file, "packages/a/x.SRCINFO", good("same")});
    create(repo.path(), {Entry::file, "packages/a/y.SRCINFO", good("same")});
    create(repo.path(), {Entry::file, "packages/notes.SRCINFO.bak", "old"});
    for (const char* format : {"gcc", "json", "github", "sarif"}) {
        SCOPED_TRACE(format);
        const std::string option = std::string("--format=") + format;
        EXPECT_EQ(check(repo.path(), {option}).status, 0);
        EXPECT_EQ(check(repo.path(), {option, "--strict"}).status, 1);
        EXPECT_EQ(check(repo.path(), {"--strict", "-q", option}).status, 1);
    }
    const RunResult strict = check(repo.path(), {"--strict"});
    EXPECT_EQ(split_lines(strict.out).back(), "checked 2 manifests: 0 errors, 3 warnings, which fail the check under --strict");
    EXPECT_EQ(split_lines(check(repo.path(), {}).out).back(), "checked 2 manifests: 0 errors, 3 warnings");
}

// Files given are manifests checked alone, as a pre-commit hook passes
// them: with the name warnings the walk would give (a misnamed file is
// named, not read), one table of names for all of them, and no
// stored-index checks.
TEST(CheckFileArguments, ChecksEachFileAloneAndTheirNamesTogether) {
    TempDir top;
    create(top.path(), {Entry::file, "packages/games/pong.SRCINFO", good("pong")});
    create(top.path(), {Entry::file, "packages/games/pong2.SRCINFO", good("pong")});
    create(top.path(), {Entry::file, "packages/bad.SRCINFO", "{\"name\": \"b\"}"});
    create(top.path(), {Entry::file, "packages/hello.srcinfo", "{"});
    create(top.path(), {Entry::file, "packages/caf\xe9.SRCINFO", good("cafe")});
    create(top.path(), {Entry::link, "packages/link.SRCINFO", "games/pong.SRCINFO"});
    create(top.path(), {Entry::file, "ps4.db", "not a database"});  // not looked at for files
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> out;
    };
    const std::vector<Case> cases = {
        {{"packages/games/pong.SRCINFO"}, 0, {"checked 1 manifest: 0 errors, 0 warnings"}},
        {{"packages/link.SRCINFO"}, 0, {"checked 1 manifest: 0 errors, 0 warnings"}},
        {{"packages/games/pong.SRCINFO", "packages/games/pong2.SRCINFO"},
         0,
         {"packages/games/pong.SRCINFO:1:10: warning: duplicate name \"pong\": also in packages/games/pong2.SRCINFO, "
          "which pkgindex stores last: its row is published, not this one's [duplicate-name]",
          "packages/games/pong2.SRCINFO:1:10: warning: duplicate name \"pong\": also in packages/games/pong.SRCINFO; "
          "pkgindex stores this one last, so its row is published [duplicate-name]",
          "checked 2 manifests: 0 errors, 2 warnings"}},
        // In the order given: the last file given is the one stored last;
        // the report lists them by path all the same.
        {{"packages/games/pong2.SRCINFO", "packages/bad.SRCINFO", "packages/games/pong.SRCINFO"},
         1,
         {"packages/bad.SRCINFO:1:13: error: missing field `version` [invalid-manifest]",
          "packages/games/pong.SRCINFO:1:10: warning: duplicate name \"pong\": also in packages/games/pong2.SRCINFO; "
          "pkgindex stores this one last, so its row is published [duplicate-name]",
          "packages/games/pong2.SRCINFO:1:10: warning: duplicate name \"pong\": also in packages/games/pong.SRCINFO, "
          "which pkgindex stores last: its row is published, not this one's [duplicate-name]",
          "checked 3 manifests: 1 error, 2 warnings"}},
        // pkgindex never reads the misnamed file: it is named, not parsed.
        {{"packages/bad.SRCINFO", "packages/hello.srcinfo"},
         1,
         {"packages/bad.SRCINFO:1:13: error: missing field `version` [invalid-manifest]",
          "packages/hello.srcinfo: warning: pkgindex passes this file over: its name does not end in \".SRCINFO\" "
          "exactly; rename it if it is a manifest [misnamed-manifest]",
          "checked 1 manifest: 1 error, 1 warning"}},
        {{"packages/caf\xe9.SRCINFO"},
         1,
         {"packages/caf\\xe9.SRCINFO: error: the name is not valid UTF-8 [name-not-utf8]",
          "checked 1 manifest: 1 error, 0 warnings"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const RunResult result = check(top.path(), c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(split_lines(result.out), c.out);
        EXPECT_EQ(result.err, "");
    }
}

// The stored-index warnings on what a real pkgindex run left: a package
// whose manifest was removed since; a stale row is not claimed while a
// manifest cannot be read (it may name that package), and ps4.hash, which
// the run writes afresh, is never a finding. ps4.db is never changed.
TEST(CheckStoredIndex, TellsStaleRowsOfARealRunAndNotItsDigest) {
    TempDir repo;
    create(repo.path(), {Entry::file, "packages/kept.SRCINFO", good("kept")});
    create(repo.path(), {Entry::file, "packages/gone.SRCINFO", good("gone")});
    ASSERT_EQ(run_pkgindex(repo.path()).status, 0);
    const std::string db = read_file(repo / "ps4.db");

    const RunResult fresh = check(repo.path());
    EXPECT_EQ(fresh.status, 0);
    EXPECT_EQ(split_lines(fresh.out), (std::vector<std::string>{"checked 2 manifests: 0 errors, 0 warnings",
                                                                "compared with ps4.db: 0 added, 0 changed, 2 "
                                                                "unchanged, 0 stale"}));

    fs::remove(repo / "packages/gone.SRCINFO");
    const RunResult stale = check(repo.path(), {"--format=json"});
    EXPECT_EQ(stale.status, 0);
    std::vector<std::string> problems = list_lines(split_lines(stale.out), " \"problems\": [", " ],", false);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_TRUE(problems[0].starts_with(
        "  {\"path\": \"ps4.db\", \"line\": null, \"column\": null, \"severity\": \"warning\", \"code\": "
        "\"stale-package\", \"message\": "))
        << problems[0];
    EXPECT_NE(problems[0].find("gone"), std::string::npos) << problems[0];
    EXPECT_EQ(check(repo.path(), {"--strict"}).status, 1);

    // A manifest that cannot be read hides the stale row; a digest of
    // something else is no finding either, as the run writes ps4.hash
    // afresh.
    create(repo.path(), {Entry::file, "packages/broken.SRCINFO", "{"});
    write_file(repo / "ps4.hash", std::string(128, '0') + "\n");
    const RunResult hidden = check(repo.path());
    EXPECT_EQ(hidden.status, 1);
    std::vector<std::string> lines = split_lines(hidden.out);
    ASSERT_EQ(lines.size(), 3u) << hidden.out;
    EXPECT_EQ(lines.back(),
              "compared with ps4.db: 0 added, 0 changed, 1 unchanged, 0 stale (incomplete: 1 manifest could not be "
              "read, so the packages it gives are unknown: no stored row is called stale, and any may change)");
    lines.pop_back();
    EXPECT_EQ(lines.back(), "checked 2 manifests: 1 error, 0 warnings; stale packages not checked: a manifest failed");
    lines.pop_back();
    EXPECT_EQ(lines[0], "packages/broken.SRCINFO:1:1: error: EOF while parsing an object [invalid-manifest]");

    EXPECT_EQ(read_file(repo / "ps4.db"), db);
}

// Colour as compilers use it (bold location, bold red "error:", bold
// magenta "warning:"), in the gcc format only: always with
// --color=always; under auto, only on a terminal and when NO_COLOR is
// unset or empty.
TEST(CheckColor, ColoursOnATerminalOrWhenAskedAndNeverWithNoColor) {
    TempDir repo;
    create(repo.path(), {Entry::file, "packages/bad.SRCINFO", "{"});
    create(repo.path(), {Entry::file, "packages/old.srcinfo", "x"});
    const std::string bold_error =
        "\x1b[1mpackages/bad.SRCINFO:1:1:\x1b[0m \x1b[1;31merror:\x1b[0m EOF while parsing an object "
        "[invalid-manifest]";
    const std::string bold_warning = "\x1b[1mpackages/old.srcinfo:\x1b[0m \x1b[1;35mwarning:\x1b[0m pkgindex passes";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        bool terminal;
        bool colour;
    };
    const std::vector<Case> cases = {
        {"always, to a pipe", {"--color=always"}, {}, false, true},
        {"always beats NO_COLOR", {"--color", "always"}, {"NO_COLOR=1"}, false, true},
        {"auto, to a pipe", {}, {}, false, false},
        {"auto, on a terminal", {}, {}, true, true},
        {"auto, on a terminal with NO_COLOR", {"--color=auto"}, {"NO_COLOR=1"}, true, false},
        {"auto, on a terminal with NO_COLOR empty", {}, {"NO_COLOR="}, true, true},
        {"never, on a terminal", {"--color=never"}, {}, true, false},
        {"only the gcc format", {"--color=always", "--format=github"}, {}, false, false},
        {"auto, on a dumb terminal", {}, {"TERM=dumb"}, true, false},
        {"always, on a dumb terminal", {"--color=always"}, {"TERM=dumb"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> env = c.env;
        if (std::find_if(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("NO_COLOR"); }) ==
            env.end()) {
            env.push_back("NO_COLOR=");  // whatever the environment of the test run
        }
        if (std::find_if(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("TERM="); }) ==
            env.end()) {
            env.push_back("TERM=xterm");
        }
        const std::string out = c.terminal ? run_on_terminal(repo.path(), c.args, env) : [&] {
            RunOptions options;
            options.binary = kCheckBin;
            options.args = c.args;
            options.extra_env = env;
            return run_pkgindex(repo.path(), options).out;
        }();
        EXPECT_EQ(out.find(bold_error) != std::string::npos, c.colour) << out;
        EXPECT_EQ(out.find(bold_warning) != std::string::npos, c.colour) << out;
        EXPECT_EQ(out.find('\x1b') != std::string::npos, c.colour) << out;
    }
}

// Enough problems that the checker writes them out in sorted runs and
// merges them (past its 2 MiB of held problems), in a tree listed in no
// particular order: every format and the summary come out byte for byte
// as when the problems are all held in memory (no temporary file can be
// made where TMPDIR is a file), and the gcc lines are by path, line and
// column.
TEST(CheckManyProblems, RunsMergedFromATemporaryFileGiveTheOrderHeldInMemoryGives) {
    TempDir repo;
    constexpr int kManifests = 4000;
    for (int i = kManifests - 1; i >= 0; --i) {
        // Folders and names in an order unlike the sorted one; every tenth
        // manifest broken (an error with a note), every seventh a name given
        // before (a duplicate on both files).
        const std::string dir = "packages/" + std::to_string((i * 7919) % 97) + "/";
        const std::string name = i % 7 == 0 && i > 0 ? "p" + std::to_string(i - 1) : "p" + std::to_string(i);
        std::string text = testing::valid_manifest(name, "1.0", R"(["x,y", "", "p,q", ""])");
        if (i % 10 == 0) text = R"({"name": "b)" + std::to_string(i) + R"(", "version": 1})";
        write_file(repo / (dir + std::to_string((i * 31) % kManifests) + ".SRCINFO"), text);
    }
    write_file(repo / "not-a-folder", "TMPDIR where a folder is expected");
    for (const char* format : {"gcc", "json", "github", "sarif"}) {
        SCOPED_TRACE(format);
        std::map<std::string, std::string> outputs;  // by TMPDIR
        std::map<std::string, std::string> summaries;
        for (const std::string& tmpdir : {fs::temp_directory_path().string(), (repo / "not-a-folder").string()}) {
            const fs::path summary = repo / "summary.md";
            fs::remove(summary);
            RunOptions options;
            options.binary = kCheckBin;
            options.args = {std::string("--format=") + format, "--summary=" + summary.string()};
            options.extra_env = {"TMPDIR=" + tmpdir};
            const RunResult result = run_pkgindex(repo.path(), options);
            EXPECT_EQ(result.status, 1) << result.err;
            EXPECT_EQ(result.err, "");
            outputs[tmpdir] = result.out;
            summaries[tmpdir] = read_file(summary);
        }
        ASSERT_EQ(outputs.size(), 2U);
        EXPECT_TRUE(outputs.begin()->second == outputs.rbegin()->second);
        EXPECT_TRUE(summaries.begin()->second == summaries.rbegin()->second);
        if (std::string(format) != "gcc") continue;
        // path:line:column: for every problem line, in order.
        std::vector<std::tuple<std::string, long, long>> places;
        for (const std::string& line : split_lines(outputs.begin()->second)) {
            if (!line.starts_with("packages/") || line.find(": note: ") != std::string::npos) continue;
            const std::size_t end = line.find(".SRCINFO") + 8;
            long at_line = 0;
            long at_column = 0;
            std::sscanf(line.c_str() + end, ":%ld:%ld", &at_line, &at_column);
            places.emplace_back(line.substr(0, end), at_line, at_column);
        }
        EXPECT_GT(places.size(), 3U * kManifests);
        EXPECT_TRUE(std::ranges::is_sorted(places));
    }
}

}  // namespace
}  // namespace pkgindex
