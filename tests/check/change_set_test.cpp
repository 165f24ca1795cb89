// What pkgindex-check says the next pkgindex run would change, held against
// a ps4.db that a real pkgindex run left: packages added, changed (with
// each field's old and new value, compared as the run stores them),
// removed and given twice, in the JSON document's "changes" and in the
// Markdown report of --summary, both read back as tables of rows. The
// database is never changed, and a name built to break Markdown stays
// text.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/test_support.h"

namespace pkgindex {
namespace {

using testing::read_file;
using testing::run_pkgindex;
using testing::RunOptions;
using testing::RunResult;
using testing::split_lines;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

constexpr const char* kCheckBin = PKGINDEX_CHECK_BIN;

// A complete manifest; `name_json` is the name as a JSON string's insides,
// `depends_json` the items of "depends".
std::string manifest(const std::string& name_json, const std::string& version = "1.0", int upstream = 1,
                     const std::string& depends_json = "") {
    return "{\"name\": \"" + name_json + "\", \"version\": \"" + version +
           "\", \"upstream\": " + std::to_string(upstream) +
           ", \"description\": \"d\", \"groups\": [], \"url\": \"\", \"license\": [\"MIT\"], \"depends\": [" +
           depends_json +
           "], \"optional_depends\": [], \"_make_depends\": [], \"provides\": [], \"conflicts\": [], "
           "\"replaces\": [], \"_maintainers\": []}\n";
}

RunResult check(const fs::path& cwd, std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.binary = kCheckBin;
    return run_pkgindex(cwd, options);
}

void sql(const fs::path& db, const std::string& statements) {
    sqlite3* handle = nullptr;
    const int opened = sqlite3_open(db.c_str(), &handle);
    const int rc = opened == SQLITE_OK ? sqlite3_exec(handle, statements.c_str(), nullptr, nullptr, nullptr) : opened;
    const std::string why = sqlite3_errmsg(handle);
    sqlite3_close(handle);
    if (rc != SQLITE_OK) throw std::runtime_error(statements + ": " + why);
}

// The lines strictly between the first line equal to `open` and the next
// one equal to `close` (or to `close` and a comma), each without a
// trailing comma.
std::vector<std::string> between(const std::vector<std::string>& lines, const std::string& open,
                                 const std::string& close) {
    std::vector<std::string> out;
    auto it = std::find(lines.begin(), lines.end(), open);
    EXPECT_NE(it, lines.end()) << "no line " << open;
    if (it == lines.end()) return out;
    for (++it; it != lines.end() && *it != close && *it != close + ","; ++it) {
        std::string line = *it;
        if (line.ends_with(',')) line.pop_back();
        out.push_back(std::move(line));
    }
    EXPECT_NE(it, lines.end()) << "no line " << close << " after " << open;
    return out;
}

// The body rows of the Markdown table under the first line that starts
// with `title` (a heading or a <details> summary); empty when there is no
// such line.
std::vector<std::string> table_rows(const std::string& markdown, const std::string& title) {
    const std::vector<std::string> lines = split_lines(markdown);
    auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(title); });
    std::vector<std::string> rows;
    if (it == lines.end()) return rows;
    it = std::find_if(it, lines.end(), [](const std::string& l) { return l.starts_with("|---"); });
    if (it == lines.end()) return rows;
    for (++it; it != lines.end() && it->starts_with("|"); ++it) rows.push_back(*it);
    return rows;
}

// The entries of `dir` in the order the system lists them: the walk's
// order, which decides which of two same-named manifests wins.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// A name that would break a table cell, open an element, split the line,
// form a link and start a heading, were it written as it is.
constexpr const char* kHostileJson = "#h|b`c<script>x</script>\\n[x](http://e.com) @u";
constexpr const char* kHostileInJson = "#h|b`c<script>x</script>\\u000a[x](http://e.com) @u";
// How the Markdown report shows it: in <code>, ASCII punctuation as
// character references, a break point after 20 characters without a
// space, and the line feed as its escape in a <kbd> of its own.
constexpr const char* kHostileCell =
    "<code>&#35;h&#124;b&#96;c&#60;script&#62;x&#60;&#47;scr<wbr>ipt&#62;</code><kbd>&#92;n</kbd>"
    "<code>&#91;x&#93;&#40;http&#58;&#47;&#47;e&#46;com&#41; &#64;u</code>";
// And in a message, as the other formats show it, made inert.
constexpr const char* kHostileInMessage =
    "&#34;&#35;h&#124;b&#96;c&#60;script&#62;x&#60;&#47;sc<wbr>ript&#62;&#92;n&#91;x&#93;&#40;http&#58;&#47;&#47;e&#46;<wbr>"
    "com&#41; &#64;u&#34;";

// The "what it stores" cell of an added package of the test's manifest().
std::string stores(const std::string& name_cell, const std::string& version_cell) {
    return "`description`: <code>d</code><br>`url`: *empty*<br>`license`: <code>MIT</code><br>`depends`: *empty*"
           "<details><summary>every stored value</summary>`name`: " +
           name_cell + "<br>`version`: " + version_cell +
           "<br>`upstream`: 1<br>`description`: <code>d</code><br>`groups`: *empty*<br>`url`: *empty*<br>"
           "`license`: <code>MIT</code><br>`depends`: *empty*<br>`optional_depends`: *empty*<br>`provides`: *empty*<br>"
           "`conflicts`: *empty*<br>`replaces`: *empty*<br>`checksum`: *empty*<br></details>";
}

// A repository that a real pkgindex run indexed (alpha, beta, gone, twin),
// then changed as a pull request would: gone removed, beta's version,
// upstream and dependencies changed, "fresh" and a hostile name added, and
// a second manifest for twin.
class ChangeSetRepo : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(repo / "packages/alpha.SRCINFO", manifest("alpha"));
        write_file(repo / "packages/beta.SRCINFO", manifest("beta", "1.0", 1, "\"x\""));
        write_file(repo / "packages/gone.SRCINFO", manifest("gone"));
        write_file(repo / "packages/dup/a.SRCINFO", manifest("twin", "1"));
        const RunResult run = run_pkgindex(repo.path());
        ASSERT_EQ(run.status, 0) << run.err;

        fs::remove(repo / "packages/gone.SRCINFO");
        write_file(repo / "packages/beta.SRCINFO", manifest("beta", "1.1", 2, "\"x\", \"y\""));
        write_file(repo / "packages/fresh.SRCINFO", manifest("fresh", "0.1"));
        write_file(repo / "packages/hostile.SRCINFO", manifest(kHostileJson, "2"));
        write_file(repo / "packages/dup/b.SRCINFO", manifest("twin", "2"));
        // What beta depends on comes from outside the repository.
        write_file(repo / ".pkgindex/check.toml", "provided = [\"x\", \"y\"]\n");
        // The later of the two twins gives the row the run stores.
        const std::vector<std::string> dups = listing(repo / "packages/dup");
        ASSERT_EQ(dups.size(), 2u);
        twin_changes_ = dups.back() == "b.SRCINFO";
        twin_later_ = dups.back().substr(0, 1);
    }

    fs::path db() const { return repo / "ps4.db"; }

    TempDir repo;
    bool twin_changes_ = false;
    std::string twin_later_;  // "a" or "b"
};

TEST_F(ChangeSetRepo, JsonListsEveryAddedAndChangedPackageWithItsFields) {
    const std::string stored = read_file(db());
    const RunResult result = check(repo.path(), {"--format=json"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;  // warnings only
    const std::vector<std::string> lines = split_lines(result.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("{\"format\": 2,")) << lines[0];

    const std::string twin = twin_changes_ ? "1 unchanged" : "2 unchanged";
    EXPECT_EQ(between(lines, " \"changes\": {\"databases\": [", " ]}}")[0],
              "  {\"path\": \"ps4.db\", \"complete\": true, \"incomplete\": []");
    EXPECT_EQ(between(lines, " \"changes\": {\"databases\": [", " ]}}")[1],
              "   \"counts\": {\"added\": 2, \"changed\": " + std::string(twin_changes_ ? "2" : "1") +
                  ", \"unchanged\": " + std::string(twin_changes_ ? "1" : "2") + ", \"stale\": 1}");
    // Each list by name in byte order.
    EXPECT_EQ(between(lines, "   \"added\": [", "   ]"),
              (std::vector<std::string>{"    {\"name\": \"" + std::string(kHostileInJson) + "\", \"version\": \"2\"}",
                                        "    {\"name\": \"fresh\", \"version\": \"0.1\"}"}));
    std::vector<std::string> changed = {
        "    {\"name\": \"beta\", \"old_version\": \"1.0\", \"new_version\": \"1.1\", \"fields\": ["
        "{\"field\": \"version\", \"old\": \"1.0\", \"new\": \"1.1\"}, "
        "{\"field\": \"upstream\", \"old\": 1, \"new\": 2}, "
        "{\"field\": \"depends\", \"old\": \"x\", \"new\": \"x,y\"}]}",
    };
    if (twin_changes_) {
        changed.push_back(
            "    {\"name\": \"twin\", \"old_version\": \"1\", \"new_version\": \"2\", \"fields\": ["
            "{\"field\": \"version\", \"old\": \"1\", \"new\": \"2\"}]}");
    }
    EXPECT_EQ(between(lines, "   \"changed\": [", "   ]"), changed);
    EXPECT_EQ(between(lines, "   \"stale\": [", "   ]}"),
              std::vector<std::string>{"    {\"name\": \"gone\", \"version\": \"1.0\"}"});
    // The stale row is also the stale-package problem.
    const std::vector<std::string> problems = between(lines, " \"problems\": [", " ],");
    EXPECT_EQ(std::count_if(problems.begin(), problems.end(),
                            [](const std::string& p) { return p.find("\"stale-package\"") != std::string::npos; }),
              1);
    EXPECT_EQ(read_file(db()), stored);
}

TEST_F(ChangeSetRepo, GccEndsWithOneLineOfCounts) {
    const RunResult result = check(repo.path(), {});
    const std::vector<std::string> lines = split_lines(result.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "compared with ps4.db: 2 added, " + std::string(twin_changes_ ? "2" : "1") +
                                " changed, " + std::string(twin_changes_ ? "1" : "2") + " unchanged, 1 stale");
    // Without a ps4.db nothing is compared, and the line is not written.
    fs::remove(db());
    const std::vector<std::string> alone = split_lines(check(repo.path(), {}).out);
    ASSERT_FALSE(alone.empty());
    EXPECT_TRUE(alone.back().starts_with("checked 6 manifests: ")) << alone.back();
}

TEST_F(ChangeSetRepo, MarkdownSummaryIsAppendedWithEveryTable) {
    const std::string stored = read_file(db());
    write_file(repo / "summary.md", "earlier step\n");
    const RunResult result = check(repo.path(), {"--summary", "summary.md", "--format=json"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("{\"format\": 2,"));  // the format's report, as ever
    const std::string md = read_file(repo / "summary.md");
    const std::string changed_count = twin_changes_ ? "2" : "1";
    // The headline's 5 warnings are the 4 of the table and the stale row.
    ASSERT_TRUE(md.starts_with("earlier step\n## pkgindex-check: 0 errors, 5 warnings in 6 manifests\n\n"
                               "The check passed: warnings fail it only under `--strict`.\n\n"
                               "What the next `pkgindex` run changes in <code>ps4&#46;db</code>: **2 added, " +
                               changed_count + " changed**, " + (twin_changes_ ? "1" : "2") +
                               " unchanged, 1 stale.\n\n"
                               "### Problems (4 warnings)\n\n"
                               "The other warning is a stale package, listed with the changes below.\n\n"))
        << md;
    // Problems by path: the twins' folder before the hostile name's file;
    // each twin names the other, and says which one is stored last.
    const auto twin_row = [](const std::string& file, const std::string& other, bool last) {
        return "| <code>packages&#47;dup&#47;" + file +
               "&#46;SRCIN<wbr>FO</code> | 1:10 | warning `duplicate-name` | duplicate name &#34;twin&#34;&#58; also "
               "in packages&#47;dup&#47;" +
               other +
               (last ? "&#46;SRCIN<wbr>FO&#59; pkgindex stores this one last&#44; so its row is published |"
                     : "&#46;SRCIN<wbr>FO&#44; which pkgindex stores last&#58; its row is published&#44; not this "
                       "one&#39;s |");
    };
    EXPECT_EQ(table_rows(md, "### Problems"),
              (std::vector<std::string>{
                  twin_row("a", "b", twin_later_ == "a"), twin_row("b", "a", twin_later_ == "b"),
                  "| <code>packages&#47;hostile&#46;SRC<wbr>INFO</code> | 1:10 | warning `unsafe-name` | name " +
                      std::string(kHostileInMessage) +
                      " cannot be a file name or a permalink&#58; it holds a &#39;&#47;&#39;&#44; which a file name "
                      "cannot&#59; rename the package |",
                  "| <code>packages&#47;hostile&#46;SRC<wbr>INFO</code> | 1:10 | warning `control-character` | name " +
                      std::string(kHostileInMessage) +
                      " holds a control character&#58; ps4&#46;flat gets a broken line&#59; remove it |"}));
    // Added by name in byte order: "#" comes before "f".
    EXPECT_EQ(table_rows(md, "#### Added"),
              (std::vector<std::string>{
                  "| " + std::string(kHostileCell) + " | <code>2</code> | " + stores(kHostileCell, "<code>2</code>") +
                      " |",
                  "| <code>fresh</code> | <code>0&#46;1</code> | " +
                      stores("<code>fresh</code>", "<code>0&#46;1</code>") + " |"}));
    std::vector<std::string> changed = {
        "| <code>beta</code> | <code>1&#46;0</code> | <code>1&#46;1</code> | `version`: <code>1&#46;0</code> \u2192 "
        "<code>1&#46;1</code><br>`upstream`: 1 \u2192 2<br>`depends`: <code>x</code> \u2192 <code>x&#44;y</code> |"};
    if (twin_changes_) {
        changed.push_back("| <code>twin</code> | <code>1</code> | <code>2</code> | `version`: <code>1</code> \u2192 "
                          "<code>2</code> |");
    }
    EXPECT_EQ(table_rows(md, "#### Changed"), changed);
    // A stale row says why it stays and how to drop it.
    EXPECT_NE(md.find("#### Stale: stored, but no manifest names it (1 package)\n\n"
                      "Where `ps4.db` is built anew for each publication, as the example CI does, merging removes this "
                      "package from the published index. Where `ps4.db` is kept from run to run, it stays: a "
                      "`pkgindex` run never deletes a row; to drop it, delete `ps4.db` and run `pkgindex` again, "
                      "which builds it anew from the manifests.\n\n| name | stored version |\n"),
              std::string::npos)
        << md;
    EXPECT_EQ(table_rows(md, "#### Stale"), std::vector<std::string>{"| <code>gone</code> | <code>1&#46;0</code> |"});
    // Nothing of the hostile name is left to act: no element, no link.
    EXPECT_EQ(md.find("<script"), std::string::npos);
    EXPECT_EQ(md.find("]("), std::string::npos);

    // A second run appends a second report.
    ASSERT_EQ(check(repo.path(), {"--summary=summary.md", "-q"}).status, 0);
    const std::string twice = read_file(repo / "summary.md");
    EXPECT_EQ(twice.substr(0, md.size()), md);
    EXPECT_TRUE(twice.substr(md.size()).starts_with("## pkgindex-check: ")) << twice.substr(md.size());
    EXPECT_EQ(read_file(db()), stored);
}

// The stored row is compared value by value as SQLite holds it: a text
// where the run stores an integer, a NULL where it stores the empty text,
// are changes even though they read alike.
TEST_F(ChangeSetRepo, StoredValuesAreComparedWithTheirTypes) {
    sql(db(), "UPDATE packages SET upstream = 'one', checksum = NULL WHERE name = 'alpha';"
              "UPDATE packages SET description = 'd' WHERE name = 'beta';");
    const std::string stored = read_file(db());
    const RunResult result = check(repo.path(), {"--format=json"});
    const std::vector<std::string> changed = between(split_lines(result.out), "   \"changed\": [", "   ]}");
    const auto alpha = std::find_if(changed.begin(), changed.end(),
                                    [](const std::string& l) { return l.starts_with("    {\"name\": \"alpha\""); });
    ASSERT_NE(alpha, changed.end()) << result.out;
    EXPECT_EQ(*alpha,
              "    {\"name\": \"alpha\", \"old_version\": \"1.0\", \"new_version\": \"1.0\", \"fields\": ["
              "{\"field\": \"upstream\", \"old\": \"one\", \"new\": 1}, "
              "{\"field\": \"checksum\", \"old\": null, \"new\": \"\"}]}");
    EXPECT_EQ(read_file(db()), stored);
}

// A manifest that cannot be read may give any name: nothing is called
// stale, and every report says the comparison is incomplete.
TEST_F(ChangeSetRepo, AFailingManifestMakesTheChangeSetIncomplete) {
    write_file(repo / "packages/broken.SRCINFO", "{");
    write_file(repo / "summary.md", "");
    const RunResult json = check(repo.path(), {"--format=json", "--summary=summary.md"});
    EXPECT_EQ(json.status, 1);
    const std::vector<std::string> lines = between(split_lines(json.out), " \"changes\": {\"databases\": [", " ]}}");
    ASSERT_GE(lines.size(), 2u);
    const std::string why =
        "1 manifest could not be read, so the packages it gives are unknown: no stored row is called stale, and "
        "any may change";
    EXPECT_EQ(lines[0], "  {\"path\": \"ps4.db\", \"complete\": false, \"incomplete\": [\"" + why + "\"]");
    EXPECT_TRUE(lines[1].ends_with(", \"stale\": 0}")) << lines[1];
    const std::string md = read_file(repo / "summary.md");
    EXPECT_NE(md.find("> **Incomplete:** 1 manifest could not be read&#44; so the packages it gives are unknown&#58; "
                      "no stored row is called stale&#44; and any may change\n"),
              std::string::npos)
        << md;
    EXPECT_EQ(table_rows(md, "#### Stale"), std::vector<std::string>{});
}

// A summary file that cannot be opened is known before anything is
// checked, and nothing else is written; one that can says when nothing
// was checked.
TEST(ChangeSetSummary, AFileThatCannotBeOpenedChecksNothing) {
    TempDir repo;
    write_file(repo / "packages/a.SRCINFO", manifest("a"));
    fs::create_directory(repo / "summary.md");
    const RunResult result = check(repo.path(), {"--summary=summary.md"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("summary.md: fatal error: cannot open the summary file: ")) << result.err;
    EXPECT_FALSE(fs::exists(repo / "ps4.db"));

    // A summary that can be written says that nothing was checked.
    const RunResult missing = check(repo.path(), {"--summary=ok.md", "no-such-folder"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(read_file(repo / "ok.md"),
              "## pkgindex-check: nothing was checked\n\n"
              "- <code>no&#45;such&#45;folder</code>: cannot check the path&#58; os error 2 &#40;NotFound&#41;&#58; No "
              "such file or directory\n\n");
}

// Many changes stay readable: each long table is folded under its title.
TEST(ChangeSetSummary, LongTablesAreFoldedIntoDetails) {
    TempDir repo;
    write_file(repo / "packages/seed.SRCINFO", manifest("seed"));
    ASSERT_EQ(run_pkgindex(repo.path()).status, 0);
    constexpr int kAdded = 300;
    for (int i = 0; i < kAdded; ++i) {
        write_file(repo / ("packages/p" + std::to_string(i) + ".SRCINFO"), manifest("p" + std::to_string(i)));
    }
    ASSERT_EQ(check(repo.path(), {"--summary=s.md", "-q"}).status, 0);
    const std::string md = read_file(repo / "s.md");
    EXPECT_NE(md.find("<details><summary>Added (300 packages)</summary>\n"), std::string::npos) << md.substr(0, 400);
    EXPECT_EQ(table_rows(md, "<details><summary>Added").size(), static_cast<std::size_t>(kAdded));
    EXPECT_NE(md.find("\n</details>\n"), std::string::npos);
}

// However many changes, the report stays below the size a CI job summary
// takes (GitHub's is 1 MiB): rows past its budget are counted, not shown,
// and each long value is cut.
TEST(ChangeSetSummary, RowsPastTheBudgetAreCountedNotShown) {
    TempDir repo;
    write_file(repo / "packages/seed.SRCINFO", manifest("seed"));
    ASSERT_EQ(run_pkgindex(repo.path()).status, 0);
    constexpr std::size_t kAdded = 5000;
    const std::string long_tail(300, 'x');  // cut in the report
    for (std::size_t i = 0; i < kAdded; ++i) {
        write_file(repo / ("packages/p" + std::to_string(i) + ".SRCINFO"),
                   manifest("p" + std::to_string(i) + "-" + long_tail, "1." + long_tail));
    }
    ASSERT_EQ(check(repo.path(), {"--summary=s.md", "-q"}).status, 0);
    const std::string md = read_file(repo / "s.md");
    EXPECT_LT(md.size(), 1024u * 1024u);
    const std::vector<std::string> rows = table_rows(md, "<details><summary>Added (5000 packages)</summary>");
    ASSERT_FALSE(rows.empty());
    ASSERT_LT(rows.size(), kAdded);
    EXPECT_NE(md.find("\n*" + std::to_string(kAdded - rows.size()) +
                      " more rows not shown here: `pkgindex-check --format=json` lists them all.*\n"),
              std::string::npos);
    // The rows shown are the first by name in byte order, each name cut
    // to its first 120 characters.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kAdded; ++i) names.push_back("p" + std::to_string(i) + "&#45;");
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string name = rows[i].substr(0, rows[i].find(" | ", 2));
        for (std::size_t at; (at = name.find("<wbr>")) != std::string::npos;) name.erase(at, 5);
        const std::size_t kept = 120 - (names[i].size() - 4);  // "&#45;" is one character
        ASSERT_EQ(name, "| <code>" + names[i] + std::string(kept, 'x') + "</code>\u2026") << i;
    }
}

}  // namespace
}  // namespace pkgindex
