// replace_file: a file is put in place whole or not at all, never through a
// link or into a special file, and no temporary file outlives a call.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/test_support.h"

namespace pkgindex {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

struct Case {
    std::string name;
    std::function<void(const fs::path&)> prepare;  // what stands at dir/"out" first
    bool replaced;
    std::string error;  // a piece of the description when refused
};

TEST(ReplaceFile, WholeOrNotAtAll) {
    const std::vector<Case> cases = {
        {"new file", [](const fs::path&) {}, true, ""},
        {"existing file", [](const fs::path& d) { write_file(d / "out", std::string(10000, 'o')); }, true, ""},
        {"symbolic link", [](const fs::path& d) {
             write_file(d / "target", "kept");
             fs::create_symlink("target", d / "out");
         }, false, "is a symbolic link"},
        {"FIFO", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "out").c_str(), 0644), 0); }, false,
         "is not a regular file: a FIFO"},
        {"folder", [](const fs::path& d) { fs::create_directory(d / "out"); }, false, "os error 21"},
        {"temporary name taken by a folder",
         [](const fs::path& d) { fs::create_directory(d / (".out.tmp-" + std::to_string(::getpid()))); }, false,
         "os error 17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir.path());
        std::vector<std::string> before;
        for (const auto& e : fs::directory_iterator(dir.path())) before.push_back(e.path().filename());
        const std::string target = (dir / "out").string();
        const auto result = replace_file(target.c_str(), "signed\n");
        EXPECT_EQ(result.has_value(), c.replaced);
        if (c.replaced) {
            EXPECT_EQ(read_file(dir / "out"), "signed\n");
        } else {
            EXPECT_NE(result.error().description.find(c.error), std::string::npos) << result.error().description;
        }
        if (fs::exists(dir / "target")) {
            EXPECT_EQ(read_file(dir / "target"), "kept");
        }
        // Nothing left beside it but what was there and the file itself.
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string name = e.path().filename();
            EXPECT_TRUE(name == "out" || std::find(before.begin(), before.end(), name) != before.end()) << name;
        }
    }
}

}  // namespace
}  // namespace pkgindex
