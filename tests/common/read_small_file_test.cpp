// read_small_file: a settings, state or signature file is read whole when it
// is small, refused by its size before it is read when it is not, and never
// through a link or from a FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/test_support.h"

namespace pkgindex {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

constexpr std::size_t kMax = 100;

struct Case {
    std::string name;
    std::function<void(const fs::path&)> prepare;  // what stands at dir/"in"
    std::optional<std::string> text;               // what is read; nullopt: too large
    std::string error;                             // a piece of the description when refused
};

TEST(ReadSmallFile, WholeWhenSmallAndRefusedOtherwise) {
    const std::vector<Case> cases = {
        {"empty", [](const fs::path& d) { write_file(d / "in", ""); }, "", ""},
        {"at the bound", [](const fs::path& d) { write_file(d / "in", std::string(kMax, 'a')); },
         std::string(kMax, 'a'), ""},
        {"one byte past it", [](const fs::path& d) { write_file(d / "in", std::string(kMax + 1, 'a')); },
         std::nullopt, ""},
        {"100 GB sparse, refused unread",
         [](const fs::path& d) {
             write_file(d / "in", "");
             fs::resize_file(d / "in", 100ULL << 30);
         },
         std::nullopt, ""},
        {"missing", [](const fs::path&) {}, "", "os error 2"},
        {"a link to /dev/zero", [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "in"); }, "",
         "is a symbolic link"},
        {"a FIFO, never waited on", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "in").c_str(), 0644), 0); }, "",
         "is not a regular file: a FIFO"},
        {"a folder", [](const fs::path& d) { fs::create_directory(d / "in"); }, "", "is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir.path());
        const auto read = read_small_file((dir.path() / "in").c_str(), kMax);
        if (!c.error.empty()) {
            ASSERT_FALSE(read.has_value());
            EXPECT_NE(read.error().description.find(c.error), std::string::npos) << read.error().description;
            continue;
        }
        ASSERT_TRUE(read.has_value()) << read.error().description;
        EXPECT_EQ(*read, c.text);
    }
}

}  // namespace
}  // namespace pkgindex
