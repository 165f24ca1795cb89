// The real pkgindex binary, run in scratch repositories: the transcript
// byte for byte, the three files it leaves, and what survives a failure.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>

#include "common/test_support.h"

namespace pkgindex {
namespace {

using testing::command_lines;
using testing::query;
using testing::read_file;
using testing::run_pkgindex;
using testing::RunOptions;
using testing::RunResult;
using testing::sha512_hex_of_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// The text is a JSON object with 14 keys, and the tests rely on its fixed values, such as the
// group "apps" in the row check. Nothing is escaped: name and version must need no JSON escaping,
// and depends is spliced in as JSON text, so it must be a whole array such as ["libc", "zlib"].
// upstream is written without quotes, as a number.
std::string manifest(const std::string& name, const std::string& version, int upstream,
                     const std::string& depends = "[]") {
    std::ostringstream json;
    json << "{\n  \"name\": \"" << name << "\",\n  \"version\": \"" << version
         << "\",\n  \"upstream\": " << upstream
         << ",\n  \"description\": \"The " << name << " package\",\n  \"groups\": [\"apps\"],\n"
         << "  \"url\": \"https://example.org/" << name << "\",\n  \"license\": [\"MIT\"],\n"
         << "  \"depends\": " << depends << ",\n  \"optional_depends\": [],\n"
         << "  \"_make_depends\": [\"cmake\"],\n  \"provides\": [],\n  \"conflicts\": [],\n"
         << "  \"replaces\": [],\n  \"_maintainers\": [\"someone\"]\n}\n";
    return json.str();
}

// The manifests below packages/ in walk order, as `find` lists them: depth
// first, each directory in the order the file system lists it.
std::vector<std::string> find_manifests(const fs::path& repo) {
    // The cd makes find print paths relative to the repository, as in
    // "packages/core/beta.SRCINFO", which is the form the program reports and the tests use as map
    // keys. find does not skip hidden directories, so a test that creates one must filter its
    // paths out.
    return command_lines("cd '" + repo.string() + "' && find packages/ -name '*.SRCINFO'");
}

// The system clock, not a steady one, because the result is compared with the milliseconds since
// the epoch that another process prints.
std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Checks the first line for form and for lying within [before, after], and
// returns the rest of the transcript.
std::string after_first_line(const std::string& out, std::int64_t before, std::int64_t after) {
    const std::string prefix = " Generating PS4 Database at ";
    const std::size_t end = out.find(" \n");
    // The last condition demands at least one character between prefix and end, so that digits[0]
    // below exists. The prefix is 28 characters: with a 13-digit time the separator is found at 41
    // and the rest of the transcript starts at 43.
    const bool well_formed = out.starts_with(prefix) && end != std::string::npos && end > prefix.size();
    EXPECT_TRUE(well_formed) << out;
    // Without this return the substr and stoll below would work on positions that mean nothing.
    // Handing back the whole text lets the caller's own comparison fail too and show it.
    if (!well_formed) return out;
    const std::string digits = out.substr(prefix.size(), end - prefix.size());
    // A leading zero would still parse to the same number, so the form has to be checked on the
    // text.
    EXPECT_NE(digits[0], '0') << digits;
    EXPECT_TRUE(digits.find_first_not_of("0123456789") == std::string::npos) << digits;
    const std::int64_t start = std::stoll(digits);
    EXPECT_GE(start, before);
    EXPECT_LE(start, after);
    return out.substr(end + 2);
}

// What a successful run prints after its last insertion. A run that fails stops somewhere before
// the end of this text, so tests of failures spell out the part they expect instead.
std::string tail_lines(const std::string& hash) {
    return " Database Populated!\n Generating Hash\n=> Hash: " + hash +
           "\n Hash File Created!\n Hash Generated! \n Finished!\n";
}

// What is printed before the first insertion. The space before two of the line feeds is part of
// the transcript, which is compared byte for byte.
constexpr const char* kHead = " Creating Database \n Database Created!\n Populating Database \n";

// Each test gets a fresh repository directory. run() brackets the process with two clock readings
// and body() checks the printed start time against them, so body() must be given the result of the
// latest run; an earlier result would be held against the wrong window.
class RunTest : public ::testing::Test {
protected:
    RunResult run(const RunOptions& options = {}) {
        before_ = now_ms();
        RunResult result = run_pkgindex(repo.path(), options);
        after_ = now_ms();
        return result;
    }
    std::string body(const RunResult& result) { return after_first_line(result.out, before_, after_); }
    std::string hash_text() { return read_file(repo / "ps4.hash"); }
    // Counts the rows returned, one for each package name stored. It needs a ps4.db that SQLite
    // can open and that has the packages table.
    std::size_t row_count() { return query(repo / "ps4.db", "SELECT name FROM packages").size(); }

    TempDir repo;
    std::int64_t before_ = 0;
    std::int64_t after_ = 0;
};

// No packages directory is created here, so this also shows that its absence is not an error. The
// arguments would look like an option, a path and a flag to a program that read them.
TEST_F(RunTest, EmptyDirectoryGivesTheTableAnEmptyListAndTheDigest) {
    RunOptions options;
    options.args = {"--help", "packages", "-v"};  // ignored
    const RunResult result = run(options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The digest comes from ps4.hash and is then matched against both the printed line and a
    // digest computed afresh from ps4.db. All three agree only if the database is left unchanged
    // after it was hashed. Its size of 128 is SHA-512's 64 bytes in hex, with no line feed at the
    // end.
    const std::string hash = hash_text();
    EXPECT_EQ(body(result), kHead + tail_lines(hash));
    EXPECT_EQ(hash.size(), 128u);
    EXPECT_EQ(hash, sha512_hex_of_file(repo / "ps4.db"));
    EXPECT_EQ(read_file(repo / "ps4.flat"), "");
    // The table must exist even though nothing was inserted into it.
    EXPECT_EQ(query(repo / "ps4.db", "SELECT name FROM sqlite_master WHERE type = 'table'").size(), 1u);
    EXPECT_EQ(row_count(), 0u);
}

TEST_F(RunTest, SeveralManifestsGiveTheWholeTranscriptRowsListAndDigest) {
    write_file(repo / "packages/core/alpha/alpha.SRCINFO", manifest("alpha", "1.0", 1, "[\"libc\", \"zlib\"]"));
    // A negative number shows up as "v2.0--2" in the transcript: the separating hyphen, then the
    // minus sign.
    write_file(repo / "packages/core/beta.SRCINFO", manifest("beta", "2.0", -2));
    // The same 14 fields as an array, given by position instead of by key. 2147483647 is the
    // largest value an i32 holds, so it must pass through without overflow.
    write_file(repo / "packages/games/gamma/gamma.SRCINFO",
               R"(["gamma", "0.1", 2147483647, "", [], "", [], [], [], [], [], [], [], []])");
    write_file(repo / "packages/games/README", "not a manifest");
    // Its contents would end the run with a parse error if the hidden directory were entered.
    write_file(repo / "packages/.hidden/delta.SRCINFO", "not even JSON");

    const RunResult result = run();
    ASSERT_EQ(result.status, 0) << result.err;
    // Keyed by path because the order of insertion is the file system's and cannot be written down
    // here; the loop below puts the lines in the order find reports.
    const std::map<std::string, std::string> lines = {
        {"packages/core/alpha/alpha.SRCINFO", " Inserting: alpha v1.0-1\n"},
        {"packages/core/beta.SRCINFO", " Inserting: beta v2.0--2\n"},
        {"packages/games/gamma/gamma.SRCINFO", " Inserting: gamma v0.1-2147483647\n"},
    };
    const std::map<std::string, std::string> names = {
        {"packages/core/alpha/alpha.SRCINFO", "alpha"},
        {"packages/core/beta.SRCINFO", "beta"},
        {"packages/games/gamma/gamma.SRCINFO", "gamma"},
    };
    std::string inserted, flat;
    for (const auto& path : find_manifests(repo.path())) {
        // find lists the hidden manifest although the program passes over it, and at() below would
        // throw for a path that is not in the map.
        if (path.find("/.hidden/") != std::string::npos) continue;
        inserted += lines.at(path);
        flat += names.at(path) + "\n";
    }
    const std::string hash = hash_text();
    EXPECT_EQ(body(result), kHead + inserted + tail_lines(hash));
    EXPECT_EQ(hash, sha512_hex_of_file(repo / "ps4.db"));
    EXPECT_EQ(read_file(repo / "ps4.flat"), flat);

    // The query gives every value as text, so typeof is what tells an integer column value from a
    // string of digits. Lists are stored joined by commas, and an empty list as an empty string.
    // ORDER BY makes the rows independent of the walk order.
    const auto rows = query(repo / "ps4.db",
                            "SELECT name, version, upstream, typeof(upstream), depends, groups"
                            " FROM packages ORDER BY name");
    const std::vector<std::vector<std::string>> expected = {
        {"alpha", "1.0", "1", "integer", "libc,zlib", "apps"},
        {"beta", "2.0", "-2", "integer", "", "apps"},
        {"gamma", "0.1", "2147483647", "integer", "", ""},
    };
    EXPECT_EQ(rows, expected);
}

TEST_F(RunTest, RerunReplacesRowsAndKeepsRowsOfRemovedManifests) {
    write_file(repo / "packages/a.SRCINFO", manifest("a", "1", 1));
    write_file(repo / "packages/b.SRCINFO", manifest("b", "1", 1));
    ASSERT_EQ(run().status, 0);
    // The second run meets rows that are already there. Two rows afterwards, not four, show that
    // it replaces them.
    ASSERT_EQ(run().status, 0);
    EXPECT_EQ(row_count(), 2u);

    fs::remove(repo / "packages/b.SRCINFO");
    write_file(repo / "packages/a.SRCINFO", manifest("a", "2", 1));
    // Longer than a digest, so a write that did not truncate the file would leave 372 of the 500
    // characters behind the new 128.
    write_file(repo / "ps4.hash", std::string(500, 'x'));
    const RunResult result = run();
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::vector<std::string>> expected = {{"a", "2"}, {"b", "1"}};
    EXPECT_EQ(query(repo / "ps4.db", "SELECT name, version FROM packages ORDER BY name"), expected);
    // The list covers only the manifests of this run, while the table above still holds the row of
    // the removed b.
    EXPECT_EQ(read_file(repo / "ps4.flat"), "a\n");
    EXPECT_EQ(hash_text(), sha512_hex_of_file(repo / "ps4.db"));
}

TEST_F(RunTest, SameNameTwiceIsListedTwiceAndStoredOnceFromTheLaterManifest) {
    write_file(repo / "packages/one/x.SRCINFO", manifest("dup", "1", 1));
    write_file(repo / "packages/two/x.SRCINFO", manifest("dup", "2", 1));
    const RunResult result = run();
    ASSERT_EQ(result.status, 0) << result.err;
    const auto order = find_manifests(repo.path());
    ASSERT_EQ(order.size(), 2u);
    // Which of the two is read last depends on the directory order, so find decides the
    // expectation: if it lists packages/two second, version 2 must have replaced version 1.
    const std::string later_version = order[1] == "packages/two/x.SRCINFO" ? "2" : "1";
    EXPECT_EQ(read_file(repo / "ps4.flat"), "dup\ndup\n");
    const std::vector<std::vector<std::string>> expected = {{"dup", later_version}};
    EXPECT_EQ(query(repo / "ps4.db", "SELECT name, version FROM packages"), expected);
}

TEST_F(RunTest, BrokenThirdManifestKeepsOnlyTheEarlierRowsAndFiles) {
    // This first run leaves one row, a list and a digest, which the failing run must not disturb.
    // The manifest is then removed, so the second walk meets only the five new ones.
    write_file(repo / "packages/old.SRCINFO", manifest("old", "1", 1));
    ASSERT_EQ(run().status, 0);
    fs::remove(repo / "packages/old.SRCINFO");
    const std::string flat_before = read_file(repo / "ps4.flat");
    const std::string hash_before = hash_text();

    for (int i = 0; i < 5; ++i) {
        // Appended: GCC 12's hardened -O3 build wrongly warns (-Wrestrict)
        // about the inlined `"p" + std::to_string(i)`.
        std::string name = "p";
        name += std::to_string(i);
        // i serves as both the name's suffix and the upstream number, so the expected line can be
        // rebuilt from the file name alone.
        write_file(repo / "packages" / name / (name + ".SRCINFO"), manifest(name, "1", i));
    }
    const auto order = find_manifests(repo.path());
    ASSERT_EQ(order.size(), 5u);
    // The third in walk order is broken, whichever package that is, so exactly two are inserted
    // before the failure. The closing brace after the comma is the 19th character, hence column 19
    // in the diagnostic.
    write_file(repo / order[2], "{\"name\": \"broken\",}");

    const RunResult result = run();
    EXPECT_EQ(result.status, 101);
    std::string expected_lines = kHead;
    for (int k = 0; k < 2; ++k) {
        const std::string name = fs::path(order[static_cast<std::size_t>(k)]).stem().string();
        // For p3.SRCINFO the stem is "p3" and the line is " Inserting: p3 v1-3".
        expected_lines += " Inserting: " + name + " v1-" + name.substr(1) + "\n";
    }
    EXPECT_EQ(body(result), expected_lines);
    EXPECT_EQ(result.err,
              "Used the result of a failed step: Error(\"trailing comma\", line: 1, column: 19)\n" + order[2] +
                  ":1:19: error: trailing comma\n");
    // Two insertions were printed, yet neither row is stored: the insertions of a run that fails
    // are undone together.
    const std::vector<std::vector<std::string>> rows = {{"old"}};
    EXPECT_EQ(query(repo / "ps4.db", "SELECT name FROM packages"), rows);
    EXPECT_EQ(read_file(repo / "ps4.flat"), flat_before);
    EXPECT_EQ(hash_text(), hash_before);
}

// The line saying where a run failed, in the form pkgindex-check reports
// the same fault in: the path shown with each byte that is not UTF-8 as
// \xNN and each control escaped, then the line and the column counted from
// 1 when the reader gives a position, then the reader's message or the
// error's description on one line.
TEST(RunFailureLocationLine, SaysWhereInTheCheckersForm) {
    struct Case {
        const char* what;
        // May contain a slash, which makes its first part a directory. That is how a folder with a
        // bad name, or one named like a manifest, is set up.
        std::string entry;  // below packages/
        std::string contents;
        std::string err;
    };
    const std::string generic = "Used the result of a failed step";
    // In "{,}" the comma is the second character, hence column 2.
    const std::string syntax = generic + ": Error(\"key must be a string\", line: 1, column: 2)\n";
    const std::string not_utf8 = ": error: the name is not valid UTF-8\n";
    const Case cases[] = {
        {"a Latin-1 manifest name", "caf\xe9.SRCINFO", manifest("cafe", "1", 1),
         generic + "\npackages/caf\\xe9.SRCINFO" + not_utf8},
        {"a name that is not even a manifest's", "notes-\xff\xfe.txt", "x",
         generic + "\npackages/notes-\\xff\\xfe.txt" + not_utf8},
        {"an overlong form and a surrogate in a folder's name", "bad-\xc0\xaf\xed\xa0\x80/a.SRCINFO", "{}",
         generic + "\npackages/bad-\\xc0\\xaf\\xed\\xa0\\x80" + not_utf8},
        {"double quotes stay", "say \"hi\".SRCINFO", "{,}",
         syntax + "packages/say \"hi\".SRCINFO:1:2: error: key must be a string\n"},
        {"a backslash", "back\\slash.SRCINFO", "{,}",
         syntax + "packages/back\\\\slash.SRCINFO:1:2: error: key must be a string\n"},
        {"a line feed and a terminal escape", "two\nlines\x1b[31m.SRCINFO", "{,}",
         syntax + "packages/two\\nlines\\u{1b}[31m.SRCINFO:1:2: error: key must be a string\n"},
        {"an emoji stays", "\U0001F600.SRCINFO", "{,}",
         syntax + "packages/\U0001F600.SRCINFO:1:2: error: key must be a string\n"},
        {"column 0 of an empty file shown as 1", "empty.SRCINFO", "",
         generic + ": Error(\"EOF while parsing a value\", line: 1, column: 0)\n"
                   "packages/empty.SRCINFO:1:1: error: EOF while parsing a value\n"},
        {"column 0 after a raw line feed shown as 1", "split.SRCINFO", "{\"name\": \"a\nb\"}",
         generic + ": Error(\"control character (\\\\u0000-\\\\u001F) found while parsing a string\", "
                   "line: 2, column: 0)\n"
                   "packages/split.SRCINFO:2:1: error: control character (\\u0000-\\u001F) found while "
                   "parsing a string\n"},
        {"a message quoting the manifest keeps its escapes, unescaped once", "type.SRCINFO",
         "{\"upstream\": \"x\\u001b\\\\\"}",
         generic + ": Error(\"invalid type: string \\\"x\\\\u{1b}\\\\\\\\\\\", expected i32\", line: 1, column: 24)\n"
                   "packages/type.SRCINFO:1:24: error: invalid type: string \"x\\u{1b}\\\\\", expected i32\n"},
        {"a manifest that cannot be read has no position", "folder.SRCINFO/inner", "x",
         generic + ": os error 21 (IsADirectory): Is a directory\n"
                   "packages/folder.SRCINFO: error: os error 21 (IsADirectory): Is a directory\n"},
        {"contents that are not UTF-8 have no position", "latin.SRCINFO", "{\"name\": \"caf\xe9\"}",
         generic + ": invalid data: the file's contents are not valid UTF-8\n"
                   "packages/latin.SRCINFO: error: invalid data: the file's contents are not valid UTF-8\n"},
    };
    for (const Case& c : cases) {
        // A repository for each case, because the first fault ends a run and would hide the
        // others.
        TempDir repo;
        write_file(repo / "packages" / c.entry, c.contents);
        const RunResult result = run_pkgindex(repo.path());
        EXPECT_EQ(result.status, 101) << c.what;
        EXPECT_EQ(result.err, c.err) << c.what;
    }
}

TEST_F(RunTest, ClosedStandardOutputDiscardsTheTranscriptOnly) {
    write_file(repo / "packages/a.SRCINFO", manifest("a", "1", 1));
    RunOptions options;
    options.close_stdout = true;
    const RunResult result = run(options);
    EXPECT_EQ(result.status, 0) << result.err;
    // Nothing was captured, so body() cannot be used here; the files below stand in as proof that
    // the run was complete.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_file(repo / "ps4.flat"), "a\n");
    EXPECT_EQ(hash_text(), sha512_hex_of_file(repo / "ps4.db"));
}

// Unlike a closed descriptor, a pipe without a reader is an error that counts. The first line is
// printed before the database is created, so the run ends with no ps4.db.
TEST_F(RunTest, StandardOutputWithoutReaderEndsTheRunBeforeAnyFile) {
    RunOptions options;
    options.stdout_reader_gone = true;
    const RunResult result = run(options);
    EXPECT_EQ(result.status, 101);
    EXPECT_NE(result.err.find("standard output"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("BrokenPipe"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(repo / "ps4.db"));
}

TEST_F(RunTest, DatabaseThatIsNotSqliteEndsAtTheTableAndTouchesNothingElse) {
    // SQLite does not read a file's header when it opens it, so opening succeeds and the first
    // statement fails. That is why the diagnostic speaks of the table and not of creating the
    // database.
    write_file(repo / "ps4.db", std::string(2048, 'j'));
    write_file(repo / "ps4.flat", "earlier\n");
    write_file(repo / "ps4.hash", "earlier");
    const RunResult result = run();
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(body(result), " Creating Database \n");
    EXPECT_EQ(result.err,
              "Failed to insert table into database! Aborting...: SqliteFailure(class: NotADatabase, "
              "code: 26, message: \"file is not a database\")\n");
    EXPECT_EQ(read_file(repo / "ps4.db"), std::string(2048, 'j'));
    EXPECT_EQ(read_file(repo / "ps4.flat"), "earlier\n");
    EXPECT_EQ(read_file(repo / "ps4.hash"), "earlier");
}

// A directory where one of the three files must go. Before the run: one
// manifest, and earlier ps4.flat and ps4.hash where they are files.
struct DirectoryInTheWay {
    // Also the suffix of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    const char* directory;
    std::string transcript;         // after line 1; "<hash>" stands for the digest of ps4.db
    std::string diagnostic;
    std::optional<std::size_t> rows;  // in ps4.db afterwards, where it is a file
    std::optional<std::string> flat, hash;  // what they hold afterwards, where they are files
};

// Without this GoogleTest would print the parameter as raw bytes.
void PrintTo(const DirectoryInTheWay& c, std::ostream* os) { *os << c.name; }

// WithParamInterface and not TestWithParam, since RunTest already brings in ::testing::Test and a
// second copy of that base would be ambiguous.
class DirectoryInPlaceOfAFile : public RunTest, public ::testing::WithParamInterface<DirectoryInTheWay> {};

TEST_P(DirectoryInPlaceOfAFile, EndsTheRunAtThatFileAndKeepsWhatCameBefore) {
    const DirectoryInTheWay& c = GetParam();
    write_file(repo / "packages/a.SRCINFO", manifest("a", "1", 1));
    // Must come before the loop, which fills in only the names that do not exist yet and so leaves
    // the directory alone.
    fs::create_directory(repo / c.directory);
    for (const char* earlier : {"ps4.flat", "ps4.hash"}) {
        if (!fs::exists(repo / earlier)) write_file(repo / earlier, "earlier");
    }

    const RunResult result = run();
    EXPECT_EQ(result.status, 101);
    std::string transcript = c.transcript;
    // The digest depends on the database this run wrote, so it can only be filled in afterwards.
    if (const std::size_t at = transcript.find("<hash>"); at != std::string::npos) {
        transcript.replace(at, 6, sha512_hex_of_file(repo / "ps4.db"));
    }
    EXPECT_EQ(body(result), transcript);
    EXPECT_EQ(result.err, c.diagnostic + "\n");
    // The directory is neither removed nor replaced by a file.
    EXPECT_TRUE(fs::is_directory(repo / c.directory));
    if (c.rows) {
        EXPECT_EQ(row_count(), *c.rows);
    }
    if (c.flat) {
        EXPECT_EQ(read_file(repo / "ps4.flat"), *c.flat);
    }
    if (c.hash) {
        EXPECT_EQ(hash_text(), *c.hash);
    }
}

// The cases follow the order in which the run reaches the files. Those before the obstacle hold
// this run's results, and those after it still hold "earlier".
INSTANTIATE_TEST_SUITE_P(
    Run, DirectoryInPlaceOfAFile,
    ::testing::Values(
        DirectoryInTheWay{"Database", "ps4.db", " Creating Database \n",
                          "Failed to create database! Aborting...: SqliteFailure(class: CannotOpen, code: 14, "
                          "message: \"unable to open database file: ps4.db\")",
                          std::nullopt, "earlier", "earlier"},
        // The rows are committed before the list is written.
        DirectoryInTheWay{"NameList", "ps4.flat", std::string(kHead) + " Inserting: a v1-1\n",
                          "Failed to create flat db: os error 21 (IsADirectory): Is a directory", 1, std::nullopt,
                          "earlier"},
        // The digest is printed before its file is made.
        DirectoryInTheWay{"DigestFile", "ps4.hash",
                          std::string(kHead) + " Inserting: a v1-1\n Database Populated!\n Generating Hash\n"
                                               "=> Hash: <hash>\n",
                          "Failed to create ps4.hash! Aborting...: os error 21 (IsADirectory): Is a directory", 1,
                          "a\n", std::nullopt}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
}  // namespace pkgindex
