// Runs that meet another user of ps4.db: a connection of the test that
// holds a lock, and a second run of the tool in the same folder.
//
// A lock held past the 5000 ms busy timeout must end the run with
// DatabaseBusy at the statement that needed it once the timeout is spent,
// keeping nothing of the run; a lock released in time must only delay it. Two runs at once must each end
// cleanly, and leave one complete run's rows and files that agree.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/test_support.h"
#include "fault_support.h"

namespace pkgindex {
namespace {

using testing::BackgroundRun;
using testing::database_state;
using testing::DatabaseState;
using testing::file_bytes;
using testing::manifest_json;
using testing::restore_file;
using testing::rows_fingerprint;
using testing::run_pkgindex;
using testing::RunResult;
using testing::sha512_hex_of_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

constexpr const char* kBusy = "SqliteFailure(class: DatabaseBusy, code: 5, message: \"database is locked\")";

// A connection of the test's own to ps4.db that holds a lock from
// construction until release() or destruction.
class LockHolder {
public:
    LockHolder(const fs::path& db, const char* begin) {
        if (sqlite3_open_v2(db.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot open " + db.string());
        }
        if (sqlite3_exec(db_, begin, nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string(begin) + " failed: " + sqlite3_errmsg(db_));
        }
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    void release() {
        if (db_ == nullptr) return;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
};

// A small repository whose database an earlier run filled with version 1.
class HeldLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a", "b"}) {
            write_file(repo / "packages" / (std::string(name) + ".SRCINFO"), manifest_json(name, "1", 1));
        }
        ASSERT_EQ(run_pkgindex(repo.path()).status, 0);
        for (const char* name : {"a", "b", "c"}) {
            write_file(repo / "packages" / (std::string(name) + ".SRCINFO"), manifest_json(name, "2", 1));
        }
        rows_before = database_state(repo / "ps4.db").rows;
        flat_before = file_bytes(repo / "ps4.flat");
        hash_before = file_bytes(repo / "ps4.hash");
    }

    void expect_nothing_kept() {
        const DatabaseState state = database_state(repo / "ps4.db");
        EXPECT_EQ(state.integrity, "ok");
        EXPECT_EQ(state.rows, rows_before);
        EXPECT_EQ(file_bytes(repo / "ps4.flat"), flat_before);
        EXPECT_EQ(file_bytes(repo / "ps4.hash"), hash_before);
    }

    TempDir repo;
    std::vector<std::vector<std::string>> rows_before;
    std::optional<std::string> flat_before, hash_before;
};

// A write lock: the table statement only reads and goes through; the first
// insert needs the lock, and the run gives up on it once SQLite has retried
// for the whole busy timeout.
TEST_F(HeldLockTest, WriteLockHeldPastTheTimeoutEndsTheRunWithDatabaseBusyAndKeepsNothing) {
    RunResult result;
    std::chrono::steady_clock::duration waited{};
    {
        LockHolder holder(repo / "ps4.db", "BEGIN IMMEDIATE");
        const auto started = std::chrono::steady_clock::now();
        result = run_pkgindex(repo.path());
        waited = std::chrono::steady_clock::now() - started;
    }
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.err, std::string("Failed to insert package into database! Aborting...: ") + kBusy + "\n");
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 5) << result.out;
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    expect_nothing_kept();
}

TEST_F(HeldLockTest, LockReleasedWithinTheTimeoutOnlyDelaysTheRun) {
    LockHolder holder(repo / "ps4.db", "BEGIN IMMEDIATE");
    BackgroundRun run(repo.path());
    // The first insert line is printed right before the insert that has
    // to wait for the lock; release it once the run is waiting there.
    for (int i = 0; i < 2000 && run.out().find(" Inserting: ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(run.out().find(" Inserting: "), std::string::npos) << "the run never reached its first insert";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder.release();
    EXPECT_EQ(run.wait(), 0) << run.err();
    const DatabaseState state = database_state(repo / "ps4.db");
    EXPECT_EQ(state.integrity, "ok");
    EXPECT_EQ(state.rows.size(), 3u);
    for (const auto& row : state.rows) EXPECT_EQ(row.at(1), "2") << row.at(0);
    EXPECT_EQ(file_bytes(repo / "ps4.hash"), sha512_hex_of_file(repo / "ps4.db"));
}

// Two runs of the tool at once over a repository of a few thousand
// packages, whose database an earlier run filled with other versions.
TEST(TwoRunsAtOnce, EachEndsCleanlyAndTheFilesHoldOneCompleteRun) {
    constexpr std::size_t kPackages = 3000;
    TempDir repo;
    testing::link_packages(repo.path(), testing::shared_tree({"contention", kPackages, "1"}));
    {
        BackgroundRun earlier(repo.path());
        ASSERT_EQ(earlier.wait(), 0) << earlier.err();
    }
    const std::optional<std::string> db_before = file_bytes(repo / "ps4.db");
    const std::optional<std::string> flat_before = file_bytes(repo / "ps4.flat");
    const std::optional<std::string> hash_before = file_bytes(repo / "ps4.hash");
    const std::string rows_before = rows_fingerprint(database_state(repo / "ps4.db").rows);

    // What one run alone leaves.
    testing::link_packages(repo.path(), testing::shared_tree({"contention", kPackages, "2"}));
    {
        BackgroundRun alone(repo.path());
        ASSERT_EQ(alone.wait(), 0) << alone.err();
    }
    const std::string rows_after = rows_fingerprint(database_state(repo / "ps4.db").rows);
    const std::string flat_after = *file_bytes(repo / "ps4.flat");
    ASSERT_NE(rows_before, rows_after);

    // The second run starts with the first, or a little into it.
    int both_completed = 0;
    for (const int stagger_ms : {0, 0, 20, 100}) {
        SCOPED_TRACE("second run started " + std::to_string(stagger_ms) + " ms after the first");
        restore_file(repo / "ps4.db", db_before);
        restore_file(repo / "ps4.db-journal", std::nullopt);
        restore_file(repo / "ps4.flat", flat_before);
        restore_file(repo / "ps4.hash", hash_before);

        BackgroundRun first(repo.path());
        std::this_thread::sleep_for(std::chrono::milliseconds(stagger_ms));
        BackgroundRun second(repo.path());
        const int statuses[] = {first.wait(), second.wait()};
        const std::string errs[] = {first.err(), second.err()};
        int completed = 0;
        for (int i = 0; i < 2; ++i) {
            if (statuses[i] == 0) {
                ++completed;
                EXPECT_EQ(errs[i], "");
            } else {
                EXPECT_EQ(statuses[i], 101);
                EXPECT_NE(errs[i].find(kBusy), std::string::npos) << errs[i];
            }
        }

        const DatabaseState state = database_state(repo / "ps4.db");
        EXPECT_EQ(state.integrity, "ok");
        const std::string rows = rows_fingerprint(state.rows);
        if (completed == 0) {
            EXPECT_EQ(rows, rows_before);
            EXPECT_EQ(file_bytes(repo / "ps4.flat"), flat_before);
            EXPECT_EQ(file_bytes(repo / "ps4.hash"), hash_before);
        } else {
            // A run that meets the other's lock fails at a statement, before
            // it writes either file; the files are the completed run's.
            EXPECT_EQ(rows, rows_after);
            EXPECT_EQ(file_bytes(repo / "ps4.flat"), flat_after);
            EXPECT_EQ(file_bytes(repo / "ps4.hash"), sha512_hex_of_file(repo / "ps4.db"));
        }
        both_completed += completed == 2 ? 1 : 0;
        if (HasFailure()) return;
    }
    RecordProperty("rounds_where_both_runs_completed", both_completed);
}

}  // namespace
}  // namespace pkgindex
