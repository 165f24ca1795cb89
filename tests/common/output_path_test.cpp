// refused_output_path: a path is judged by what it names, whatever its
// spelling, and each role may write only what its own job makes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/output_path.h"
#include "common/test_support.h"

namespace pkgindex {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Runs in `dir` as the current folder, as the programs do.
class InFolder {
public:
    // The member initializer runs before the body, so `before_` holds the folder that was current
    // before the change. The current folder belongs to the whole process, so two of these must be
    // undone in reverse order.
    explicit InFolder(const fs::path& dir) : before_(fs::current_path()) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(before_); }
    // A copy would go back to `before_` a second time, at a moment nobody chose.
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    fs::path before_;
};

// `path` is passed on exactly as spelled; a relative one counts from the folder `InFolder` enters.
struct Case {
    std::string path;
    OutputRole role;
    std::string refused;  // a piece of the description; empty: allowed
};

// Files, hard links and symbolic links are laid out first, then each path is judged from inside
// the folder. Some rows name nothing on disk, such as elsewhere/ps4.db, and are refused by name
// alone; others have a harmless name and are refused for what they lead to.
TEST(OutputPath, ProtectedWhateverTheSpelling) {
    TempDir repo;
    for (const char* name : {"ps4.db", "ps4.hash", "ps4.flat", "ps4.db.minisig"}) write_file(repo / name, name);
    fs::create_directories(repo / "packages/kodi");
    write_file(repo / "packages/kodi/kodi.SRCINFO", "{}");
    fs::create_directories(repo / "sub");
    fs::create_directories(repo / ".pkgindex");
    // Nothing in the name hard.md hints at the index; only the file's identity, shared with
    // ps4.db, gives it away.
    fs::create_hard_link(repo / "ps4.db", repo / "hard.md");
    // A name the signature role may otherwise write, yet writing into it would change ps4.db.
    fs::create_hard_link(repo / "ps4.db", repo / "ps4.flat.minisig");
    fs::create_symlink("ps4.hash", repo / "link.md");
    fs::create_symlink("packages", repo / "pkgs");
    // A link's relative target counts from the link's own folder, so from sub/ this reaches
    // packages/kodi, and sub/kodi/../kodi/x ends up in packages/kodi.
    fs::create_symlink("../packages/kodi", repo / "sub/kodi");
    write_file(repo / "report.md", "kept");
    const std::string absolute = (repo / "ps4.db").string();

    // Some paths appear under two roles to show that the role decides: k.pub is refused as a
    // report and allowed as a key file. Place still outweighs the ending, as packages/k.pub shows.
    const std::vector<Case> cases = {
        {"report.md", OutputRole::kReport, ""},
        {"new/report.md", OutputRole::kReport, ""},
        {"sub", OutputRole::kReport, ""},
        {"ps4.db", OutputRole::kReport, "is an index file"},
        {"./ps4.hash", OutputRole::kReport, "is an index file"},
        {"sub/../ps4.flat", OutputRole::kReport, "is an index file"},
        {absolute, OutputRole::kReport, "is an index file"},
        {"elsewhere/ps4.db", OutputRole::kReport, "is an index file"},
        {"hard.md", OutputRole::kReport, "is the same file as"},
        {"link.md", OutputRole::kReport, "is a link to"},
        {"ps4.db.minisig", OutputRole::kReport, "is a signature"},
        {"notes.minisig", OutputRole::kReport, "is a signature"},
        {"k.pub", OutputRole::kReport, "is a key file"},
        {"k.key", OutputRole::kReport, "is a key file"},
        {".pkgindex/notes", OutputRole::kReport, "in a key folder"},
        {"x.SRCINFO", OutputRole::kReport, "is a manifest"},
        {"packages", OutputRole::kReport, "inside packages/"},
        {"packages/kodi/notes.md", OutputRole::kReport, "inside packages/"},
        {"pkgs/report.md", OutputRole::kReport, "inside packages/"},
        {"sub/kodi/../kodi/x", OutputRole::kReport, "inside packages/"},
        // generate's key files: keys yes, nothing else.
        {"k.pub", OutputRole::kKeyFile, ""},
        {".pkgindex/k.pub", OutputRole::kKeyFile, ""},
        {"site.key", OutputRole::kKeyFile, ""},
        {"ps4.db", OutputRole::kKeyFile, "is an index file"},
        {"packages/k.pub", OutputRole::kKeyFile, "inside packages/"},
        {"k.minisig", OutputRole::kKeyFile, "is a signature"},
        // sign's signatures: the three beside the index, and only those.
        {"ps4.db.minisig", OutputRole::kSignature, ""},
        {"./ps4.hash.minisig", OutputRole::kSignature, ""},
        {"sub/ps4.db.minisig", OutputRole::kSignature, "is a signature"},
        {"notes.minisig", OutputRole::kSignature, "is a signature"},
        {"ps4.flat.minisig", OutputRole::kSignature, "is the same file as"},
        {"ps4.db", OutputRole::kSignature, "is an index file"},
    };
    // Declared after `repo`, so it is destroyed first and the process has left the folder before
    // `repo` is destroyed.
    InFolder here(repo.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " as role " + std::to_string(static_cast<int>(c.role)));
        const auto refused = refused_output_path(c.path, c.role);
        if (c.refused.empty()) {
            // The message after `<<` is evaluated only when the expectation fails, which is when
            // `refused` holds a description.
            EXPECT_FALSE(refused) << refused->description;
            continue;
        }
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->description.find(c.refused), std::string::npos) << refused->description;
        // The description opens with the path as the caller spelled it, not the resolved one:
        // "./ps4.hash " for that row.
        EXPECT_TRUE(refused->description.starts_with(c.path + " ")) << refused->description;
        EXPECT_EQ(refused->description.find('\n'), std::string::npos);
    }
}

// The packages/ of a repository folder given, not only the current one's.
TEST(OutputPath, RepositoryFoldersGiven) {
    TempDir here;
    TempDir repo;
    fs::create_directories(repo / "packages");
    write_file(repo / "ps4.db", "db");
    // A hard link cannot cross file systems, so both temporary folders must be on the same one.
    fs::create_hard_link(repo / "ps4.db", here / "copy.md");
    InFolder in(here.path());
    const std::vector<std::string> repositories = {".", repo.path().string()};
    const std::string inside = (repo / "packages/report.md").string();
    // Without the list, neither path is tied to `repo`, so both are allowed; the same two are
    // refused below once `repositories` names it.
    EXPECT_FALSE(refused_output_path(inside, OutputRole::kReport));
    EXPECT_FALSE(refused_output_path("copy.md", OutputRole::kReport));
    const auto packages = refused_output_path(inside, OutputRole::kReport, repositories);
    ASSERT_TRUE(packages);
    EXPECT_NE(packages->description.find("inside packages/"), std::string::npos) << packages->description;
    const auto copy = refused_output_path("copy.md", OutputRole::kReport, repositories);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->description.find("is the same file as"), std::string::npos) << copy->description;
}

}  // namespace
}  // namespace pkgindex
