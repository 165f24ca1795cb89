// No program writes a file it reads or publishes. Every output option of
// pkgindex-check, pkgindex-site and pkgindex-sign is given every such path
// of a built and signed repository, spelt every way: each run is refused
// in one line on standard error with its documented status, and the
// repository is left exactly as it was, byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "common/test_support.h"

namespace pkgindex {
namespace {

using testing::read_file;
using testing::run_pkgindex;
using testing::RunOptions;
using testing::RunResult;
using testing::split_lines;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Runs with `cwd` as the working directory, so relative arguments such as "ps4.db" name files of
// the repository under test. A run past the two minutes is reported through the result's
// `timed_out`.
RunResult run(const fs::path& cwd, const char* binary, std::vector<std::string> args) {
    RunOptions options;
    options.binary = binary;
    options.args = std::move(args);
    options.timeout = std::chrono::minutes(2);
    return run_pkgindex(cwd, options);
}

// Every entry below `dir`: its kind and bytes (or a link's target).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // Keyed by path relative to `dir`, so two snapshots compare equal whatever order the iterator
    // lists entries in, and an added or missing entry shows as a difference too.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // The status of the entry itself, not of what it links to: with a followed status, a link
        // replaced by a regular file of the same bytes would go unnoticed. The iterator does not
        // enter linked folders either, so "pkgs" is recorded as a link and the manifests are not
        // listed twice.
        const auto status = fs::symlink_status(entry.path());
        std::string what;
        if (fs::is_symlink(status)) {
            what = "link " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_directory(status)) {
            what = "folder";
        } else {
            // Whatever is neither link nor folder is read in full, so the tree must hold only
            // regular files besides those two.
            what = "file " + read_file(entry.path());
        }
        entries[fs::relative(entry.path(), dir).string()] = what;
    }
    return entries;
}

// One way to hand a program an output path. `name` is more than a label: the test looks at its
// beginning to tell the generate runs, whose refusal of an existing key is worded differently.
struct Program {
    std::string name;
    const char* binary;
    std::vector<std::string> args;  // "@" stands for the path
    int status;                     // the documented status of a refusal
};

TEST(OutputGuard, NothingReadOrPublishedIsEverWritten) {
    TempDir repo;
    fs::copy(fs::path(PKGINDEX_SOURCE_DIR) / "examples/sample-repo", repo.path(), fs::copy_options::recursive);
    ASSERT_EQ(run_pkgindex(repo.path()).status, 0);
    // Made before generate runs, which puts the public key in it; signing then needs the secret
    // key that generate wrote.
    fs::create_directory(repo / ".pkgindex");
    ASSERT_EQ(run(repo.path(), PKGINDEX_SIGN_BIN,
                  {"generate", "--public-key", ".pkgindex/k.pub", "--secret-key", "k.key", "--unencrypted"})
                  .status,
              0);
    ASSERT_EQ(run(repo.path(), PKGINDEX_SIGN_BIN, {"sign", "--secret-key", "k.key"}).status, 0);
    fs::create_directory(repo / "sub");
    // Made after the build, since a hard link needs its file to exist. It shares the database's
    // inode under an unrelated name, so comparing path text cannot tell that writing it would
    // change ps4.db.
    fs::create_hard_link(repo / "ps4.db", repo / "hard.md");
    fs::create_symlink("ps4.hash", repo / "link.md");
    fs::create_symlink("packages", repo / "pkgs");
    std::string manifest;
    // The last manifest listed wins; which one it is does not matter, only that it is a real one.
    for (const auto& entry : fs::recursive_directory_iterator(repo / "packages")) {
        if (entry.path().extension() == ".SRCINFO") manifest = fs::relative(entry.path(), repo.path()).string();
    }
    ASSERT_FALSE(manifest.empty());

    // Some of these do not exist yet: "packages/report", the same place through the "pkgs" link,
    // and "new.SRCINFO". They must be refused as well, and the snapshot shows that they were not
    // created.
    const std::vector<std::string> paths = {
        "ps4.db",
        "./ps4.hash",
        "sub/../ps4.flat",
        (repo / "ps4.db").string(),
        "hard.md",
        "link.md",
        "ps4.db.minisig",
        "ps4.flat.minisig",
        ".pkgindex/k.pub",
        "k.key",
        manifest,
        "packages/report",
        "pkgs/report",
        "new.SRCINFO",
    };
    // Where generate takes two keys, the other one gets a free name (new.key or new.pub), so the
    // refusal can only be about the path put in for "@". That free name must not appear afterwards
    // either.
    const std::vector<Program> programs = {
        {"pkgindex-check --summary", PKGINDEX_CHECK_BIN, {"--summary=@"}, 2},
        {"pkgindex-check --summary with the folder", PKGINDEX_CHECK_BIN, {"--summary", "@", "."}, 2},
        {"pkgindex-site --output", PKGINDEX_SITE_BIN, {"--output=@"}, 2},
        {"pkgindex-site -o", PKGINDEX_SITE_BIN, {"-o", "@"}, 2},
        {"pkgindex-sign verify --state", PKGINDEX_SIGN_BIN, {"verify", "--public-key", ".pkgindex/k.pub", "--state", "@"}, 7},
        {"pkgindex-sign generate --public-key", PKGINDEX_SIGN_BIN,
         {"generate", "--public-key", "@", "--secret-key", "new.key", "--unencrypted"}, 7},
        {"pkgindex-sign generate --secret-key", PKGINDEX_SIGN_BIN,
         {"generate", "--public-key", "new.pub", "--secret-key", "@", "--unencrypted"}, 7},
    };
    // Taken once, after all the setup; every refused run is held against this same state.
    const auto before = snapshot(repo.path());
    for (const Program& program : programs) {
        for (const std::string& path : paths) {
            SCOPED_TRACE(program.name + " " + path);
            std::vector<std::string> args;
            for (const std::string& arg : program.args) {
                const std::size_t at = arg.find('@');
                // For "--summary=@" and "ps4.db", `at` is 10, so the ten characters before it, the
                // path and the empty rest give "--summary=ps4.db". An argument without "@" passes
                // unchanged.
                args.push_back(at == std::string::npos ? arg : arg.substr(0, at) + path + arg.substr(at + 1));
            }
            const RunResult result = run(repo.path(), program.binary, args);
            EXPECT_FALSE(result.timed_out);
            EXPECT_EQ(result.status, program.status) << result.err;
            const auto lines = split_lines(result.err);
            // An assertion rather than an expectation, because `lines[0]` is read below and would
            // not exist if nothing had been printed.
            ASSERT_EQ(lines.size(), 1u) << result.err;
            // A key that generate may write is refused only because it
            // exists; everything else because it is read or published.
            const bool existing_key = program.name.starts_with("pkgindex-sign generate") &&
                                      (path == ".pkgindex/k.pub" || path == "k.key");
            EXPECT_NE(lines[0].find(existing_key ? "never overwrites a key file"
                                                 : "pkgindex never writes over a file it reads or publishes"),
                      std::string::npos)
                << lines[0];
            EXPECT_EQ(snapshot(repo.path()), before);
        }
    }

    // And the same options take a path that is none of these.
    const std::vector<std::vector<std::string>> allowed = {
        {PKGINDEX_CHECK_BIN, "--summary=sub/summary.md"},
        {PKGINDEX_SITE_BIN, "--output=sub/site"},
        {PKGINDEX_SIGN_BIN, "verify", "--public-key", ".pkgindex/k.pub", "--state", "sub/seen"},
        {PKGINDEX_SIGN_BIN, "generate", "--public-key", "sub/n.pub", "--secret-key", "sub/n.key", "--unencrypted"},
    };
    // The first element is the program and the rest its arguments. All four write beneath "sub",
    // which lets the comparison below leave out that folder alone.
    for (const auto& args : allowed) {
        SCOPED_TRACE(args[1]);
        const RunResult result = run(repo.path(), args[0].c_str(), {args.begin() + 1, args.end()});
        EXPECT_EQ(result.status, 0) << result.err;
    }
    for (const char* written : {"sub/summary.md", "sub/site/index.html", "sub/seen", "sub/n.pub"}) {
        EXPECT_TRUE(fs::is_regular_file(repo / written)) << written;
    }
    const auto after = snapshot(repo.path());
    for (const auto& [path, what] : before) {
        // An entry that has vanished makes `at` throw, which fails the test just as changed bytes
        // do.
        if (!path.starts_with("sub")) { EXPECT_EQ(after.at(path), what) << path; }
    }
}

// pkgindex-site says in one line where the site went and how to look at
// it (the folder as a word a shell takes back), and what to do about a
// folder it will not replace.
TEST(OutputGuard, SiteSaysWhereAndWhatToDo) {
    TempDir repo;
    fs::copy(fs::path(PKGINDEX_SOURCE_DIR) / "examples/sample-repo", repo.path(), fs::copy_options::recursive);
    ASSERT_EQ(run_pkgindex(repo.path()).status, 0);
    // Each folder name with the shell word expected for it. A quote inside single quotes has to
    // close them, add an escaped quote and open them again, so it's becomes 'it'\''s'.
    const std::vector<std::pair<std::string, std::string>> outputs = {
        {"site", "site"},
        {"my site", "'my site'"},
        {"it's", "'it'\\''s'"},
    };
    for (const auto& [output, word] : outputs) {
        SCOPED_TRACE(output);
        const RunResult result = run(repo.path(), PKGINDEX_SITE_BIN, {"--output", output});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "pkgindex-site: wrote the catalogue of 5 packages to " + word +
                                  "; publish that folder, or look at it first with: python3 -m http.server --bind "
                                  "127.0.0.1 --directory " + word + " (then open http://127.0.0.1:8000/)\n");
        // Lets a real shell read the word back: an unquoted "my site" would split into two
        // arguments and the file test would fail.
        const RunResult shell = run(repo.path(), "/bin/sh", {"-c", "test -f " + word + "/index.html"});
        EXPECT_EQ(shell.status, 0) << word;
    }
    // A folder with a file of its own and no .pkgindex-site, the marker whose absence the refusal
    // names.
    fs::create_directory(repo / "mine");
    write_file(repo / "mine/keep.txt", "kept");
    const RunResult refused = run(repo.path(), PKGINDEX_SITE_BIN, {"--output=mine"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "pkgindex-site: site not written: mine is a folder that pkgindex-site did not write (it has "
                           "no .pkgindex-site); it is left as it is: choose another --output, or remove the folder "
                           "first\n");
    // The refusal must come before anything in the folder is removed or replaced.
    EXPECT_EQ(read_file(repo / "mine/keep.txt"), "kept");
}

}  // namespace
}  // namespace pkgindex
