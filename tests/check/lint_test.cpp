// The checks beyond the builder's refusals: the texts of one manifest, the
// names of files passed over, and the ps4.db a real pkgindex
// run left behind, which must be read without a byte of the folder
// changing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "check/lint.h"
#include "common/test_support.h"

namespace pkgindex::check {
namespace {

using testing::read_file;
using testing::run_pkgindex;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// What a finding says, compared as a whole.
using Expected = std::vector<std::pair<RuleId, std::string>>;

// Keeps the rule and the whole message and drops field and item, so comparing against an Expected
// fixes the wording, number and order of the findings. No findings gives an empty vector, which
// equals Expected{}.
Expected as_expected(const std::vector<Finding>& findings) {
    Expected out;
    for (const Finding& f : findings) out.emplace_back(f.rule, f.message);
    return out;
}

// A package that lints to no findings, with each list holding one plain item. The tests change a
// fresh copy, so whatever is reported comes from that change. A value here that breaks a rule
// would add a finding to nearly all of the cases below.
PackageInfo clean_package() {
    PackageInfo p;
    p.name = "hello";
    p.version = "1.0";
    p.upstream = 1;
    p.description = "Says hello";
    p.groups = {"demo"};
    p.url = "https://example.org/hello";
    p.license = {"MIT"};
    p.depends = {"libc"};
    p.optional_depends = {"zlib"};
    p._make_depends = {"cmake"};
    p.provides = {"greeter"};
    p.conflicts = {"goodbye"};
    p.replaces = {"hi"};
    p._maintainers = {"someone"};
    return p;
}

// One row of the table test: `change` edits a clean package in place, and `findings` is the exact
// result expected afterwards, in order. An empty `findings` states that the change must go
// unreported.
struct PackageCase {
    const char* what;
    std::function<void(PackageInfo&)> change;
    Expected findings;
};

TEST(LintPackage, FindsWhatCorruptsTheStoredTextsInFieldOrder) {
    // What each kind of finding goes on to say after the field and its text.
    const std::string flat = " holds a control character: ps4.flat gets a broken line; remove it";
    // Expected for the ASCII controls in the version, carriage return included. Unlike the
    // description, the url and the list items, the version may not hold layout characters.
    const std::string transcript = " holds a control character: pkgindex's transcript gets a broken line; remove it";
    // Expected for C1 controls in whichever field they stand, and for ASCII controls in the
    // description, the url and the list items. So a name with \n ends in `flat`, but a name with
    // U+009B ends in this text.
    const std::string screen = " holds a control character: a client's screen acts on it; remove it";
    // A raw string, because the message itself quotes the comma. The same holds for `empty` below.
    const std::string comma =
        R"( contains ",": the stored list, joined with ",", splits it apart; split the item or drop the comma)";
    const std::string empty = R"( is empty: the stored list, joined with ",", loses it; remove it)";
    const auto bidi = [](const std::string& code, const std::string& subject) {
        return " holds a bidirectional override or isolate (" + code + "): " + subject + " can display as another; remove it";
    };
    // The counterpart of `bidi` for U+200E, U+200F and U+061C. It is a separate text because the
    // marks are accepted in a description, where overrides and isolates are still reported.
    const auto mark = [](const std::string& code, const std::string& subject) {
        return " holds an invisible bidirectional mark (" + code + "): " + subject + " can display as another; remove it";
    };
    const std::vector<PackageCase> cases = {
        {"a clean package", [](PackageInfo&) {}, {}},
        {"a line feed in the name", [](PackageInfo& p) { p.name = "bad name\n"; },
         {{RuleId::kControlCharacter, R"(name "bad name\n")" + flat}}},
        {"a tab in the name, which only other texts may hold", [](PackageInfo& p) { p.name = "a\tb"; },
         {{RuleId::kControlCharacter, R"(name "a\tb")" + flat}}},
        {"an escape in the version", [](PackageInfo& p) { p.version = "1.0\x1b[2J"; },
         {{RuleId::kControlCharacter, R"(version "1.0\u{1b}[2J")" + transcript}}},
        {"a carriage return in the version", [](PackageInfo& p) { p.version = "1.0\r"; },
         {{RuleId::kControlCharacter, R"(version "1.0\r")" + transcript}}},
        {"an empty name", [](PackageInfo& p) { p.name.clear(); },
         {{RuleId::kEmptyName, "name is empty: ps4.flat gets an empty line; give the package a name"}}},
        {"tab, line feed and carriage return lay out the other texts",
         [](PackageInfo& p) {
             // These three characters are accepted in the description, the url and the list items.
             // The two cases before show that a line feed or a tab in the name and a carriage
             // return in the version are reported.
             p.description = "one\ttwo\r\nthree";
             p.url = "u\t";
             p.depends = {"a\tb", "c\nd", "e\rf"};
         },
         {}},
        {"characters beyond ASCII are no controls", [](PackageInfo& p) { p.name = "h\xc3\xa9llo\xe2\x82\xac"; }, {}},
        // C1 controls (U+0080-U+009F) in every text; U+009B is CSI, ESC [.
        {"a C1 control in the name", [](PackageInfo& p) { p.name = "a\xc2\x9b" "2J"; },
         {{RuleId::kControlCharacter, R"(name "a\u{9b}2J")" + screen}}},
        {"a C1 control in the version", [](PackageInfo& p) { p.version = "1\xc2\x80"; },
         {{RuleId::kControlCharacter, R"(version "1\u{80}")" + screen}}},
        {"a C1 control in the description", [](PackageInfo& p) { p.description = "x\xc2\x9fy"; },
         {{RuleId::kControlCharacter, R"(description "x\u{9f}y")" + screen}}},
        {"a C1 control in a list item", [](PackageInfo& p) { p.depends = {"a\xc2\x85"}; },
         {{RuleId::kControlCharacter, R"(depends item "a\u{85}")" + screen}}},
        {"the characters around the C1 range are none",
         [](PackageInfo& p) {
             // U+00A0 is the first character after the C1 range and shares its lead byte C2, so a
             // check of the lead byte alone would report it.
             p.name = "\xc2\xa0nbsp";                     // U+00A0
             p.description = "\xc1\xbf" "x\xc2\x7f";  // not a C1 sequence: C1 BF is no character, 7F is DEL after C2
         },
         {{RuleId::kControlCharacter, R"(description "\xc1\xbfx\xc2\u{7f}")" + screen}}},
        // Bidirectional overrides and isolates, in every text a client
        // displays; the marks in all of them but the description.
        {"a right-to-left override in the name", [](PackageInfo& p) { p.name = "pkg\xe2\x80\xaetxt.exe"; },
         {{RuleId::kControlCharacter, R"(name "pkg\u{202e}txt.exe")" + bidi("U+202E", "the name")}}},
        {"each end of both ranges", [](PackageInfo& p) { p.name = "a\xe2\x80\xaa"; },
         {{RuleId::kControlCharacter, R"(name "a\u{202a}")" + bidi("U+202A", "the name")}}},
        {"a pop directional isolate", [](PackageInfo& p) { p.name = "a\xe2\x81\xa9"; },
         {{RuleId::kControlCharacter, R"(name "a\u{2069}")" + bidi("U+2069", "the name")}}},
        {"a first strong isolate", [](PackageInfo& p) { p.name = "a\xe2\x81\xa6"; },
         {{RuleId::kControlCharacter, R"(name "a\u{2066}")" + bidi("U+2066", "the name")}}},
        {"neighbours of the bidirectional controls are none",
         [](PackageInfo& p) {
             // Each character lies just outside a reported range: U+2029 and U+202F around U+202A
             // to U+202E, U+2065 and U+206A around U+2066 to U+2069, and U+200D before the mark
             // U+200E. A range widened by one at any of these ends makes this case fail.
             p.name = "a\xe2\x80\xaf\xe2\x80\xa9\xe2\x81\xa5\xe2\x81\xaa\xe2\x80\x8d";  // U+202F U+2029 U+2065 U+206A U+200D
             // The two neighbours of the Arabic letter mark U+061C, which share its lead byte D8.
             p.version = "\xd8\x9b\xd8\x9d";                                              // U+061B U+061D
         },
         {}},
        {"a right-to-left mark in the name", [](PackageInfo& p) { p.name = "a\xe2\x80\x8f"; },
         {{RuleId::kControlCharacter, R"(name "a\u{200f}")" + mark("U+200F", "the name")}}},
        {"a left-to-right mark in the version", [](PackageInfo& p) { p.version = "1.0\xe2\x80\x8e"; },
         {{RuleId::kControlCharacter, R"(version "1.0\u{200e}")" + mark("U+200E", "the text")}}},
        {"an Arabic letter mark in a list item", [](PackageInfo& p) { p.groups = {"g\xd8\x9c"}; },
         {{RuleId::kControlCharacter, R"(groups item "g\u{61c}")" + mark("U+061C", "the text")}}},
        {"marks in a description's right-to-left prose",
         [](PackageInfo& p) { p.description = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\xe2\x80\x8f 1.0\xe2\x80\x8e\xd8\x9c"; },
         {}},
        {"an override in the version", [](PackageInfo& p) { p.version = "1.5\xe2\x80\xae"; },
         {{RuleId::kControlCharacter, R"(version "1.5\u{202e}")" + bidi("U+202E", "the text")}}},
        {"an override or isolate in every other displayed text",
         [](PackageInfo& p) {
             // The nine fields take nine different characters, which together cover U+202A to
             // U+202E and U+2066 to U+2069 completely. A code point dropped from either range
             // therefore loses exactly one of the expected findings.
             p.description = "\xe2\x80\xae";
             p.groups = {"g\xe2\x80\xab"};
             p.url = "https://x/\xe2\x80\xac";
             // The plain "MIT" comes first, so the message has to quote the second item and not
             // simply the start of the list.
             p.license = {"MIT", "\xe2\x80\xadGPL"};
             // The literal is split because a hex escape takes in all the hex digits that follow
             // it: "\xa6d" would be read as one escape and not as the byte A6 and the letter d.
             p.depends = {"\xe2\x81\xa6" "d"};
             p.optional_depends = {"o\xe2\x81\xa7"};
             p.provides = {"\xe2\x81\xa8"};
             p.conflicts = {"c\xe2\x81\xa9"};
             p.replaces = {"r\xe2\x80\xaa"};
         },
         {{RuleId::kControlCharacter, R"(description "\u{202e}")" + bidi("U+202E", "the text")},
          {RuleId::kControlCharacter, R"(groups item "g\u{202b}")" + bidi("U+202B", "the text")},
          {RuleId::kControlCharacter, R"(url "https://x/\u{202c}")" + bidi("U+202C", "the text")},
          {RuleId::kControlCharacter, R"(license item "\u{202d}GPL")" + bidi("U+202D", "the text")},
          {RuleId::kControlCharacter, R"(depends item "\u{2066}d")" + bidi("U+2066", "the text")},
          {RuleId::kControlCharacter, R"(optional_depends item "o\u{2067}")" + bidi("U+2067", "the text")},
          {RuleId::kControlCharacter, R"(provides item "\u{2068}")" + bidi("U+2068", "the text")},
          {RuleId::kControlCharacter, R"(conflicts item "c\u{2069}")" + bidi("U+2069", "the text")},
          {RuleId::kControlCharacter, R"(replaces item "r\u{202a}")" + bidi("U+202A", "the text")}}},
        {"one finding per list, about its first item holding one",
         [](PackageInfo& p) { p.depends = {"a", "b\xe2\x80\xae", "c\xe2\x81\xa6", "d\xe2\x80\x8f"}; },
         {{RuleId::kControlCharacter, R"(depends item "b\u{202e}")" + bidi("U+202E", "the text")}}},
        {"a control character comes first in a text that holds both",
         [](PackageInfo& p) { p.version = "1\x1b\xe2\x80\xae"; },
         {{RuleId::kControlCharacter, R"(version "1\u{1b}\u{202e}")" + transcript}}},
        {"the never-stored lists are displayed by no client",
         [](PackageInfo& p) { p._maintainers = {"\xe2\x80\xae"}; p._make_depends = {"\xe2\x80\x8f"}; }, {}},
        {"an escape in the description", [](PackageInfo& p) { p.description = "\x1b]0;owned\x07"; },
         {{RuleId::kControlCharacter, R"(description "\u{1b}]0;owned\u{7}")" + screen}}},
        {"DEL in the url", [](PackageInfo& p) { p.url = "http://x/\x7f"; },
         {{RuleId::kControlCharacter, R"(url "http://x/\u{7f}")" + screen}}},
        {"NUL in a list item", [](PackageInfo& p) { p.license = {Text("MIT\0", 4)}; },
         {{RuleId::kControlCharacter, R"(license item "MIT\0")" + screen}}},
        {"a comma and an empty item", [](PackageInfo& p) { p.depends = {"a,b", "", "c"}; },
         {{RuleId::kCommaInListItem, R"(depends item "a,b")" + comma},
          {RuleId::kEmptyListItem, R"(depends item "")" + empty}}},
        {"an item with both a control character and a comma", [](PackageInfo& p) { p.provides = {"a\x01,b"}; },
         {{RuleId::kControlCharacter, R"(provides item "a\u{1},b")" + screen},
          {RuleId::kCommaInListItem, R"(provides item "a\u{1},b")" + comma}}},
        {"the never-stored lists reach nothing",
         [](PackageInfo& p) {
             // A comma, an empty item and an escape would each be reported in a stored list. Here
             // they must yield nothing, because these two lists are left out of what is linted.
             p._make_depends = {"a,b", "", "\x1b[31m"};
             p._maintainers = {"", "x,y", "\x07"};
         },
         {}},
        {"several fields, reported in field order",
         [](PackageInfo& p) {
             // The fields are set out of order on purpose of the comparison: the findings must
             // come back as name, description, groups, conflicts, replaces, whatever was assigned
             // first.
             p.replaces = {""};
             p.groups = {"g,h"};
             p.name = "n\x01";
             p.description = "\x1b";
             p.conflicts = {"\x1b"};
         },
         {{RuleId::kControlCharacter, R"(name "n\u{1}")" + flat},
          {RuleId::kControlCharacter, R"(description "\u{1b}")" + screen},
          {RuleId::kCommaInListItem, R"(groups item "g,h")" + comma},
          {RuleId::kControlCharacter, R"(conflicts item "\u{1b}")" + screen},
          {RuleId::kEmptyListItem, R"(replaces item "")" + empty}}},
    };
    for (const PackageCase& c : cases) {
        // Built anew for each case, so that one change cannot leak into the next. The comparison
        // below then covers the whole list, and an extra finding fails as surely as a missing one.
        PackageInfo package = clean_package();
        c.change(package);
        EXPECT_EQ(as_expected(lint_package(package)), c.findings) << c.what;
    }
}

// Each finding names the field it is about and, in a list, the item, so
// that the check can place it on its line.
TEST(LintPackage, NamesTheFieldAndItemOfEachFinding) {
    // The list `provides` gets a mark in item 1 and an override in item 2, but only item 1 is
    // expected below: a list yields one finding for the whole group of control and bidirectional
    // characters. In `license` the comma and the empty item are different rules, so both are
    // reported.
    PackageInfo package = clean_package();
    package.name = "";
    package.version = "1\xe2\x80\xae";
    package.description = "\x1b";
    package.license = {"MIT", "a,b", ""};
    package.provides = {"p", "q\xe2\x80\x8f", "r\xe2\x80\xae"};
    // The part of a Finding that locates it, without its message. `item` counts from zero within a
    // list, and fields that are not lists carry kWholeValue instead.
    struct Where {
        RuleId rule;
        std::string_view field;
        std::size_t item;
        bool operator==(const Where&) const = default;
    };
    std::vector<Where> got;
    // The vector returned by lint_package is gone once the loop ends, while `got` keeps string
    // views. `field` must therefore refer to text that outlives the Finding it came from.
    for (const Finding& f : lint_package(package)) got.push_back({f.rule, f.field, f.item});
    const std::vector<Where> want = {
        {RuleId::kEmptyName, "name", kWholeValue},
        {RuleId::kControlCharacter, "version", kWholeValue},
        {RuleId::kControlCharacter, "description", kWholeValue},
        {RuleId::kCommaInListItem, "license", 1},
        {RuleId::kEmptyListItem, "license", 2},
        {RuleId::kControlCharacter, "provides", 1},
    };
    // Stops the test on a different count, since the loop below indexes `got` up to the size of
    // `want`.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_TRUE(got[i] == want[i]) << i << ": " << got[i].field << " item " << got[i].item;
    }
}

// Texts are read sixteen bytes at a time where nothing stands out: a
// character is found wherever it stands, across those steps and at either
// end, and a character only next to one (or cut short by the end) is none.
TEST(LintPackage, FindsACharacterAtEveryPlaceInATextOrItem) {
    struct Notable {
        const char* what;
        std::string bytes;
        RuleId rule;  // none: kEmptyName stands for "no finding"
    };
    // The last three rows are near misses that share their first bytes with reported characters:
    // C2 A0 with the C1 controls, E2 81 A5 with the isolates, and E2 80 with the overrides and
    // marks.
    const std::vector<Notable> notables = {
        {"escape", "\x1b", RuleId::kControlCharacter},
        {"delete", "\x7f", RuleId::kControlCharacter},
        {"C1 control U+009B", "\xc2\x9b", RuleId::kControlCharacter},
        {"override U+202E", "\xe2\x80\xae", RuleId::kControlCharacter},
        {"isolate U+2066", "\xe2\x81\xa6", RuleId::kControlCharacter},
        {"mark U+061C", "\xd8\x9c", RuleId::kControlCharacter},
        {"comma", ",", RuleId::kCommaInListItem},
        {"U+00A0, not a C1 control", "\xc2\xa0", RuleId::kEmptyName},
        {"U+2065, not an isolate", "\xe2\x81\xa5", RuleId::kEmptyName},
        {"an override's first two bytes", "\xe2\x80", RuleId::kEmptyName},
    };
    for (const Notable& notable : notables) {
        // Offsets 0 to 33 cover two sixteen-byte steps and a little more. A three-byte character
        // starting at 14 or 15 straddles the first boundary, and one starting at 30 or 31 the
        // second.
        for (std::size_t before = 0; before <= 33; ++before) {
            // The lengths after it decide whether the character falls in a full step or in the
            // remainder: nothing, one byte, and sizes at or next to 8 and 16.
            for (const std::size_t after : {0U, 1U, 7U, 8U, 15U, 16U, 17U}) {
                const bool cut = notable.bytes == "\xe2\x80";
                if (cut && after != 0) continue;  // only at the end is it cut short
                // With 15 bytes before an override, E2 is the last byte of the first sixteen, and
                // 80 AE open the next. A search that looks at each step on its own would miss it.
                const std::string text = std::string(before, 'a') + notable.bytes + std::string(after, 'z');
                PackageInfo package = clean_package();
                package.groups.clear();
                package.groups.emplace_back(text);
                const std::vector<Finding> findings = lint_package(package);
                const std::string where = std::string(notable.what) + " after " + std::to_string(before) +
                                          " bytes, before " + std::to_string(after);
                // kEmptyName can stand for "no finding" because the package's name stays "hello",
                // so that rule cannot come up here by itself.
                if (notable.rule == RuleId::kEmptyName) {
                    EXPECT_TRUE(findings.empty()) << where;
                } else {
                    // Exactly one finding is needed before findings[0] may be read. It also shows
                    // that the filler letters and the other fields of the clean package add
                    // nothing.
                    ASSERT_EQ(findings.size(), 1U) << where;
                    EXPECT_EQ(findings[0].rule, notable.rule) << where;
                }
                // A comma matters only in a list item; the rest also in a text.
                package = clean_package();
                package.url = Text(text);
                // Only the control-character rows are expected in the url. The comma row, which
                // gave one finding as a list item, must give none here, and neither must the near
                // misses.
                const bool found = notable.rule == RuleId::kControlCharacter;
                EXPECT_EQ(lint_package(package).size(), found ? 1U : 0U) << where << " in url";
            }
        }
    }
}

// Every list the builder stores is checked, each under its own key.
TEST(LintPackage, ChecksEveryStoredList) {
    // Pairs each list member with the key that its messages must start with, so a list checked
    // under another list's key fails. A newly stored list needs a row here to be covered.
    const std::vector<std::pair<TextList PackageInfo::*, std::string>> lists = {
        {&PackageInfo::groups, "groups"},         {&PackageInfo::license, "license"},
        {&PackageInfo::depends, "depends"},       {&PackageInfo::optional_depends, "optional_depends"},
        {&PackageInfo::provides, "provides"},     {&PackageInfo::conflicts, "conflicts"},
        {&PackageInfo::replaces, "replaces"},
    };
    for (const auto& [member, key] : lists) {
        PackageInfo package = clean_package();
        package.*member = {"x,y", "", "\x1b"};
        // The items "x,y", "" and an escape each break a different rule, and the findings follow
        // the order of the items. This differs from a single item that breaks two rules, where the
        // control character is reported before the comma.
        const std::vector<Finding> findings = lint_package(package);
        ASSERT_EQ(findings.size(), 3U) << key;
        EXPECT_EQ(findings[0].rule, RuleId::kCommaInListItem) << key;
        EXPECT_EQ(findings[1].rule, RuleId::kEmptyListItem) << key;
        EXPECT_EQ(findings[2].rule, RuleId::kControlCharacter) << key;
        for (const Finding& f : findings) EXPECT_TRUE(f.message.starts_with(key + " item ")) << f.message;
    }
}

TEST(MisnamedManifest, NamesPassedOverOnlyForCaseOrASuffix) {
    // A name counts when it holds ".srcinfo" in whatever case but does not end in exactly
    // ".SRCINFO". So "hello.SRCINFO.bak" counts, "hello.srcinfo.SRCINFO" does not because of its
    // ending, and "SRCINFO.md" and "hello_srcinfo" do not because the dot before the word is
    // absent.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"hello.srcinfo", true},
        {"hello.SrcInfo", true},
        {"hello.SRCINFo", true},
        {"hello.SRCINFO.bak", true},
        {"hello.SRCINFO~", true},
        {"hello.SRCINFO.orig", true},
        {"hello.SRCINFO.old", true},
        {"hello.SRCINFO.swp", true},
        {"hello.srcinfo.d", true},
        {"hello.srcinfo.SRCINFO.x", true},
        {"x.SRCINFO", false},
        {"hello.SRCINFO", false},
        {".SRCINFO", false},
        {"hello.srcinfo.SRCINFO", false},
        {"SRCINFO.md", false},
        {"srcinfo", false},
        {"hello_srcinfo", false},
        {"hello.SRCINF", false},
        {"hello.src info", false},
        {"readme.txt", false},
        {"", false},
    };
    for (const auto& [name, misnamed] : cases) EXPECT_EQ(is_misnamed_manifest(name), misnamed) << name;
}

// A complete manifest for `name`.
std::string manifest(const std::string& name) { return testing::valid_manifest(name); }

// The entries directly in `dir` by name, each by the digest of its bytes
// (a folder as "<folder>", a link by its target): equal before and after
// means nothing was created, removed or rewritten beside ps4.db.
std::map<std::string, std::string> files_in(const fs::path& dir) {
    // Keyed by name and so sorted, which makes two snapshots comparable even if the directory is
    // listed in another order. Folders are not entered: a change inside packages/ would not show.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string& what = files[e.path().filename().string()];
        // Links are tested first, because is_directory and reading the file both follow them. The
        // link to a target that does not exist, used in a case below, could not be hashed.
        if (e.is_symlink()) {
            what = "<link to " + fs::read_symlink(e.path()).string() + ">";
        } else {
            what = e.is_directory() ? "<folder>" : testing::sha512_hex_of_file(e.path());
        }
    }
    return files;
}

// Runs statements on the database at `db`, which sqlite3_open creates if it is absent, and throws
// with SQLite's own message if opening or executing fails, so that a test cannot go on with a
// half-made database.
void sql(const fs::path& db, const std::string& statements) {
    sqlite3* handle = nullptr;
    const int opened = sqlite3_open(db.c_str(), &handle);
    char* message = nullptr;
    const int rc = opened == SQLITE_OK ? sqlite3_exec(handle, statements.c_str(), nullptr, nullptr, &message) : opened;
    // Copied into a string before the handle is closed, because the text from sqlite3_errmsg
    // belongs to the handle. The handle is closed even after a failed open, since SQLite normally
    // hands one out then as well.
    const std::string why = message ? message : sqlite3_errmsg(handle);
    sqlite3_free(message);
    sqlite3_close(handle);
    if (rc != SQLITE_OK) throw std::runtime_error(statements + ": " + why);
}

// A repository that a real pkgindex run indexed with packages alpha and
// beta.
class StoredIndex : public ::testing::Test {
protected:
    // One manifest sits in a subfolder of packages/ and the other directly in it. A fatal failure
    // here makes GoogleTest skip the test body, so the tests can rely on ps4.db having been
    // written.
    void SetUp() override {
        write_file(repo / "packages/a/alpha.SRCINFO", manifest("alpha"));
        write_file(repo / "packages/beta.SRCINFO", manifest("beta"));
        const auto run = run_pkgindex(repo.path());
        ASSERT_EQ(run.status, 0) << run.err;
    }

    // `named` plays the part of the names that manifests declare: a stored name that is not in it
    // is reported as stale. The row's values are ignored, so these tests judge by name alone.
    std::vector<Finding> lint(const std::set<std::string>& named) const {
        return lint_stored_index(db().c_str(),
                                 [&](std::string_view name, const RowValues&) { return named.contains(std::string(name)); });
    }

    fs::path db() const { return repo / "ps4.db"; }

    TempDir repo;
};

TEST_F(StoredIndex, AFreshIndexHasNothingToReport) {
    // Taken after the indexing run and before the lint, so a difference can only come from the
    // reading.
    const auto before = files_in(repo.path());
    EXPECT_EQ(as_expected(lint({"alpha", "beta"})), Expected{});
    EXPECT_EQ(files_in(repo.path()), before);
}

TEST_F(StoredIndex, APackageWhoseManifestWasRemovedIsStale) {
    // Only the manifest goes. pkgindex is not run again, so the row for beta is still in ps4.db
    // from SetUp.
    fs::remove(repo / "packages/beta.SRCINFO");
    const auto before = files_in(repo.path());
    const Expected stale = {
        {RuleId::kStalePackage, R"(package "beta" is stored but no manifest names it: a run never deletes a row, )"
                                "so the package stays in this ps4.db; to drop it, delete ps4.db and run pkgindex again, "
                                "which builds it anew from the manifests"}};
    EXPECT_EQ(as_expected(lint({"alpha"})), stale);
    EXPECT_EQ(files_in(repo.path()), before);

    // Each stored name is asked about as it is stored, not only the first.
    EXPECT_EQ(lint({}).size(), 2U);
}

TEST(LintStoredIndex, NoDatabaseNothingToReport) {
    TempDir repo;
    // The callback names nothing, so any row that was read would be reported as stale. The empty
    // result therefore means that an absent file is accepted and not reported as unreadable.
    const auto findings = lint_stored_index((repo / "ps4.db").c_str(),
                                            [](std::string_view, const RowValues&) { return false; });
    EXPECT_EQ(as_expected(findings), Expected{});
}

// A ps4.db that cannot be read is one finding; one
// without a packages table has no stored index to compare, whatever mode
// it is in. The folder is left as it was: no journal, log or shared-memory
// file.
TEST(LintStoredIndex, ADatabaseThatCannotBeReadIsReportedAndLeftAlone) {
    // `make` puts something at the path of ps4.db in an empty folder. `sqlite_says` is the reason
    // expected inside the parentheses of the message, and nullopt means that the file is passed
    // over without a finding.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::optional<std::string> sqlite_says;  // nothing: no finding
    };
    const std::vector<Case> cases = {
        {"some text", [](const fs::path& db) { write_file(db, "name,version\nhello,1.0\n"); },
         "file is not a database"},
        {"an empty file", [](const fs::path& db) { write_file(db, ""); }, std::nullopt},
        {"another program's database", [](const fs::path& db) { sql(db, "CREATE TABLE notes (text TEXT);"); },
         std::nullopt},
        {"a folder", [](const fs::path& db) { fs::create_directory(db); }, "it is not a regular file"},
        {"a link to nothing", [](const fs::path& db) { fs::create_symlink("gone.db", db); },
         "os error 2 (NotFound): No such file or directory"},
        {"write-ahead logging, a stored name",
         [](const fs::path& db) {
             // Write-ahead logging is recorded in the database file and outlasts the connection.
             // Closing the last connection normally removes the -wal and -shm files, so the
             // snapshot starts from ps4.db alone, and a reader that created either file would show
             // up in it.
             sql(db, "PRAGMA journal_mode=WAL; CREATE TABLE packages (name TEXT); INSERT INTO packages VALUES ('x');");
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir repo;
        const fs::path db = repo / "ps4.db";
        c.make(db);
        // Must come after `make`, so that the file, folder or link just created counts as the
        // starting state.
        const auto before = files_in(repo.path());
        // Every stored name is named: only the reading itself is in question.
        const auto findings = lint_stored_index(db.c_str(),
                                                [](std::string_view, const RowValues&) { return true; });
        Expected want;
        if (c.sqlite_says) {
            want = {{RuleId::kDatabaseUnreadable,
                     "ps4.db cannot be read as a package database (" + *c.sqlite_says +
                         "): make it a regular file that only pkgindex writes, or delete it and run pkgindex again"}};
        }
        EXPECT_EQ(as_expected(findings), want) << c.what;
        EXPECT_EQ(files_in(repo.path()), before) << c.what;
    }
}

// What a pkgindex run killed in the middle of its transaction leaves: a
// database with a hot journal, which only a writer may roll back. The
// main file is read as it stands, and the journal left for the next run.
TEST_F(StoredIndex, ADatabaseLeftWithAHotJournalIsReadAsItStandsAndLeftAlone) {
    // The lint runs on this second folder, where no connection is open, while the writer keeps its
    // locks on the database in `repo`.
    TempDir copy;
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "PRAGMA synchronous = OFF; BEGIN; UPDATE packages SET version = '2.0';", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(fs::exists(repo / "ps4.db-journal"));
    // Copies taken mid-transaction hold no lock, and without syncs the
    // journal is complete at once: it is hot.
    for (const char* name : {"ps4.db", "ps4.db-journal"}) fs::copy_file(repo / name, copy / name);
    // Ends the transaction in `repo` only after both copies are made. Rolling back earlier would
    // delete the journal or empty its purpose, and there would be nothing hot to copy.
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);

    // The snapshot includes ps4.db-journal. A reader that rolled the journal back would change
    // ps4.db or delete the journal, and either would make the comparison below fail.
    const auto before = files_in(copy.path());
    const auto findings = lint_stored_index((copy / "ps4.db").c_str(),
                                            [](std::string_view, const RowValues&) { return true; });
    EXPECT_EQ(as_expected(findings), Expected{});
    EXPECT_EQ(files_in(copy.path()), before);
}

// Read without a lock, so a writer holding the database neither stalls the
// check nor hides the stored names.
TEST_F(StoredIndex, ADatabaseAnotherConnectionHoldsIsReadWithoutWaiting) {
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &holder), SQLITE_OK);
    // In rollback-journal mode an exclusive transaction keeps other connections from taking even a
    // read lock, so an ordinary read would wait or fail as busy.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto named = lint({"alpha", "beta"});
    // The second reading leaves beta out and expects it to be reported. Without it, the empty
    // result of the first could also mean that no rows were read at all. Both must run before the
    // ROLLBACK, while the lock is held.
    const auto beta_gone = lint({"alpha"});
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(as_expected(named), Expected{});
    // The extra parentheses around the expected value keep the preprocessor from splitting the
    // macro's arguments at the commas inside the braces.
    EXPECT_EQ(as_expected(beta_gone),
              (Expected{{RuleId::kStalePackage, R"(package "beta" is stored but no manifest names it: a run never )"
                                                "deletes a row, so the package stays in this ps4.db; to drop it, delete "
                                                "ps4.db and run pkgindex again, which builds it anew from the "
                                                "manifests"}}));
}

}  // namespace
}  // namespace pkgindex::check
