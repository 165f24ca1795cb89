// Each warning about a field stands on the line and column of the value it
// is about, as the checker prints it: a text's opening quote, a list
// item's, in the object form and the array form, for every field a client
// displays.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/test_support.h"

namespace pkgindex::check {
namespace {

// The order sets the lines of the generated manifests: the field at index i stands on line i + 2,
// so "version" is on 3, "groups" on 6 and "replaces" on 14. Moving a name shifts the places
// expected below.
const std::vector<std::string> kFields = {
    "name",     "version",          "upstream",      "description", "groups",    "url",      "license",
    "depends",  "optional_depends", "_make_depends", "provides",    "conflicts", "replaces", "_maintainers"};

// A manifest with one field to a line, "name" on line 2: a field's value
// starts at column 7 + the key's length. `values` replaces the plain ones.
std::string one_field_a_line(const std::map<std::string, std::string>& values) {
    // Fields not listed here are lists and fall back to "[]", so a manifest draws warnings only
    // for what a case puts in.
    const std::map<std::string, std::string> plain = {{"name", "\"n\""}, {"version", "\"1\""}, {"upstream", "1"},
                                                      {"description", "\"d\""}, {"url", "\"u\""}};
    std::string text = "{\n";
    for (const std::string& key : kFields) {
        std::string value = plain.contains(key) ? plain.at(key) : "[]";
        // Only keys in kFields are looked up, so a misspelt key in `values` would be dropped
        // without a word.
        if (values.contains(key)) value = values.at(key);
        // Two spaces, two quotes, a colon and a space add six bytes to the key, so the value of
        // "version" opens at column 14. The last field goes without a comma, which JSON does not
        // allow there.
        text += "  \"" + key + "\": " + value + (key == kFields.back() ? "\n" : ",\n");
    }
    return text + "}\n";
}

TEST(WarningPlace, EachWarningStandsOnItsValue) {
    const std::string bidi = " holds a bidirectional override or isolate";
    const std::string remove = ": the text can display as another; remove it [control-character]";
    struct Case {
        const char* what;
        std::string manifest;
        std::vector<std::string> lines;  // the report's, less the summary
    };
    const std::vector<Case> cases = {
        {"an override in the version, line 3", one_field_a_line({{"version", "\"1.5\\u202e\""}}),
         {"packages/m.SRCINFO:3:14: warning: version \"1.5\\u{202e}\"" + bidi + " (U+202E)" + remove}},
        {"an isolate in the second item of groups", one_field_a_line({{"groups", "[\"a\", \"b\\u2067\"]"}}),
         {"packages/m.SRCINFO:6:19: warning: groups item \"b\\u{2067}\"" + bidi + " (U+2067)" + remove}},
        {"a mark in the url but not in the description",
         one_field_a_line({{"description", "\"\xd7\xa9\xe2\x80\x8f\""}, {"url", "\"u\xe2\x80\x8f\""}}),
         {"packages/m.SRCINFO:7:10: warning: url \"u\\u{200f}\" holds an invisible bidirectional mark (U+200F)" +
          remove}},
        {"an empty name, after a non-ASCII description on the line above",
         one_field_a_line({{"name", "\"\""}, {"description", "\"\xc3\xa9\""}}),
         {"packages/m.SRCINFO:2:11: warning: name is empty: ps4.flat gets an empty line; give the package a name "
          "[empty-name]"}},
        {"items on lines of their own", one_field_a_line({{"replaces", "[\n    \"a,b\",\n\n    \"\"\n  ]"}}),
         {"packages/m.SRCINFO:15:5: warning: replaces item \"a,b\" contains \",\": the stored list, joined with "
          "\",\", splits it apart; split the item or drop the comma [comma-in-list-item]",
          "packages/m.SRCINFO:17:5: warning: replaces item \"\" is empty: the stored list, joined with \",\", loses "
          "it; remove it [empty-list-item]"}},
        {"a control character in a key written with escapes and placed last",
         "{\"n\\u0061me\": \"n\", \"version\": \"1\", \"upstream\": 1, \"groups\": [], \"url\": \"u\", "
         "\"license\": [], \"depends\": [], \"optional_depends\": [], \"_make_depends\": [], \"provides\": [], "
         "\"conflicts\": [], \"replaces\": [], \"_maintainers\": [], \"x\": {\"description\": 1},\n"
         "\"description\": \"\\u001b[2J\"}",
         {"packages/m.SRCINFO:2:16: warning: description \"\\u{1b}[2J\" holds a control character: a client's screen "
          "acts on it; remove it [control-character]"}},
        {"the array form",
         "[\"n\", \"1\", 1, \"d\", [], \"u\",\n [\"MIT\", \"\"], [], [], [], [\"p\\u202d\"], [], [], []]",
         {"packages/m.SRCINFO:2:10: warning: license item \"\" is empty: the stored list, joined with \",\", loses "
          "it; remove it [empty-list-item]",
          "packages/m.SRCINFO:2:28: warning: provides item \"p\\u{202d}\"" + bidi + " (U+202D)" + remove}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir repo;
        testing::write_file(repo / "packages/m.SRCINFO", c.manifest);
        // The review rules, placed in a table of their own
        // (review_rules_test.cpp), would add theirs to these manifests.
        testing::write_file(repo / ".pkgindex/check.toml",
                            "[rules]\ninvalid-url = false\nmissing-license = false\nunknown-replacement = false\n");
        testing::RunOptions options;
        options.binary = PKGINDEX_CHECK_BIN;
        const testing::RunResult result = testing::run_pkgindex(repo.path(), options);
        EXPECT_EQ(result.status, 0) << result.err;
        std::vector<std::string> got = testing::split_lines(result.out);
        ASSERT_FALSE(got.empty());
        got.pop_back();  // the summary
        EXPECT_EQ(got, c.lines);
    }
}

}  // namespace
}  // namespace pkgindex::check
