// The trusted keys a pull request touches, compared with the published
// ones (--published-keys): each kind of change as the reviewer reads it at
// the top of the Markdown summary and as the JSON report lists it, and
// nothing at all when the keys are the published ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/test_support.h"

namespace pkgindex {
namespace {

using testing::read_file;
using testing::run_pkgindex;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;
using testing::valid_manifest;
using testing::write_file;
namespace fs = std::filesystem;

RunResult check(const fs::path& cwd, std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.binary = PKGINDEX_CHECK_BIN;
    return run_pkgindex(cwd, options);
}

// Key files: "Ed", the id 01..08 (minisign shows 807060504030201) or
// A0..A7 (A7A6A5A4A3A2A1A0), then 32 bytes of 0x11, 0x22 or 0x33.
const std::string kKey1 = "untrusted comment: one\nRWQBAgMEBQYHCBERERERERERERERERERERERERERERERERERERERERER\n";
const std::string kKey1Other = "untrusted comment: one\nRWQBAgMEBQYHCDMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMz\n";
const std::string kKey2 = "untrusted comment: two\nRWSgoaKjpKWmpyIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIi\n";
constexpr const char* kWarning = "### Trusted signing keys: ";

TEST(KeyChanges, EachChangeAtTheTopOfTheSummaryAndInTheJson) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> committed;  // .pkgindex/
        std::map<std::string, std::string> published;
        std::optional<std::string> row;   // the Markdown table's row, or no section at all
        std::optional<std::string> json;  // the "keys" entry, or an empty list
    };
    const Case cases[] = {
        {"added", {{"k.pub", kKey1}}, {},
         "| <code>&#46;pkgindex&#47;k&#46;pub</code> | **added** | `807060504030201` |",
         R"({"path": ".pkgindex/k.pub", "change": "added", "old_id": null, "new_id": "807060504030201", "message": null})"},
        {"changed: another id", {{"k.pub", kKey2}}, {{"k.pub", kKey1}},
         "| <code>&#46;pkgindex&#47;k&#46;pub</code> | **changed** | `807060504030201` \u2192 `A7A6A5A4A3A2A1A0` |",
         R"({"path": ".pkgindex/k.pub", "change": "changed", "old_id": "807060504030201", "new_id": "A7A6A5A4A3A2A1A0", "message": null})"},
        {"changed: the same id, another key", {{"k.pub", kKey1Other}}, {{"k.pub", kKey1}},
         "| <code>&#46;pkgindex&#47;k&#46;pub</code> | **changed** | `807060504030201` \u2192 `807060504030201` "
         "(the same id, another key) |",
         R"({"path": ".pkgindex/k.pub", "change": "changed", "old_id": "807060504030201", "new_id": "807060504030201", "message": null})"},
        {"removed", {{"k.pub", kKey1}}, {{"k.pub", kKey1}, {"old.pub", kKey2}},
         "| <code>&#46;pkgindex&#47;old&#46;pub</code> | removed: no longer trusted | `A7A6A5A4A3A2A1A0` |",
         R"({"path": ".pkgindex/old.pub", "change": "removed", "old_id": "A7A6A5A4A3A2A1A0", "new_id": null, "message": null})"},
        {"unchanged, its comment aside", {{"k.pub", "untrusted comment: edited\n" + kKey1.substr(kKey1.find('\n') + 1)}},
         {{"k.pub", kKey1}}, std::nullopt, std::nullopt},
        {"a malformed key file, over a published key", {{"k.pub", "untrusted comment: x\nRWQ=\n"}}, {{"k.pub", kKey1}},
         "| <code>&#46;pkgindex&#47;k&#46;pub</code> | **not a public key**: not a public key&#58; the key is not the "
         "base64 of 42 bytes | published: `807060504030201` |",
         R"({"path": ".pkgindex/k.pub", "change": "malformed", "old_id": "807060504030201", "new_id": null, "message": "not a public key: the key is not the base64 of 42 bytes"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir repo;
        write_file(repo / "packages/a/a.SRCINFO", valid_manifest("a"));
        fs::create_directories(repo / ".pkgindex");
        fs::create_directories(repo / "published");
        for (const auto& [name, text] : c.committed) write_file(repo / ".pkgindex" / name, text);
        for (const auto& [name, text] : c.published) write_file(repo / "published" / name, text);
        write_file(repo / "summary.md", "");

        const RunResult json = check(repo.path(), {"--published-keys=published", "--format=json"});
        EXPECT_EQ(json.status, 0) << json.err;
        if (c.json) {
            EXPECT_NE(json.out.find(" \"keys\": [\n  " + *c.json + "\n ],\n"), std::string::npos) << json.out;
        } else {
            EXPECT_NE(json.out.find(" \"keys\": [],\n"), std::string::npos) << json.out;
        }

        ASSERT_EQ(check(repo.path(), {"--published-keys", "published", "--summary=summary.md", "-q"}).status, 0);
        const std::string summary = read_file(repo / "summary.md");
        const std::size_t section = summary.find(kWarning);
        if (!c.row) {
            EXPECT_EQ(section, std::string::npos) << summary;
            continue;
        }
        // The section comes right after the headline, before the verdict.
        EXPECT_EQ(section, summary.find("\n\n") + 2) << summary;
        EXPECT_NE(summary.find("\n" + *c.row + "\n", section), std::string::npos) << summary;
        EXPECT_LT(summary.find(*c.row), summary.find("The check passed.")) << summary;
    }
}

TEST(KeyChanges, NotComparedWithoutTheOptionAndRefusedWithoutAFolder) {
    TempDir repo;
    write_file(repo / "packages/a/a.SRCINFO", valid_manifest("a"));
    write_file(repo / ".pkgindex/k.pub", kKey1);
    write_file(repo / "not-a-folder", "");
    // No baseline: the keys are not compared, and the JSON has no "keys".
    const RunResult plain = check(repo.path(), {"--format=json"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.find("\"keys\""), std::string::npos) << plain.out;
    // A baseline that is no folder: nothing is checked, in one line.
    for (const char* given : {"not-a-folder", "missing"}) {
        SCOPED_TRACE(given);
        const RunResult refused = check(repo.path(), {std::string("--published-keys=") + given});
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1) << refused.err;
        EXPECT_TRUE(refused.err.starts_with(std::string(given) + ": fatal error: cannot read the published keys: "))
            << refused.err;
    }
    // No .pkgindex/ at all: every published key is removed.
    fs::remove_all(repo / ".pkgindex");
    write_file(repo / "published/k.pub", kKey1);
    const RunResult removed = check(repo.path(), {"--published-keys=published", "--format=json"});
    EXPECT_NE(removed.out.find(R"("change": "removed", "old_id": "807060504030201")"), std::string::npos)
        << removed.out;
}

}  // namespace
}  // namespace pkgindex
