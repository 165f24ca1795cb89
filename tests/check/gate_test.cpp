// `pkgindex-check --strict && pkgindex` is the gate a repository is built
// behind, so the checker's verdict must be the builder's: on every tree
// below, the real pkgindex runs in a copy and the real pkgindex-check in the
// original, and the checker reports an error exactly when the builder ends
// with status 101, and warnings only where the builder succeeds. Each
// tree's findings are pinned by rule code, and the checker must leave the
// tree exactly as it was: no journal, log or shared-memory file beside a
// ps4.db it read.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "check/rules.h"
#include "common/test_support.h"

namespace pkgindex {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::RunOptions;
using testing::RunResult;
using testing::split_lines;
using testing::TempDir;
using testing::write_file;

constexpr const char* kCheckBin = PKGINDEX_CHECK_BIN;

std::string manifest(const std::string& name) { return testing::valid_manifest(name); }

// Runs `statements` on the database at `db`, creating it.
void sql(const fs::path& db, const std::string& statements) {
    sqlite3* handle = nullptr;
    const int opened = sqlite3_open(db.c_str(), &handle);
    char* message = nullptr;
    const int rc = opened == SQLITE_OK ? sqlite3_exec(handle, statements.c_str(), nullptr, nullptr, &message) : opened;
    const std::string why = message != nullptr ? message : sqlite3_errmsg(handle);
    sqlite3_free(message);
    sqlite3_close(handle);
    if (rc != SQLITE_OK) throw std::runtime_error(statements + ": " + why);
}

// A real pkgindex run's ps4.db, ps4.flat and ps4.hash for the manifests.
void previous_run(const fs::path& repo) {
    if (testing::run_pkgindex(repo).status != 0) throw std::runtime_error("the previous run failed");
}

// What a run killed inside its transaction leaves: ps4.db with a hot
// journal beside it. Copies taken mid-transaction hold no lock, and with
// syncs off the journal is complete at once.
void hot_journal(const fs::path& repo) {
    previous_run(repo);
    TempDir live;
    fs::copy_file(repo / "ps4.db", live / "ps4.db");
    sqlite3* writer = nullptr;
    sqlite3_open((live / "ps4.db").c_str(), &writer);
    const int rc = sqlite3_exec(writer, "PRAGMA synchronous = OFF; BEGIN; UPDATE packages SET version = '2.0';",
                                nullptr, nullptr, nullptr);
    const bool hot = rc == SQLITE_OK && fs::exists(live / "ps4.db-journal");
    if (hot) {
        fs::copy_file(live / "ps4.db", repo / "ps4.db", fs::copy_options::overwrite_existing);
        fs::copy_file(live / "ps4.db-journal", repo / "ps4.db-journal");
    }
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    if (!hot) throw std::runtime_error("no hot journal");
}

// Every object below `root`: a file by its bytes, a link by its target, a
// folder by its kind.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> objects;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::file_status status = entry.symlink_status();
        if (fs::is_symlink(status)) {
            objects[entry.path().string()] = "link -> " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_directory(status)) {
            objects[entry.path().string()] = "folder";
        } else {
            objects[entry.path().string()] = "file: " + read_file(entry.path());
        }
    }
    return objects;
}

// The rule codes of the report's problem lines ("... [code]").
std::set<std::string> codes_of(const std::string& report) {
    std::set<std::string> codes;
    for (const std::string& line : split_lines(report)) {
        if (!line.ends_with(']')) continue;
        const std::size_t open = line.rfind(" [");
        if (open != std::string::npos) codes.insert(line.substr(open + 2, line.size() - open - 3));
    }
    return codes;
}

bool is_error(const std::string& code) {
    for (const check::Rule& r : check::kRules) {
        if (r.code == code) return r.severity == check::Severity::kError;
    }
    ADD_FAILURE() << "no rule " << code;
    return false;
}

RunResult check(const fs::path& repo, std::vector<std::string> args = {}) {
    RunOptions options;
    options.args = std::move(args);
    options.binary = kCheckBin;
    return testing::run_pkgindex(repo, options);
}

struct Tree {
    const char* what;
    std::function<void(const fs::path& repo)> make;
    int builder;                   // pkgindex's status: 0 or 101
    std::set<std::string> codes;   // the checker's findings, by rule
};

TEST(CheckGate, TheCheckersVerdictIsTheBuildersOnEveryTree) {
    const auto with = [](std::function<void(const fs::path&)> more) {
        return [more](const fs::path& repo) {
            write_file(repo / "packages/core/a.SRCINFO", manifest("a"));
            more(repo);
        };
    };
    const std::vector<Tree> trees = {
        // ps4.db as the run finds it.
        {"a valid ps4.db from a previous run", with(previous_run), 0, {}},
        {"a packages table of another layout",
         with([](const fs::path& repo) { sql(repo / "ps4.db", "CREATE TABLE packages (name text primary key, foo text)"); }),
         101,
         {"output-refused"}},
        {"a packages table of another layout, and nothing to store",
         [](const fs::path& repo) {
             fs::create_directories(repo / "packages");
             sql(repo / "ps4.db", "CREATE TABLE packages (name text primary key, foo text)");
         },
         0,
         {"no-manifests"}},
        {"a view named packages",
         with([](const fs::path& repo) { sql(repo / "ps4.db", "CREATE VIEW packages AS SELECT 1 AS name"); }),
         101,
         {"output-refused"}},
        {"an index named packages",
         with([](const fs::path& repo) {
             sql(repo / "ps4.db", "CREATE TABLE t (x); CREATE INDEX packages ON t (x)");
         }),
         101,
         {"output-refused"}},
        {"ps4.db of random bytes",
         with([](const fs::path& repo) {
             std::string bytes(4096, '\0');
             unsigned state = 12345;
             for (char& c : bytes) c = static_cast<char>((state = state * 1103515245U + 12345U) >> 16);
             write_file(repo / "ps4.db", bytes);
         }),
         101,
         {"output-refused"}},
        {"ps4.db without a packages table",
         with([](const fs::path& repo) { sql(repo / "ps4.db", "CREATE TABLE notes (text TEXT)"); }),
         0,
         {}},
        {"an empty ps4.db", with([](const fs::path& repo) { write_file(repo / "ps4.db", ""); }), 0, {}},
        {"a ps4.db in write-ahead-log mode",
         with([](const fs::path& repo) {
             previous_run(repo);
             sql(repo / "ps4.db", "PRAGMA journal_mode=WAL");
         }),
         0,
         {}},
        {"a hot journal beside ps4.db", with(hot_journal), 0, {}},
        // Every complete run writes ps4.hash afresh: whatever it held
        // before says nothing about what is published.
        {"ps4.hash of another database",
         with([](const fs::path& repo) {
             previous_run(repo);
             write_file(repo / "ps4.hash", std::string(128, '0'));
         }),
         0,
         {}},
        {"a stale row in ps4.db",
         with([](const fs::path& repo) {
             write_file(repo / "packages/core/b.SRCINFO", manifest("b"));
             previous_run(repo);
             fs::remove(repo / "packages/core/b.SRCINFO");
         }),
         0,
         {"stale-package"}},
        // The other outputs.
        {"ps4.db a folder", with([](const fs::path& repo) { fs::create_directory(repo / "ps4.db"); }), 101,
         {"output-refused"}},
        {"ps4.flat a folder", with([](const fs::path& repo) { fs::create_directory(repo / "ps4.flat"); }), 101,
         {"output-refused"}},
        {"ps4.hash a folder", with([](const fs::path& repo) { fs::create_directory(repo / "ps4.hash"); }), 101,
         {"output-refused"}},
        // The manifests and the entry names.
        {"a broken manifest",
         with([](const fs::path& repo) { write_file(repo / "packages/core/broken.SRCINFO", "{\"name\": \"b\",}"); }),
         101,
         {"invalid-manifest"}},
        {"a broken manifest in a hidden folder",
         with([](const fs::path& repo) { write_file(repo / "packages/.drafts/wip.SRCINFO", "{\"name\": "); }),
         0,
         {}},
        {"an entry name that is not UTF-8",
         with([](const fs::path& repo) { write_file(repo / "packages/caf\xe9.SRCINFO", manifest("cafe")); }),
         101,
         {"name-not-utf8"}},
        {"only misnamed manifests",
         [](const fs::path& repo) {
             write_file(repo / "packages/core/a.srcinfo", manifest("a"));
             write_file(repo / "packages/core/b.SRCINFO.bak", manifest("b"));
         },
         0,
         {"misnamed-manifest", "no-manifests"}},
        {"an empty packages folder", [](const fs::path& repo) { fs::create_directories(repo / "packages"); }, 0,
         {"no-manifests"}},
        {"two manifests of one name",
         with([](const fs::path& repo) { write_file(repo / "packages/other/a.SRCINFO", manifest("a")); }),
         0,
         {"duplicate-name"}},
    };
    for (const Tree& tree : trees) {
        SCOPED_TRACE(tree.what);
        TempDir repo;
        TempDir copy;
        tree.make(repo.path());
        fs::copy(repo.path(), copy.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);

        const auto before = snapshot(repo.path());
        const RunResult checked = check(repo.path());
        const RunResult strict = check(repo.path(), {"--strict"});
        EXPECT_EQ(snapshot(repo.path()), before) << "the checker changed the tree";
        const RunResult built = testing::run_pkgindex(copy.path());

        // The tree is what it is meant to be.
        EXPECT_EQ(built.status, tree.builder) << built.err;
        EXPECT_EQ(codes_of(checked.out), tree.codes) << checked.out;

        // Both directions: an error exactly when the run fails, warnings
        // only where it succeeds.
        bool errors = false;
        bool warnings = false;
        for (const std::string& code : codes_of(checked.out)) (is_error(code) ? errors : warnings) = true;
        EXPECT_EQ(errors, built.status == 101) << checked.out << built.err;
        EXPECT_TRUE(built.status == 0 || built.status == 101) << built.status;
        if (built.status == 0) {
            EXPECT_EQ(checked.status, 0) << checked.out;
            EXPECT_EQ(strict.status, warnings ? 1 : 0) << strict.out;
        } else {
            EXPECT_EQ(checked.status, 1) << checked.out;
            EXPECT_EQ(strict.status, 1) << strict.out;
            // The run's own words are in the report: its diagnostic, or for
            // a manifest the line that says where.
            const std::vector<std::string> said = split_lines(built.err);
            ASSERT_FALSE(said.empty());
            const std::string& words = said.size() > 1 ? said[1] : said[0];
            EXPECT_NE(checked.out.find(words), std::string::npos) << "the builder said: " << words << "\n"
                                                                   << checked.out;
        }
    }
}

// ps4.db is opened through a URI: a folder name that holds the characters
// a URI gives a meaning to is still the folder, given as a relative or an
// absolute path.
TEST(CheckGate, TheDatabaseIsFoundWhateverItsFolderIsCalled) {
    TempDir top;
    const std::string odd = "a ?b=1#c%41 d";
    const fs::path repo = top / odd;
    write_file(repo / "packages/core/a.SRCINFO", manifest("a"));
    write_file(repo / "packages/core/b.SRCINFO", manifest("b"));
    previous_run(repo);
    fs::remove(repo / "packages/core/b.SRCINFO");
    for (const std::string& given : {odd, repo.string(), "//" + repo.string()}) {
        SCOPED_TRACE(given);
        const RunResult checked = check(top.path(), {given});
        EXPECT_EQ(codes_of(checked.out), std::set<std::string>{"stale-package"}) << checked.out;
        EXPECT_NE(checked.out.find("package \"b\" is stored"), std::string::npos) << checked.out;
    }
}

// A hook gives files, not the tree: each file of the tree given alone (as
// `pre-commit run --all-files` would, the first one twice) is judged as the
// builder reads it, so the verdict is still the builder's. Files the walk
// never reads are passed over with a note on standard error (none with
// -q), and a file given twice is checked once.
TEST(CheckGate, FilesGivenAloneAreJudgedAsTheBuilderReadsThem) {
    const std::string broken = "{\"name\": \"b\",}";
    struct Files {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // path, contents
        int builder;
        std::set<std::string> codes;
        std::vector<std::string> passed_over;  // the files the notes are about
    };
    const std::vector<Files> cases = {
        {"a broken draft in a hidden folder",
         {{"packages/core/a.SRCINFO", manifest("a")}, {"packages/.drafts/wip.SRCINFO", broken}},
         0,
         {},
         {"packages/.drafts/wip.SRCINFO"}},
        {"a broken hidden file",
         {{"packages/core/a.SRCINFO", manifest("a")}, {"packages/core/.wip.SRCINFO", broken}},
         0,
         {},
         {"packages/core/.wip.SRCINFO"}},
        {"a broken manifest outside packages/",
         {{"packages/core/a.SRCINFO", manifest("a")}, {"templates/new.SRCINFO", broken}},
         0,
         {},
         {"templates/new.SRCINFO"}},
        {"a broken manifest", {{"packages/core/a.SRCINFO", manifest("a")}, {"packages/core/b.SRCINFO", broken}}, 101,
         {"invalid-manifest"}, {}},
        {"a broken misnamed manifest",
         {{"packages/core/a.SRCINFO", manifest("a")}, {"packages/core/b.srcinfo", broken}},
         0,
         {"misnamed-manifest"},
         {}},
        {"a folder name that is not UTF-8",
         {{"packages/core/a.SRCINFO", manifest("a")}, {"packages/caf\xe9/c.SRCINFO", manifest("c")}},
         101,
         {"name-not-utf8"},
         {}},
        {"two manifests of one name",
         {{"packages/core/a.SRCINFO", manifest("a")}, {"packages/other/a.SRCINFO", manifest("a")}},
         0,
         {"duplicate-name"},
         {}},
    };
    for (const Files& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir repo;
        TempDir copy;
        std::vector<std::string> args;
        for (const auto& [path, text] : c.files) {
            write_file(repo / path, text);
            write_file(copy / path, text);
            args.push_back(path);
        }
        args.push_back("./" + c.files.front().first);  // the same file again, spelt otherwise

        const RunResult checked = check(repo.path(), args);
        const RunResult built = testing::run_pkgindex(copy.path());
        EXPECT_EQ(built.status, c.builder) << built.err;
        EXPECT_EQ(codes_of(checked.out), c.codes) << checked.out;
        // One problem each, a duplicate name one on each of its two
        // manifests: the file given twice is not its own duplicate.
        const auto problems = std::ranges::count_if(split_lines(checked.out),
                                                    [](const std::string& line) { return line.ends_with(']'); });
        const std::size_t duplicates = c.codes.count("duplicate-name");
        EXPECT_EQ(static_cast<std::size_t>(problems), c.codes.size() + duplicates) << checked.out;
        bool errors = false;
        for (const std::string& code : codes_of(checked.out)) errors = errors || is_error(code);
        EXPECT_EQ(errors, built.status == 101) << checked.out << built.err;
        EXPECT_EQ(checked.status, errors ? 1 : 0) << checked.out;

        std::vector<std::string> noted;
        for (const std::string& line : split_lines(checked.err)) {
            const std::size_t at = line.find(": note: pkgindex never reads this file");
            if (at != std::string::npos) noted.push_back(line.substr(0, at));
        }
        EXPECT_EQ(noted, c.passed_over) << checked.err;
        EXPECT_EQ(check(repo.path(), [&] {
                      std::vector<std::string> quiet = args;
                      quiet.insert(quiet.begin(), "-q");
                      return quiet;
                  }())
                      .err,
                  "");
    }
}

}  // namespace
}  // namespace pkgindex
