// A position's column as each report format counts it: characters for
// GitHub, UTF-16 code units for SARIF, from the reader's byte column.
#include "check/columns.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "manifest/manifest_reader.h"

namespace pkgindex::check {
namespace {

// U+1F3AE: four bytes, one character, two UTF-16 code units.
constexpr const char* kGamepad = "\xF0\x9F\x8E\xAE";
// U+00E9: two bytes, one character, one code unit.
constexpr const char* kEAcute = "\xC3\xA9";

TEST(Columns, CountCharactersAndUtf16UnitsBeforeTheByteTheReaderNames) {
    const std::string games = std::string("\"") + kGamepad + kGamepad + " " + kEAcute + "\"";  // 13 bytes
    struct Case {
        const char* what;
        std::string text;
        std::uint64_t line;
        std::uint64_t column;  // the reader's: bytes before the position
        std::uint64_t characters;
        std::uint64_t utf16;
    };
    const std::vector<Case> cases = {
        {"ASCII: every count agrees", "{\"a\": x}", 1, 7, 7, 7},
        {"column 0, before the line's first byte", "abc", 1, 0, 1, 1},
        {"the byte after the text", std::string("x = ") + games + " y", 1, 19, 12, 14},
        {"a line after the first", std::string("first ") + kGamepad + "\n" + kEAcute + "ab", 2, 4, 3, 3},
        {"a line's own count, not the text's", std::string(kGamepad) + "\n" + "ab", 2, 2, 2, 2},
        {"the first byte of a character", std::string("ab") + kGamepad + "c", 1, 3, 3, 3},
        {"inside a character: its start", std::string("ab") + kGamepad + "c", 1, 5, 3, 3},
        {"its last byte: its start", std::string("ab") + kGamepad + "c", 1, 6, 3, 3},
        {"the byte after it", std::string("ab") + kGamepad + "c", 1, 7, 4, 5},
        {"the line's last byte", std::string("a") + kEAcute, 1, 3, 2, 2},
        {"past the end of the line: one column per byte", std::string("a") + kEAcute + "\nzz", 1, 6, 5, 5},
        {"past the end of the text", std::string(kGamepad), 1, 7, 4, 5},
        {"a line past the end of the text is empty", "abc", 3, 2, 2, 2},
        {"a byte that is not UTF-8 counts as one", "a\xFF" "b", 1, 3, 3, 3},
        {"a carriage return is a character", "a\r\nb", 1, 3, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Columns got = columns_at(c.text, c.line, c.column);
        EXPECT_EQ(got.characters, c.characters);
        EXPECT_EQ(got.utf16, c.utf16);
    }
}

// On the reader's own positions: after a text holding two gamepads, a
// space and an e acute, the fault's byte column, character column and
// UTF-16 column part by 3 and 1 per gamepad and 1 for the e acute.
TEST(Columns, ConvertTheReadersOwnPositions) {
    const std::string value = std::string("\"") + kGamepad + kGamepad + " " + kEAcute + "\"";
    struct Case {
        std::string manifest;
        std::uint64_t line;
        std::uint64_t column;
        std::uint64_t characters;
        std::uint64_t utf16;
    };
    const std::vector<Case> cases = {
        // "expected `,` or `}`" at the x, after 9 + 13 + 1 bytes.
        {"{\"name\": " + value + " x}", 1, 24, 17, 19},
        // Just past the last byte of a scalar of the wrong type: the closing quote.
        {"{\n\"name\": \"n\", \"version\": \"1\", \"upstream\": " + value + "}", 2, 54, 47, 49},
        // A fault at the first byte of a character: "expected value" at the
        // gamepad, "key must be a string" at the e acute.
        {std::string("{\"name\": ") + kGamepad + kEAcute + "}", 1, 10, 10, 10},
        {std::string("{\"name\": \"") + kGamepad + "\", " + kEAcute + "}", 1, 18, 15, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        auto parsed = parse_manifest(c.manifest);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().line, c.line) << parsed.error().message;
        EXPECT_EQ(parsed.error().column, c.column) << parsed.error().message;
        const Columns got = columns_at(c.manifest, parsed.error().line, parsed.error().column);
        EXPECT_EQ(got.characters, c.characters);
        EXPECT_EQ(got.utf16, c.utf16);
    }
}

// The program: each format in its own unit, the note where the comma is.
TEST(Columns, EachFormatCountsInItsOwnUnit) {
    testing::TempDir repo;
    // The fault just past the "]" at byte 41, the comma at byte 40; two
    // gamepads and an e acute before them.
    testing::write_file(repo / "packages/g.SRCINFO", std::string("{\"name\": \"") + kGamepad + kGamepad + " " +
                                                         kEAcute + "\", \"depends\": [\"a\",]}");
    const std::string note = "the trailing comma is here: remove it, a comma stands only between two items";
    struct Case {
        const char* format;
        std::vector<std::string> lines;  // the problem's, without the summary or the document around it
    };
    const std::vector<Case> cases = {
        {"gcc",
         {"packages/g.SRCINFO:1:41: error: trailing comma [invalid-manifest]",
          "packages/g.SRCINFO:1:40: note: " + note}},
        {"github",
         {"::error file=packages/g.SRCINFO,line=1,col=34,title=pkgindex-check%3A invalid-manifest::trailing "
          "comma%0Anote: " + note + " (line 1, column 33)"}},
        {"json",
         {"  {\"path\": \"packages/g.SRCINFO\", \"line\": 1, \"column\": 41, \"severity\": \"error\", \"code\": "
          "\"invalid-manifest\", \"message\": \"trailing comma\", \"description\": \"Error(\\\"trailing comma\\\", "
          "line: 1, column: 41)\", \"note\": {\"message\": \"" + note + "\", \"line\": 1, \"column\": 40}}"}},
        {"sarif",
         {"  {\"ruleId\": \"invalid-manifest\", \"ruleIndex\": 0, \"level\": \"error\", \"message\": {\"text\": "
          "\"trailing comma\\u000anote: " + note + " (line 1, column 35)\"}, \"locations\": [{\"physicalLocation\": "
          "{\"artifactLocation\": {\"uri\": \"packages/g.SRCINFO\"}, \"region\": {\"startLine\": 1, \"startColumn\": "
          "36}}}], \"relatedLocations\": [{\"id\": 1, \"physicalLocation\": {\"artifactLocation\": {\"uri\": "
          "\"packages/g.SRCINFO\"}, \"region\": {\"startLine\": 1, \"startColumn\": 35}}, \"message\": {\"text\": \"" +
          note + "\"}}]}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        testing::RunOptions options;
        options.binary = PKGINDEX_CHECK_BIN;
        options.args = {std::string("--format=") + c.format};
        const testing::RunResult result = testing::run_pkgindex(repo.path(), options);
        EXPECT_EQ(result.status, 1);
        std::vector<std::string> got;
        for (const std::string& line : testing::split_lines(result.out)) {
            if (line.find("trailing comma") != std::string::npos) got.push_back(line);
        }
        EXPECT_EQ(got, c.lines);
    }
}

// A warning about a list item stands on the item's opening quote, counted
// in each format's unit as an error is, in the Markdown summary too.
TEST(Columns, EachFormatPlacesAWarningOnItsValue) {
    testing::TempDir repo;
    // The item "a,b" at byte 49 of line 2, its 42nd character and 44th
    // UTF-16 code unit.
    testing::write_file(repo / "packages/w.SRCINFO",
                        std::string("{\"name\": \"w\", \"version\": \"1\", \"upstream\": 1,\n \"description\": \"") +
                            kGamepad + kGamepad + " " + kEAcute +
                            "\", \"depends\": [\"x\", \"a,b\"], \"groups\": [],\n \"url\": \"\", \"license\": [\"MIT\"], "
                            "\"optional_depends\": [], \"_make_depends\": [], \"provides\": [], \"conflicts\": [], "
                            "\"replaces\": [], \"_maintainers\": []}\n");
    // What it depends on comes from outside: the comma is its one warning.
    testing::write_file(repo / ".pkgindex/check.toml", "provided = [\"x\", \"a\", \"b\"]\n");
    const std::string message =
        "depends item \"a,b\" contains \",\": the stored list, joined with \",\", splits it apart; split the item or "
        "drop the comma";
    const std::string escaped = "depends item \\\"a,b\\\" contains \\\",\\\": the stored list, joined with \\\",\\\", "
                                "splits it apart; split the item or drop the comma";
    struct Case {
        const char* format;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"gcc", {"packages/w.SRCINFO:2:49: warning: " + message + " [comma-in-list-item]"}},
        {"github",
         {"::warning file=packages/w.SRCINFO,line=2,col=42,title=pkgindex-check%3A comma-in-list-item::" + message}},
        {"json",
         {"  {\"path\": \"packages/w.SRCINFO\", \"line\": 2, \"column\": 49, \"severity\": \"warning\", \"code\": "
          "\"comma-in-list-item\", \"message\": \"" + escaped + "\", \"description\": null, \"note\": null}"}},
        {"sarif",
         {"  {\"ruleId\": \"comma-in-list-item\", \"ruleIndex\": 9, \"level\": \"warning\", \"message\": {\"text\": \"" +
          escaped + "\"}, \"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": "
          "\"packages/w.SRCINFO\"}, \"region\": {\"startLine\": 2, \"startColumn\": 44}}}]}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        testing::RunOptions options;
        options.binary = PKGINDEX_CHECK_BIN;
        options.args = {std::string("--format=") + c.format, "--summary=summary.md"};
        const testing::RunResult result = testing::run_pkgindex(repo.path(), options);
        EXPECT_EQ(result.status, 0);
        std::vector<std::string> got;
        for (const std::string& line : testing::split_lines(result.out)) {
            if (line.find("a,b") != std::string::npos) got.push_back(line);
        }
        EXPECT_EQ(got, c.lines);
    }
    // The summary's table gives the line and the column in characters.
    bool row = false;
    for (const std::string& line : testing::split_lines(testing::read_file(repo / "summary.md"))) {
        if (line.find("comma-in-list-item") == std::string::npos) continue;
        row = true;
        EXPECT_TRUE(line.starts_with("| <code>packages&#47;w&#46;SRCINFO</code> | 2:42 |")) << line;
    }
    EXPECT_TRUE(row);
}

}  // namespace
}  // namespace pkgindex::check
