// A ps4.db that another program switched to write-ahead logging (a setting
// kept in the file, which outlasts that program). Its committed pages sit in
// ps4.db-wal until a checkpoint moves them into ps4.db, so the run must do
// that before it takes the digest, or clients get a ps4.hash that does not
// match the ps4.db they download. The mode is the owner's and stays.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "common/test_support.h"
#include "fault_support.h"

namespace pkgindex {
namespace {

using testing::database_state;
using testing::fault_env;
using testing::file_bytes;
using testing::manifest_json;
using testing::read_file;
using testing::run_pkgindex;
using testing::RunOptions;
using testing::RunResult;
using testing::sha512_hex_of_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

void switch_to_write_ahead_log(const fs::path& db) {
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(handle, "PRAGMA journal_mode=wal", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(handle);
        throw std::runtime_error("cannot switch " + db.string() + " to write-ahead logging");
    }
    sqlite3_close(handle);
}

// Read from the file's header (bytes 18 and 19 are 2 in write-ahead-log
// mode), so that looking opens no connection that could change the file.
bool in_write_ahead_log_mode(const fs::path& db) {
    const std::string bytes = read_file(db);
    return bytes.size() >= 20 && bytes[18] == 2 && bytes[19] == 2;
}

class WriteAheadLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(repo / "packages/a.SRCINFO", manifest_json("a", "1", 1));
        write_file(repo / "packages/b.SRCINFO", manifest_json("b", "1", 1));
        const RunResult first = run_pkgindex(repo.path());
        ASSERT_EQ(first.status, 0) << first.err;
        switch_to_write_ahead_log(repo / "ps4.db");
        ASSERT_TRUE(in_write_ahead_log_mode(repo / "ps4.db"));
    }

    TempDir repo;
};

TEST_F(WriteAheadLogTest, TheDigestIsThatOfTheFileTheRunLeaves) {
    // Checked once the process has ended, as a client would, on a second
    // run over the same manifests and on a run over changed ones.
    for (const char* step : {"same manifests", "changed manifests"}) {
        if (std::string(step) == "changed manifests") {
            write_file(repo / "packages/a.SRCINFO", manifest_json("a", "2", 1, 3000));
            write_file(repo / "packages/c.SRCINFO", manifest_json("c", "1", 1, 3000));
        }
        const RunResult result = run_pkgindex(repo.path());
        ASSERT_EQ(result.status, 0) << step << ": " << result.err;
        EXPECT_EQ(read_file(repo / "ps4.hash"), sha512_hex_of_file(repo / "ps4.db")) << step;
        EXPECT_TRUE(result.out.find("=> Hash: " + read_file(repo / "ps4.hash") + "\n") != std::string::npos) << step;
        EXPECT_TRUE(in_write_ahead_log_mode(repo / "ps4.db")) << step;
    }
    const testing::DatabaseState state = database_state(repo / "ps4.db");
    EXPECT_EQ(state.integrity, "ok");
    ASSERT_EQ(state.rows.size(), 3u);
    EXPECT_EQ(state.rows[0][1], "2");  // a, replaced by the changed manifest
}

TEST_F(WriteAheadLogTest, ACheckpointThatFailsEndsTheRunKeepingTheRowsAndTheEarlierHash) {
    if (testing::kSanitizedBuild) GTEST_SKIP() << testing::kSanitizedSkipReason;
    write_file(repo / "packages/c.SRCINFO", manifest_json("c", "1", 1));
    const std::optional<std::string> flat_before = file_bytes(repo / "ps4.flat");
    const std::optional<std::string> hash_before = file_bytes(repo / "ps4.hash");

    // In this mode the commit writes only ps4.db-wal; the first write to
    // ps4.db itself is the checkpoint's.
    RunOptions options;
    options.extra_env = fault_env("call=pwrite;path=ps4.db;errno=EIO");
    const RunResult result = run_pkgindex(repo.path(), options);

    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.err,
              "Failed to move the committed pages from ps4.db-wal into ps4.db! Aborting...: "
              "SqliteFailure(class: SystemIoFailure, code: 778, message: \"disk I/O error\")\n");
    EXPECT_EQ(result.out.find(" Database Populated!"), std::string::npos) << result.out;
    EXPECT_EQ(file_bytes(repo / "ps4.flat"), flat_before);
    EXPECT_EQ(file_bytes(repo / "ps4.hash"), hash_before);
    const testing::DatabaseState state = database_state(repo / "ps4.db");
    EXPECT_EQ(state.integrity, "ok");
    EXPECT_EQ(state.rows.size(), 3u);  // the run's rows were committed before the checkpoint
    EXPECT_TRUE(in_write_ahead_log_mode(repo / "ps4.db"));
}

}  // namespace
}  // namespace pkgindex
