// Runs killed with SIGKILL midway through indexing a repository of 10,000
// packages, over a database that an earlier run filled with other versions.
//
// Whenever the kill lands, the next connection must find ps4.db sound and
// holding either exactly the earlier rows or every row of the new run,
// never a part of it; and ps4.flat and ps4.hash must not have moved while
// the earlier rows stand. The rows are large enough that SQLite's page cache
// spills into ps4.db before the commit, so kills during the inserts find
// uncommitted pages in the file that the journal has to undo.
//
// The kill points are picked two ways: by time, spread over the length of an
// uninterrupted run; and by the fault library, on chosen writes and syncs of
// ps4.db and its journal, on the journal's deletion, the commit's last
// step, and on the file with no name that holds the name list out of
// memory. A kill never leaves a file beside the run's outputs.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/test_support.h"
#include "fault_support.h"

namespace pkgindex {
namespace {

using testing::BackgroundRun;
using testing::database_state;
using testing::DatabaseState;
using testing::fault_env;
using testing::file_bytes;
using testing::kSanitizedBuild;
using testing::read_trace;
using testing::restore_file;
using testing::rows_fingerprint;
using testing::sha512_hex_of_file;
using testing::TempDir;
using testing::TracedCall;
namespace fs = std::filesystem;

constexpr std::size_t kPackages = 10'000;
constexpr std::size_t kRetired = 100;  // in the earlier run only; their rows stay
constexpr std::size_t kPadding = 200;  // bytes of description per row
constexpr int kKilled = 128 + 9;

class CrashTest : public ::testing::Test {
protected:
    struct Repository {
        TempDir dir;
        std::optional<std::string> db_before, flat_before, hash_before;
        std::string rows_before, rows_after;  // fingerprints
        std::string flat_after;
        std::chrono::microseconds run_time{0};
    };

    static void SetUpTestSuite() {
        if (kSanitizedBuild) return;  // see SetUp
        repo_ = new Repository();
        const fs::path& root = repo_->dir.path();
        testing::link_packages(root, testing::shared_tree({"crash", kPackages, "1", kPadding, kRetired}));
        run_to_end("earlier");
        repo_->db_before = file_bytes(root / "ps4.db");
        repo_->flat_before = file_bytes(root / "ps4.flat");
        repo_->hash_before = file_bytes(root / "ps4.hash");
        repo_->rows_before = rows_fingerprint(database_state(root / "ps4.db").rows);

        // The new run: new versions, and the retired packages' manifests gone.
        testing::link_packages(root, testing::shared_tree({"crash", kPackages, "2", kPadding}));
        const auto start = std::chrono::steady_clock::now();
        run_to_end("new");
        repo_->run_time =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        repo_->rows_after = rows_fingerprint(database_state(root / "ps4.db").rows);
        repo_->flat_after = *file_bytes(root / "ps4.flat");
    }

    static void TearDownTestSuite() {
        delete repo_;
        repo_ = nullptr;
    }

    static void run_to_end(const char* which) {
        BackgroundRun run(repo_->dir.path());
        if (run.wait() != 0) throw std::runtime_error(std::string(which) + " run failed: " + run.err());
    }

    void SetUp() override {
        // A killed run cannot report what the sanitizers find, and the same
        // kills run in the plain build.
        if (kSanitizedBuild) GTEST_SKIP() << "killed runs report nothing to the sanitizers";
        ASSERT_NE(repo_, nullptr);
        ASSERT_NE(repo_->rows_before, repo_->rows_after);
        ASSERT_NE(repo_->flat_before, repo_->flat_after);
    }

    static fs::path path(const char* name) { return repo_->dir / name; }

    static void put_back_earlier_state() {
        restore_file(path("ps4.db"), repo_->db_before);
        restore_file(path("ps4.db-journal"), std::nullopt);
        restore_file(path("ps4.flat"), repo_->flat_before);
        restore_file(path("ps4.hash"), repo_->hash_before);
    }

    // What the next connection finds after a run that was killed (or
    // finished first): true when it holds the new run, false for the
    // earlier rows; a failure for anything else.
    static bool expect_whole_state(int status) {
        EXPECT_TRUE(status == kKilled || status == 0) << "status " << status;
        // No file of the run's own beside its outputs: the name list it
        // keeps out of memory has no name.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(repo_->dir.path())) {
            names.insert(entry.path().filename().string());
        }
        names.erase("ps4.db-journal");
        EXPECT_EQ(names, (std::set<std::string>{"packages", "ps4.db", "ps4.flat", "ps4.hash"}));
        const std::optional<std::string> flat = file_bytes(path("ps4.flat"));
        const std::optional<std::string> hash = file_bytes(path("ps4.hash"));
        const DatabaseState state = database_state(path("ps4.db"));
        EXPECT_EQ(state.integrity, "ok");
        const std::string rows = rows_fingerprint(state.rows);
        if (rows == repo_->rows_before) {
            EXPECT_NE(status, 0) << "a complete run must leave its rows";
            EXPECT_EQ(flat, repo_->flat_before) << "ps4.flat moved while the earlier rows stand";
            EXPECT_EQ(hash, repo_->hash_before) << "ps4.hash moved while the earlier rows stand";
            return false;
        }
        EXPECT_EQ(rows, repo_->rows_after) << "neither the earlier rows nor the whole new run";
        // After the commit: ps4.flat is the earlier one, or (part of) the new list.
        EXPECT_TRUE(flat == repo_->flat_before || (flat && repo_->flat_after.starts_with(*flat)));
        if (status == 0) {
            EXPECT_EQ(flat, repo_->flat_after);
            EXPECT_EQ(hash, sha512_hex_of_file(path("ps4.db")));
        }
        return true;
    }

    static Repository* repo_;
};

CrashTest::Repository* CrashTest::repo_ = nullptr;

TEST_F(CrashTest, KilledAtTimesSpreadOverTheRunLeavesTheEarlierRowsOrTheWholeNewRun) {
    // From right after the start to a little past the end of an
    // uninterrupted run: 20 kill points.
    constexpr int kPoints = 20;
    int earlier = 0;
    int whole = 0;
    for (int k = 0; k < kPoints; ++k) {
        const auto delay = repo_->run_time * k / (kPoints - 4);
        SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
        put_back_earlier_state();
        BackgroundRun run(repo_->dir.path());
        std::this_thread::sleep_for(delay);
        run.kill();
        const int status = run.wait();
        (expect_whole_state(status) ? whole : earlier) += 1;
        if (HasFailure()) return;
    }
    // Which side each kill lands on is up to the scheduler; both counts
    // are recorded for the log, not checked.
    RecordProperty("kills_that_left_the_earlier_rows", earlier);
    RecordProperty("kills_that_left_the_new_run", whole);
}

TEST_F(CrashTest, KilledAtChosenWritesAndSyncsOfTheDatabaseAndItsJournal) {
    // A traced run lists the writes and syncs; the journal's deletion is
    // where the commit takes hold.
    put_back_earlier_state();
    TempDir scratch;
    {
        BackgroundRun traced(repo_->dir.path(), fault_env("", scratch / "trace"));
        ASSERT_EQ(traced.wait(), 0) << traced.err();
    }
    const std::vector<TracedCall> trace = read_trace(scratch / "trace");
    std::optional<std::size_t> commit_point;
    std::vector<std::size_t> candidates;
    std::vector<std::size_t> spill_points;
    std::size_t db_writes_before_commit = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const TracedCall& c = trace[i];
        // The name list's unnamed file ("."), written during the walk and
        // read back after the commit: every call on it.
        if (c.path == ".") spill_points.push_back(i);
        if (c.path != "ps4.db" && c.path != "ps4.db-journal") continue;
        if (c.call == "unlink" && !commit_point) commit_point = i;
        if (c.call == "pwrite" || c.call == "fdatasync" || c.call == "unlink" || c.call == "ftruncate") {
            candidates.push_back(i);
        }
        if (c.call == "pwrite" && c.path == "ps4.db" && !commit_point) ++db_writes_before_commit;
    }
    ASSERT_TRUE(commit_point.has_value());
    ASSERT_GT(candidates.size(), 20u);

    // Every sync and the deletion; of the writes, the first two, the last
    // two and an even spread between.
    std::vector<std::size_t> points;
    constexpr std::size_t kSpread = 12;
    for (std::size_t n = 0; n < candidates.size(); ++n) {
        const TracedCall& c = trace[candidates[n]];
        const bool edge = n < 2 || n + 2 >= candidates.size();
        const bool spread = n % (candidates.size() / kSpread) == 0;
        if (c.call != "pwrite" || edge || spread) points.push_back(candidates[n]);
    }
    // The cache spills into ps4.db before the commit, so some kills find
    // uncommitted pages in the database file.
    EXPECT_GT(db_writes_before_commit, 0u);
    // The 10,000 names fill the list's buffer, so the list leaves memory.
    ASSERT_FALSE(spill_points.empty());
    points.insert(points.end(), spill_points.begin(), spill_points.end());

    for (const std::size_t point : points) {
        const TracedCall& c = trace[point];
        const std::string rule = "call=" + c.call + ";path=" + c.path + ";nth=" + std::to_string(c.ordinal) + ";kill";
        SCOPED_TRACE("PKGINDEX_FAULT=" + rule);
        put_back_earlier_state();
        BackgroundRun run(repo_->dir.path(), fault_env(rule));
        const int status = run.wait();
        EXPECT_EQ(status, kKilled);
        // Killed right before the call: up to the journal's deletion the
        // commit has not taken hold.
        EXPECT_EQ(expect_whole_state(status), point > *commit_point);
        if (HasFailure()) return;
    }
    RecordProperty("kill_points", static_cast<int>(points.size()));
}

}  // namespace
}  // namespace pkgindex
