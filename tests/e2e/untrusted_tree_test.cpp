// Both programs on trees a stranger wrote: links at the outputs and at
// manifests, FIFOs, sockets, devices, manifests past the largest a manifest
// may be (100 GB among them) and one parsed beyond memory, a folder
// the walk cannot list. Each program runs as a child under a timeout and an
// address-space limit, so a hang or an abort fails its own case; a folder
// "victim/" beside the repository must come out exactly as it went in.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "check/tree_safety.h"
#include "common/test_support.h"
#include "discovery/manifest_walk.h"
#include "outputs/digest_file.h"
#include "outputs/flat_list.h"
#include "outputs/package_database.h"

namespace pkgindex {
namespace {

using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;
using testing::read_file;
using testing::sha512_hex_of_file;
using testing::split_lines;
using testing::write_file;
namespace fs = std::filesystem;

// Long enough for any of these runs, short enough that a hang is seen.
constexpr std::chrono::milliseconds kTimeout{10'000};
// The limit every run has (where the sanitizers allow one).
constexpr std::uint64_t kAddressSpace = 4ULL << 30;
// Whether a run can have an address-space limit: the sanitizers reserve
// far more address space than any limit here allows.
constexpr bool kLimitsAddressSpace =
#ifdef PKGINDEX_SANITIZED_BUILD
    false;
#else
    true;
#endif
// Manifests past the largest a manifest may be are refused by their size,
// unread, in a process far smaller than they are.
constexpr std::uint64_t kSmallProcess = 64ULL << 20;
constexpr std::uint64_t kHundredGigabytes = 100ULL << 30;
const std::string kTooLarge =
    "packages/x.SRCINFO: error: invalid data: the file is larger than 64 MiB (67108864 bytes), the most a manifest "
    "may hold";
// A valid manifest whose description alone is kLongText bytes, below the
// limit: read into a buffer of its size, then parsed into a copy of the
// description beside that buffer. The limit sits between the two, so the
// run fails after the read.
constexpr std::size_t kLongText = 40U << 20;
constexpr std::uint64_t kBetweenReadAndParse = 72ULL << 20;
// Deeper than PATH_MAX, so the walk cannot open the last folders.
constexpr int kDeepLevels = 400;

std::string manifest(const std::string& name, const std::string& description = "d") {
    return R"({"name":")" + name + R"(","version":"1.0","upstream":1,"description":")" + description +
           R"(","groups":[],"url":"","license":["MIT"],)"
           R"("depends":[],"optional_depends":[],"_make_depends":[],"provides":[],"conflicts":[],)"
           R"("replaces":[],"_maintainers":[]})";
}

void make_link(const std::string& target, const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
}

void make_fifo(const fs::path& at) {
    fs::create_directories(at.parent_path());
    if (::mkfifo(at.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed: " + at.string());
}

void make_socket(const fs::path& at) {
    fs::create_directories(at.parent_path());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = at.string();
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
    path.copy(address.sun_path, path.size());
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);  // the file stays
    if (bound != 0) throw std::runtime_error("bind failed: " + path);
}

// A file of `size` bytes that holds no data blocks.
void make_sparse(const fs::path& at, std::uint64_t size) {
    fs::create_directories(at.parent_path());
    const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("open failed: " + at.string());
    const int truncated = ::ftruncate(fd, static_cast<off_t>(size));
    ::close(fd);
    if (truncated != 0) throw std::runtime_error("ftruncate failed: " + at.string());
}

// kDeepLevels folders, one in the other, below `base`, with a manifest in
// the last: made through descriptors, as its path is too long for any call.
void make_deep_manifest(const fs::path& base) {
    fs::create_directories(base);
    int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
    const std::string name(20, 'd');
    for (int level = 0; dir >= 0 && level < kDeepLevels; ++level) {
        ::mkdirat(dir, name.c_str(), 0755);
        const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(dir);
        dir = next;
    }
    if (dir < 0) throw std::runtime_error("cannot build the deep folders");
    const int file = ::openat(dir, "deep.SRCINFO", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::close(dir);
    if (file < 0) throw std::runtime_error("cannot create the deep manifest");
    const std::string text = manifest("deep");
    const bool written = ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(file);
    if (!written) throw std::runtime_error("cannot write the deep manifest");
}

// Removes what `name` names in `dir`, whatever its depth: TempDir's removal
// goes by whole paths, which the deep folders outgrow.
void remove_at(int dir, const char* name) {
    if (::unlinkat(dir, name, 0) == 0 || errno != EISDIR) return;
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) return;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string child = entry->d_name;
        if (child != "." && child != "..") names.push_back(child);
    }
    for (const std::string& child : names) remove_at(::dirfd(listing), child.c_str());
    ::closedir(listing);
    ::unlinkat(dir, name, AT_REMOVEDIR);
}

// What a folder holds, link targets and contents included, keyed by path.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> items;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(entry.path(), dir).string();
        if (entry.is_symlink()) {
            items[rel] = "link " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            items[rel] = "file " + sha512_hex_of_file(entry.path());
        } else {
            items[rel] = entry.is_directory() ? "dir" : "other";
        }
    }
    return items;
}

// The rule codes of a gcc-format report, one per problem line.
std::multiset<std::string> codes_of(const std::string& report) {
    std::multiset<std::string> codes;
    for (const std::string& line : split_lines(report)) {
        if (!line.ends_with("]")) continue;
        const std::size_t open = line.rfind('[');
        if (open != std::string::npos) codes.insert(line.substr(open + 1, line.size() - open - 2));
    }
    return codes;
}

struct Expected {
    int status;
    std::string err_holds;  // a line of its diagnostic
    std::uint64_t rows = 0;  // package rows in ps4.db afterwards
};

struct Case {
    const char* name;
    // Builds the tree in `repo`; `victim` is the folder beside it.
    std::function<void(const fs::path& repo, const fs::path& victim)> build;
    Expected builder;
    int checker_status;
    std::multiset<std::string> checker_codes;
    std::string checker_out_holds;  // a part of one of its problem lines
    std::uint64_t address_space = kAddressSpace;  // RLIMIT_AS of both runs
    std::string checker_err = "";
    // Whether the case is about the limit itself; otherwise a build that
    // cannot run under one runs it without.
    bool needs_limit = true;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kLinkRefused = " is a symbolic link; pkgindex does not write through links";

std::vector<Case> cases() {
    const auto good = [](const fs::path& repo) { write_file(repo / "packages/a.SRCINFO", manifest("a")); };
    return {
        {"ManifestIsAFifo", [](const fs::path& repo, const fs::path&) { make_fifo(repo / "packages/x.SRCINFO"); },
         {101, "packages/x.SRCINFO: error: invalid data: not a regular file: a FIFO"},
         1, {"unreadable-manifest"}, "packages/x.SRCINFO: error: invalid data: not a regular file: a FIFO"},
        {"ManifestLinksToDevZero",
         [](const fs::path& repo, const fs::path&) { make_link("/dev/zero", repo / "packages/x.SRCINFO"); },
         {101, "packages/x.SRCINFO: error: invalid data: not a regular file: a character device"},
         1, {"unreadable-manifest", "link-outside-repository"}, "symbolic link to \"/dev/zero\" leads outside"},
        {"ManifestLinksToDevUrandom",
         [](const fs::path& repo, const fs::path&) { make_link("/dev/urandom", repo / "packages/x.SRCINFO"); },
         {101, "packages/x.SRCINFO: error: invalid data: not a regular file: a character device"},
         1, {"unreadable-manifest", "link-outside-repository"}, "symbolic link to \"/dev/urandom\" leads outside"},
        {"ManifestOf100GB",
         [](const fs::path& repo, const fs::path&) { make_sparse(repo / "packages/x.SRCINFO", kHundredGigabytes); },
         {101, kTooLarge}, 1, {"unreadable-manifest"}, kTooLarge + " [unreadable-manifest]\n", kSmallProcess, "",
         false},
        {"ManifestJustPastTheLimit",
         [](const fs::path& repo, const fs::path&) {
             make_sparse(repo / "packages/x.SRCINFO", kMaxManifestSize + 1);
         },
         {101, kTooLarge}, 1, {"unreadable-manifest"}, kTooLarge + " [unreadable-manifest]\n", kSmallProcess, "",
         false},
        // At the limit exactly: read and stored, a valid manifest padded
        // with spaces.
        {"ManifestAtTheLimit",
         [](const fs::path& repo, const fs::path&) {
             std::string text = manifest("x");
             text.append(kMaxManifestSize - text.size(), ' ');
             write_file(repo / "packages/x.SRCINFO", text);
         },
         {0, "", 1}, 0, {}, "checked 1 manifest: 0 errors, 0 warnings\n"},
        // Large manifests one after another: each is let go before the
        // next few are read, so the run holds about one at a time, not
        // one for each manifest the checker takes at once.
        {"LargeManifestsOneAfterAnother",
         [](const fs::path& repo, const fs::path&) {
             for (const char* name : {"a", "b", "c", "d"}) {
                 write_file(repo / "packages" / (std::string(name) + ".SRCINFO"),
                            manifest(name, std::string(kLongText / 4, 'x')));
             }
         },
         {0, "", 4}, 0, {}, "", kBetweenReadAndParse},
        // Out of memory past the read: no verdict from the checker.
        {"ManifestParsedBeyondMemory",
         [](const fs::path& repo, const fs::path&) {
             write_file(repo / "packages/x.SRCINFO", manifest("x", std::string(kLongText, 'x')));
         },
         {101, "Used the result of a failed step: os error 12 (OutOfMemory): Cannot allocate memory"},
         2, {}, "", kBetweenReadAndParse, "pkgindex-check: out of memory; nothing was checked to the end\n"},
        {"ManifestIsASocket", [](const fs::path& repo, const fs::path&) { make_socket(repo / "packages/x.SRCINFO"); },
         {101, "packages/x.SRCINFO: error: invalid data: not a regular file: a socket"},
         1, {"unreadable-manifest"}, "packages/x.SRCINFO: error: invalid data: not a regular file: a socket"},
        {"ManifestLinksToDevNull",
         [](const fs::path& repo, const fs::path&) { make_link("/dev/null", repo / "packages/x.SRCINFO"); },
         {101, "packages/x.SRCINFO: error: invalid data: not a regular file: a character device"},
         1, {"unreadable-manifest", "link-outside-repository"}, "symbolic link to \"/dev/null\" leads outside"},
        {"FlatListLinksOutside",
         [](const fs::path& repo, const fs::path&) {
             write_file(repo / "packages/key.SRCINFO", manifest("ssh-ed25519 AAAA attacker"));
             make_link("../victim/keep", repo / "ps4.flat");
         },
         {101, "Failed to create flat db: ps4.flat" + kLinkRefused},
         1, {"unsafe-output"}, "ps4.flat: error: ps4.flat is a symbolic link to \"../victim/keep\""},
        {"DigestFileLinksOutside",
         [good](const fs::path& repo, const fs::path&) {
             good(repo);
             make_link("../victim/new", repo / "ps4.hash");
         },
         {101, "Failed to create ps4.hash! Aborting...: ps4.hash" + kLinkRefused},
         1, {"unsafe-output"}, "ps4.hash: error: ps4.hash is a symbolic link to \"../victim/new\""},
        {"DatabaseLinksOutside",
         [good](const fs::path& repo, const fs::path&) {
             good(repo);
             make_link("../victim/new.db", repo / "ps4.db");
         },
         {101, "Failed to create database! Aborting...: ps4.db" + kLinkRefused},
         1, {"unsafe-output"}, "ps4.db: error: ps4.db is a symbolic link to \"../victim/new.db\""},
        {"DatabaseLinksInside",
         [good](const fs::path& repo, const fs::path&) {
             good(repo);
             fs::create_directories(repo / "data");
             make_link("data/index.db", repo / "ps4.db");
         },
         {101, "Failed to create database! Aborting...: ps4.db" + kLinkRefused},
         1, {"unsafe-output"}, "ps4.db: error: ps4.db is a symbolic link to \"data/index.db\""},
        {"FlatListIsAFifo",
         [good](const fs::path& repo, const fs::path&) {
             good(repo);
             make_fifo(repo / "ps4.flat");
         },
         {101, "Failed to create flat db: ps4.flat is not a regular file: a FIFO"},
         1, {"unsafe-output"}, "ps4.flat: error: ps4.flat is not a regular file but a FIFO"},
        {"DatabaseIsAFifo",
         [good](const fs::path& repo, const fs::path&) {
             good(repo);
             make_fifo(repo / "ps4.db");
         },
         {101, "Failed to create database! Aborting...: ps4.db is not a regular file: a FIFO"},
         1, {"unsafe-output"}, "ps4.db: error: ps4.db is not a regular file but a FIFO"},
        // A folder in place of an output is no hazard: its failure stays as
        // it was, and the checker foresees it as any other refusal.
        {"FlatListIsAFolder",
         [good](const fs::path& repo, const fs::path&) {
             good(repo);
             fs::create_directories(repo / "ps4.flat");
         },
         {101, "Failed to create flat db: os error 21 (IsADirectory): Is a directory", 1},
         1, {"output-refused"}, "ps4.flat: error: Failed to create flat db: os error 21 (IsADirectory): Is a directory"},
        // Read where it leads, as a manifest link always is; the checker warns.
        {"ManifestLinksOutside",
         [](const fs::path& repo, const fs::path& victim) {
             write_file(victim / "outside.SRCINFO", manifest("outside"));
             make_link("../../victim/outside.SRCINFO", repo / "packages/x.SRCINFO");
         },
         {0, "", 1},
         1, {"link-outside-repository"},
         "packages/x.SRCINFO: warning: symbolic link to \"../../victim/outside.SRCINFO\" leads outside"},
        {"PackagesLinksOutside",
         [](const fs::path& repo, const fs::path& victim) {
             write_file(victim / "tree/a.SRCINFO", manifest("a"));
             make_link("../victim/tree", repo / "packages");
         },
         {0, "", 1},
         1, {"link-outside-repository"}, "packages: warning: symbolic link to \"../victim/tree\" leads outside"},
        // Left out by the builder without a word, as a folder it cannot list
        // always is; the checker says so.
        {"ManifestBeyondPathMax",
         [good](const fs::path& repo, const fs::path&) {
             good(repo);
             make_deep_manifest(repo / "packages");
         },
         {0, "", 1},
         1, {"unreadable-entry"}, "(os error 36 (InvalidFilename): File name too long)"},
    };
}

class UntrustedTree : public ::testing::TestWithParam<Case> {
protected:
    // The tree of the case, fresh, beside a victim folder; the program's
    // result, and whether the victim folder is as it was.
    struct Outcome {
        RunResult run;
        std::map<std::string, std::string> victim_before, victim_after;
        std::uint64_t rows = 0;  // package rows in a regular ps4.db afterwards
    };

    // `binary` is the builder under test when not given.
    Outcome run(std::optional<std::string> binary, const std::vector<std::string>& args) {
        const Case& c = GetParam();
        TempDir top;
        const fs::path repo = top / "repo";
        const fs::path victim = top / "victim";
        fs::create_directories(repo);
        write_file(victim / "keep", "ssh-ed25519 AAAA owner\n");
        c.build(repo, victim);
        Outcome o;
        o.victim_before = snapshot(victim);

        RunOptions options;
        options.binary = binary;
        options.args = args;
        options.timeout = kTimeout;
        if (limits_address_space()) options.address_space_limit = c.address_space;
        o.run = testing::run_pkgindex(repo, options);
        o.victim_after = snapshot(victim);
        if (fs::is_regular_file(fs::symlink_status(repo / "ps4.db"))) {
            o.rows = std::stoull(testing::query(repo / "ps4.db", "select count(*) from packages").at(0).at(0));
        }
        const int top_fd = ::open(top.path().c_str(), O_RDONLY | O_DIRECTORY);
        remove_at(top_fd, "repo");
        ::close(top_fd);
        return o;
    }

    static bool limits_address_space() { return kLimitsAddressSpace; }

    void SetUp() override {
        if (GetParam().address_space != kAddressSpace && GetParam().needs_limit && !limits_address_space()) {
            GTEST_SKIP() << "the sanitized build cannot run under an address-space limit";
        }
    }
};

TEST_P(UntrustedTree, BuilderEndsSaysWhatItRefusedAndWritesNothingOutside) {
    const Case& c = GetParam();
    const Outcome o = run(std::nullopt, {});
    EXPECT_FALSE(o.run.timed_out) << "still running after " << kTimeout.count() << " ms";
    EXPECT_EQ(o.run.status, c.builder.status) << o.run.err;
    if (c.builder.status == 0) {
        EXPECT_EQ(o.run.err, "");
    } else {
        const std::vector<std::string> lines = split_lines(o.run.err);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.builder.err_holds), lines.end()) << o.run.err;
    }
    // A refusal comes before the commit: nothing committed.
    EXPECT_EQ(o.rows, c.builder.rows);
    EXPECT_EQ(o.victim_after, o.victim_before);
}

TEST_P(UntrustedTree, CheckerEndsAndReportsEachHazard) {
    const Case& c = GetParam();
    const Outcome o = run(PKGINDEX_CHECK_BIN, {"--strict"});
    EXPECT_FALSE(o.run.timed_out) << "still running after " << kTimeout.count() << " ms";
    EXPECT_EQ(o.run.status, c.checker_status) << o.run.out << o.run.err;
    EXPECT_EQ(o.run.err, c.checker_err);
    EXPECT_EQ(codes_of(o.run.out), c.checker_codes) << o.run.out;
    EXPECT_NE(o.run.out.find(c.checker_out_holds), std::string::npos) << o.run.out;
    EXPECT_EQ(o.victim_after, o.victim_before);
}

INSTANTIATE_TEST_SUITE_P(Trees, UntrustedTree, ::testing::ValuesIn(cases()),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// A manifest past the limit is an error in every format, the Markdown
// summary included, with the message that names the limit.
TEST(UntrustedTreeReport, AManifestPastTheLimitIsAnErrorInEveryFormat) {
    TempDir repo;
    make_sparse(repo / "packages/big.SRCINFO", kHundredGigabytes);
    write_file(repo / "packages/a.SRCINFO", manifest("a"));
    const std::string message =
        "invalid data: the file is larger than 64 MiB (67108864 bytes), the most a manifest may hold";
    const std::map<std::string, std::string> expected = {
        {"gcc", "packages/big.SRCINFO: error: " + message + " [unreadable-manifest]\n"},
        {"github", "::error file=packages/big.SRCINFO,title=pkgindex-check%3A unreadable-manifest::" + message + "\n"},
        {"json", "\"severity\": \"error\", \"code\": \"unreadable-manifest\", \"message\": \"" + message + "\""},
        {"sarif", "\"ruleId\": \"unreadable-manifest\", \"ruleIndex\": 1, \"level\": \"error\", \"message\": {\"text\": \"" +
                      message + "\"}"},
    };
    for (const auto& [format, holds] : expected) {
        SCOPED_TRACE(format);
        const fs::path summary = repo / ("summary-" + format + ".md");
        RunOptions options;
        options.binary = PKGINDEX_CHECK_BIN;
        options.args = {"--format=" + format, "--summary=" + summary.string()};
        options.timeout = kTimeout;
        if (kLimitsAddressSpace) options.address_space_limit = kSmallProcess;
        const RunResult result = testing::run_pkgindex(repo.path(), options);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.out.find(holds), std::string::npos) << result.out;
        const std::string markdown = read_file(summary);
        EXPECT_NE(markdown.find("unreadable-manifest"), std::string::npos) << markdown;
        EXPECT_NE(markdown.find("the file is larger than 64 MiB "), std::string::npos) << markdown;
    }
}

// The three rules of such trees in every format the checker writes, each
// with its code, from one tree that holds all three.
TEST(UntrustedTreeReport, EveryFormatNamesTheRules) {
    TempDir top;
    const fs::path repo = top / "repo";
    write_file(top / "victim/outside.SRCINFO", manifest("outside"));
    make_link("../../victim/outside.SRCINFO", repo / "packages/x.SRCINFO");
    make_link("../victim/keep", repo / "ps4.flat");
    make_deep_manifest(repo / "packages");
    const std::vector<std::string> codes = {"unsafe-output", "link-outside-repository", "unreadable-entry"};
    for (const char* format : {"gcc", "github", "json", "sarif"}) {
        SCOPED_TRACE(format);
        RunOptions options;
        options.binary = PKGINDEX_CHECK_BIN;
        options.args = {std::string("--format=") + format};
        options.timeout = kTimeout;
        const RunResult result = testing::run_pkgindex(repo, options);
        EXPECT_EQ(result.status, 1) << result.err;
        for (const std::string& code : codes) {
            // A result of the rule, not only the rule's entry in SARIF's list.
            const std::string as_result = std::string(format) == "sarif"  ? "\"ruleId\": \"" + code + "\""
                                          : std::string(format) == "json" ? "\"code\": \"" + code + "\""
                                          : std::string(format) == "gcc"  ? "[" + code + "]"
                                                                          : "title=pkgindex-check%3A " + code + "::";
            EXPECT_NE(result.out.find(as_result), std::string::npos) << code << "\n" << result.out;
        }
    }
    const int top_fd = ::open(top.path().c_str(), O_RDONLY | O_DIRECTORY);
    remove_at(top_fd, "repo");
    ::close(top_fd);
}

// The writes themselves, for a link put in place after the look before the
// transaction: refused with what happened, the file it leads to untouched.
TEST(OutputWrites, ALinkInPlaceIsRefusedNotWrittenThrough) {
    struct Row {
        const char* what;
        std::function<std::optional<Failure>(const char* path)> write;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"the name list",
         [](const char* path) -> std::optional<Failure> {
             FlatNameList names;
             names.append("ssh-ed25519 AAAA attacker");
             auto r = names.write(path);
             return r ? std::nullopt : std::optional(r.error());
         },
         "Failed to create flat db"},
        {"the digest file",
         [](const char* path) -> std::optional<Failure> {
             auto r = write_digest_file(std::string(128, 'a'), path);
             return r ? std::nullopt : std::optional(r.error());
         },
         "Failed to create ps4.hash! Aborting..."},
        {"the database",
         [](const char* path) -> std::optional<Failure> {
             PackageDatabase database;
             auto r = database.open(path);
             database.close();
             return r ? std::nullopt : std::optional(r.error());
         },
         "Failed to create database! Aborting..."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir top;
        write_file(top / "victim/keep", "ssh-ed25519 AAAA owner\n");
        for (const char* target : {"victim/keep", "victim/new"}) {
            SCOPED_TRACE(target);
            const fs::path link = top / "ps4.out";
            fs::remove(link);
            fs::create_symlink(target, link);
            const auto before = snapshot(top / "victim");
            const std::optional<Failure> failure = row.write(link.c_str());
            ASSERT_TRUE(failure.has_value());
            EXPECT_EQ(diagnostic(*failure), row.message + ": " + link.string() + kLinkRefused);
            EXPECT_EQ(snapshot(top / "victim"), before);
        }
    }
}

// The digest is read back without following a link either.
TEST(OutputWrites, TheDigestIsNotReadThroughALink) {
    TempDir top;
    write_file(top / "elsewhere.db", "not this one");
    fs::create_symlink("elsewhere.db", top / "ps4.db");
    auto digest = digest_database((top / "ps4.db").c_str());
    ASSERT_FALSE(digest);
    EXPECT_EQ(diagnostic(digest.error()),
              "Failed to open ps4.db! Aborting...: os error 40 (FilesystemLoop): Too many levels of symbolic links");
}

// Where a link leads, by its text and through the links it meets: from
// `level` folders below the repository folder.
TEST(LinkOutsideRepository, AbsoluteClimbingOutOrResolvingOutsideIsTold) {
    struct Row {
        const char* at;      // below the repository folder
        const char* target;
        std::size_t level;   // folders between the repository folder and the link
        bool outside;
    };
    const std::vector<Row> rows = {
        {"packages/abs.SRCINFO", "/etc/hostname", 1, true},
        {"packages/abs-dangling.SRCINFO", "/no/such/file", 1, true},
        {"packages/up-to-root.SRCINFO", "../ps4.flat", 1, false},
        {"packages/sub/out.SRCINFO", "../../../outside/file", 2, true},
        {"packages/sub/out-dangling.SRCINFO", "../../../no-such", 2, true},
        {"packages/sub/down-up.SRCINFO", "../x/../../packages/y.SRCINFO", 2, false},
        {"packages/sub/dot.SRCINFO", "./../y.SRCINFO", 2, false},
        {"packages/through-link.SRCINFO", "../inner/file", 1, true},
        {"packages/dangling.SRCINFO", "nowhere", 1, false},
        {"packages", "../outside", 0, true},
    };
    TempDir top;
    const fs::path repo = top / "repo";
    write_file(top / "outside/file", "x");
    fs::create_directories(repo / "packages/sub");
    write_file(repo / "ps4.flat", "");
    fs::create_symlink("../outside", repo / "inner");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.at);
        const fs::path at = repo / row.at;
        if (fs::exists(fs::symlink_status(at))) fs::remove_all(at);
        fs::create_symlink(row.target, at);
        const auto finding = check::link_outside_repository(repo.string(), at.string(), row.level);
        ASSERT_EQ(finding.has_value(), row.outside);
        if (!finding) continue;
        EXPECT_EQ(finding->rule, check::RuleId::kLinkOutsideRepository);
        EXPECT_NE(finding->message.find("symbolic link to \"" + std::string(row.target) + "\" leads outside"),
                  std::string::npos)
            << finding->message;
    }
}

}  // namespace
}  // namespace pkgindex
