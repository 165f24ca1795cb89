// The name list kept out of memory: past its buffer the run moves the names
// to a file with no name in the repository's folder, and copies that file
// into ps4.flat after the commit. The real binary, with the fault library
// preloaded, over a repository whose names are longer than the buffer.
//
// A traced run lists every call on that file (opened as "."); each in turn
// is made to fail, stop short or kill the run. A failure to make or write
// the file must change nothing the run leaves (the names stay in memory
// instead); a failure to read it back is a failure to write ps4.flat, with
// what was copied so far in it; a kill leaves what a kill at that point of
// the run leaves. No run leaves any file beside its own three and the
// journal.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "fault_support.h"

namespace pkgindex {
namespace {

using testing::database_state;
using testing::fault_env;
using testing::file_bytes;
using testing::kSanitizedBuild;
using testing::kSanitizedSkipReason;
using testing::manifest_json;
using testing::read_trace;
using testing::restore_file;
using testing::run_pkgindex;
using testing::RunOptions;
using testing::RunResult;
using testing::sha512_hex_of_file;
using testing::TempDir;
using testing::TracedCall;
using testing::write_file;
namespace fs = std::filesystem;

using Rows = std::vector<std::vector<std::string>>;

constexpr int kKilled = 128 + 9;
constexpr const char* kSpill = ".";  // the path the unnamed file is opened with
constexpr const char* kFlatWrite = "Failed to write flat db";

// Three names of 40,000 bytes: the second and the third each find the
// 64 KiB buffer too full, so the list goes to the file twice and is read
// back in two pieces.
constexpr std::size_t kNameLength = 40'000;

std::string long_name(char c) { return std::string(kNameLength, c); }

// What the run must have left.
enum class Left {
    untouched,  // the earlier run's rows, ps4.flat and ps4.hash
    flat_cut,   // this run's rows, the first `cut` bytes of its list, the earlier ps4.hash
    complete,   // this run's rows and list, and the digest of ps4.db
};

struct Reference {
    TempDir repo;
    std::optional<std::string> db_before, flat_before, hash_before;
    Rows rows_before, rows_after;
    std::string flat_after;
    std::vector<TracedCall> trace;

    Reference() {
        write_file(repo / "packages/a/a.SRCINFO", manifest_json(long_name('a'), "1", 1));
        write_file(repo / "packages/b/b.SRCINFO", manifest_json(long_name('b'), "1", 2));
        write_file(repo / "packages/b/c/c.SRCINFO", manifest_json(long_name('c'), "1", 3));
        if (const RunResult earlier = run_pkgindex(repo.path()); earlier.status != 0) {
            throw std::runtime_error("earlier run failed: " + earlier.err);
        }
        db_before = file_bytes(repo / "ps4.db");
        flat_before = file_bytes(repo / "ps4.flat");
        hash_before = file_bytes(repo / "ps4.hash");
        rows_before = database_state(repo / "ps4.db").rows;
        for (const char* m : {"a/a", "b/b", "b/c/c"}) {
            const char c = std::string_view(m).back();
            write_file(repo / "packages" / (std::string(m) + ".SRCINFO"), manifest_json(long_name(c), "2", 1));
        }

        TempDir scratch;
        RunOptions options;
        options.extra_env = fault_env("", scratch / "trace");
        if (const RunResult run = run_pkgindex(repo.path(), options); run.status != 0) {
            throw std::runtime_error("reference run failed: " + run.err);
        }
        rows_after = database_state(repo / "ps4.db").rows;
        flat_after = *file_bytes(repo / "ps4.flat");
        trace = read_trace(scratch / "trace");
        put_back();
    }

    void put_back() const {
        restore_file(repo / "ps4.db", db_before);
        restore_file(repo / "ps4.db-journal", std::nullopt);
        restore_file(repo / "ps4.flat", flat_before);
        restore_file(repo / "ps4.hash", hash_before);
    }

    // The calls on the unnamed file, by trace index.
    std::vector<std::size_t> spill_calls() const {
        std::vector<std::size_t> calls;
        for (std::size_t i = 0; i < trace.size(); ++i) {
            if (trace[i].path == kSpill) calls.push_back(i);
        }
        return calls;
    }

    // True when trace call `t` comes after the commit (the journal's
    // deletion).
    bool after_commit(std::size_t t) const {
        for (std::size_t i = 0; i < t; ++i) {
            if (trace[i].call == "unlink" && trace[i].path == "ps4.db-journal") return true;
        }
        return false;
    }
};

const Reference& reference() {
    static const Reference instance;
    return instance;
}

void expect_left(const Reference& ref, Left left, std::size_t cut = 0) {
    const fs::path& dir = ref.repo.path();
    const auto state = database_state(dir / "ps4.db");
    EXPECT_EQ(state.integrity, "ok");
    EXPECT_EQ(state.rows, left == Left::untouched ? ref.rows_before : ref.rows_after);
    switch (left) {
        case Left::untouched: EXPECT_EQ(file_bytes(dir / "ps4.flat"), ref.flat_before); break;
        case Left::flat_cut: EXPECT_EQ(file_bytes(dir / "ps4.flat"), ref.flat_after.substr(0, cut)); break;
        case Left::complete: EXPECT_EQ(file_bytes(dir / "ps4.flat"), ref.flat_after); break;
    }
    if (left == Left::complete) {
        EXPECT_EQ(file_bytes(dir / "ps4.hash"), sha512_hex_of_file(dir / "ps4.db"));
    } else {
        EXPECT_EQ(file_bytes(dir / "ps4.hash"), ref.hash_before);
    }
    // Nothing else beside the outputs: the unnamed file never gets a name.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    names.erase("ps4.db-journal");  // a killed transaction's, rolled back by the next connection
    EXPECT_EQ(names, (std::set<std::string>{"packages", "ps4.db", "ps4.flat", "ps4.hash"}));
}

class NameSpill : public ::testing::Test {
protected:
    void SetUp() override {
        if (kSanitizedBuild) GTEST_SKIP() << kSanitizedSkipReason;
    }
};

TEST_F(NameSpill, TheReferenceRunMovesTheListOutOfMemoryAndBackIntoPs4Flat) {
    const Reference& ref = reference();
    std::map<std::string, int> calls;
    for (const std::size_t t : ref.spill_calls()) ++calls[ref.trace[t].call];
    // Opened once, written twice (the buffer each time it filled), read
    // back in two pieces, closed; and the list whole in ps4.flat.
    EXPECT_EQ(calls, (std::map<std::string, int>{{"open", 1}, {"write", 2}, {"pread", 2}, {"close", 1}}));
    // The walk's order is the file system's.
    std::multiset<std::string> lines;
    for (std::size_t at = 0; at < ref.flat_after.size();) {
        const std::size_t end = ref.flat_after.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        lines.insert(ref.flat_after.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_EQ(lines, (std::multiset<std::string>{long_name('a'), long_name('b'), long_name('c')}));
}

// Each fault on each call on the unnamed file, and what the run must do.
TEST_F(NameSpill, EveryCallOnTheUnnamedFileFailsWithoutLosingAName) {
    const Reference& ref = reference();
    const std::vector<std::size_t> calls = ref.spill_calls();
    ASSERT_FALSE(calls.empty());
    std::size_t preads = 0;
    for (const std::size_t t : calls) {
        const TracedCall& c = ref.trace[t];
        const bool transfer = c.call == "write" || c.call == "pread";
        // The bytes of ps4.flat written before this call, when it reads
        // the file back.
        const std::size_t copied = c.call == "pread" ? preads++ * 64 * 1024 : 0;
        struct Try {
            std::string action;
            int status;
            std::string diagnostic;
            Left left;
        };
        std::vector<Try> tries = {{"errno=EINTR", 0, "", Left::complete}};
        if (c.call == "pread") {
            tries.push_back({"errno=EIO", 101, std::string(kFlatWrite) + ": os error 5 (InputOutput): Input/output error",
                             Left::flat_cut});
            tries.push_back({"transfer=0", 101,
                             std::string(kFlatWrite) + ": the names kept in a temporary file ended early",
                             Left::flat_cut});
        } else {
            // Opening or writing the file fails: the names stay in memory.
            tries.push_back({"errno=ENOSPC", 0, "", Left::complete});
            if (c.call == "write") tries.push_back({"transfer=0", 0, "", Left::complete});
        }
        if (transfer) tries.push_back({"transfer=1", 0, "", Left::complete});
        // Killed before the call: during the walk nothing has taken hold;
        // while ps4.flat is copied it holds what was copied; the file is
        // closed after the run's last step.
        const Left killed = c.call == "close" ? Left::complete : ref.after_commit(t) ? Left::flat_cut : Left::untouched;
        tries.push_back({"kill", kKilled, "", killed});

        for (const Try& attempt : tries) {
            const std::string rule =
                "call=" + c.call + ";path=" + kSpill + ";nth=" + std::to_string(c.ordinal) + ";" + attempt.action;
            SCOPED_TRACE("PKGINDEX_FAULT=" + rule);
            ref.put_back();
            RunOptions options;
            options.extra_env = fault_env(rule);
            const RunResult run = run_pkgindex(ref.repo.path(), options);
            EXPECT_EQ(run.status, attempt.status);
            EXPECT_EQ(run.err, attempt.diagnostic.empty() ? "" : attempt.diagnostic + "\n");
            expect_left(ref, attempt.left, copied);
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace pkgindex
