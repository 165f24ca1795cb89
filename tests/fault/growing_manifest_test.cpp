// A manifest whose size changes between the fstat that measures it and
// the reads: the fault library makes fstat report another size than the
// file's. Both programs refuse a file that turns out past the largest
// manifest once it passes that limit, read whole a file that grows but
// stays below it, and refuse by the reported size alone without reading.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "discovery/manifest_walk.h"
#include "fault_support.h"

namespace pkgindex {
namespace {

using testing::fault_env;
using testing::kSanitizedBuild;
using testing::kSanitizedSkipReason;
using testing::read_trace;
using testing::run_pkgindex;
using testing::RunOptions;
using testing::RunResult;
using testing::split_lines;
using testing::TempDir;
using testing::TracedCall;
using testing::write_file;
namespace fs = std::filesystem;

const std::string kTooLarge =
    "packages/x.SRCINFO: error: invalid data: the file is larger than 64 MiB (67108864 bytes), the most a manifest "
    "may hold";

std::string padded_manifest(std::size_t size) {
    std::string text = testing::valid_manifest("x");
    if (text.size() < size) text.append(size - text.size(), ' ');
    return text;
}

void make_sparse(const fs::path& at, std::uint64_t size) {
    fs::create_directories(at.parent_path());
    const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("open failed: " + at.string());
    const int truncated = ::ftruncate(fd, static_cast<off_t>(size));
    ::close(fd);
    if (truncated != 0) throw std::runtime_error("ftruncate failed: " + at.string());
}

struct Case {
    const char* name;
    std::uint64_t file_size;      // sparse when no manifest fits it
    bool valid;                   // a valid manifest padded with spaces to file_size
    std::uint64_t reported_size;  // what fstat says
    bool refused;
    bool read_at_all;  // whether the manifest is read
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class GrowingManifest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (kSanitizedBuild) GTEST_SKIP() << kSanitizedSkipReason;
    }

    struct Outcome {
        RunResult run;
        std::vector<TracedCall> calls;
    };

    static Outcome run(const std::vector<std::string>& binary) {
        const Case& c = GetParam();
        TempDir repo;
        const fs::path manifest = repo / "packages/x.SRCINFO";
        if (c.valid) {
            write_file(manifest, padded_manifest(c.file_size));
        } else {
            make_sparse(manifest, c.file_size);
        }
        RunOptions options;
        if (!binary.empty()) options.binary = binary.front();
        options.timeout = std::chrono::milliseconds(20'000);
        // Room for the largest manifest, and not for much more.
        options.address_space_limit = 512ULL << 20;
        options.extra_env = fault_env("call=fstat;path=x.SRCINFO;size=" + std::to_string(c.reported_size),
                                      repo / "trace");
        Outcome o;
        o.run = run_pkgindex(repo.path(), options);
        o.calls = read_trace(repo / "trace");
        return o;
    }

    static bool read_manifest(const std::vector<TracedCall>& calls) {
        return std::ranges::any_of(
            calls, [](const TracedCall& call) { return call.call == "read" && call.path == "x.SRCINFO"; });
    }
};

TEST_P(GrowingManifest, TheBuilderRefusesItOnceItPassesTheLimit) {
    const Case& c = GetParam();
    const Outcome o = run({});
    EXPECT_FALSE(o.run.timed_out);
    EXPECT_EQ(o.run.status, c.refused ? 101 : 0) << o.run.err;
    const std::vector<std::string> lines = split_lines(o.run.err);
    EXPECT_EQ(std::ranges::find(lines, kTooLarge) != lines.end(), c.refused) << o.run.err;
    EXPECT_EQ(read_manifest(o.calls), c.read_at_all);
}

TEST_P(GrowingManifest, TheCheckerReportsTheSameRefusal) {
    const Case& c = GetParam();
    const Outcome o = run({PKGINDEX_CHECK_BIN});
    EXPECT_FALSE(o.run.timed_out);
    EXPECT_EQ(o.run.status, c.refused ? 1 : 0) << o.run.out << o.run.err;
    EXPECT_EQ(o.run.out.find(kTooLarge + " [unreadable-manifest]\n") != std::string::npos, c.refused) << o.run.out;
    EXPECT_EQ(read_manifest(o.calls), c.read_at_all);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, GrowingManifest,
    ::testing::Values(
        // Measured small, then read on past the limit.
        Case{"GrowsPastTheLimit", kMaxManifestSize + 1, false, 100, true, true},
        // Measured small, read whole: the size measured is no limit.
        Case{"GrowsBelowTheLimit", 1 << 20, true, 100, false, true},
        // Measured past the limit: refused unread, whatever it holds.
        Case{"MeasuredPastTheLimit", 1000, true, kMaxManifestSize + 1, true, false},
        // Measured at the limit exactly: read, and it is what it is.
        Case{"MeasuredAtTheLimit", 1000, true, kMaxManifestSize, false, true}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
}  // namespace pkgindex
