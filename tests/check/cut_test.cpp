// How a long value is cut for a table cell: from its start when alone,
// around the first difference when an old and a new value are shown,
// never inside a UTF-8 character.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "check/cut.h"

namespace pkgindex::check {

// How a failure shows a cut: «…kept…».
void PrintTo(const CutText& cut, std::ostream* out) {
    *out << (cut.cut_before ? "\u2026" : "") << cut.kept << (cut.cut_after ? "\u2026" : "");
}

namespace {

TEST(CheckCut, AValueAloneKeepsItsStart) {
    struct Case {
        std::string text;
        std::size_t limit;
        CutText want;
    };
    const Case cases[] = {
        {"abc", 3, {"abc", false, false}},
        {"abcdef", 3, {"abc", false, true}},
        {"", 3, {"", false, false}},
        // Two-byte characters count once each and are never split.
        {"\u00e9\u00e9\u00e9", 2, {"\u00e9\u00e9", false, true}},
        {"a\u20ac\u20ac", 2, {"a\u20ac", false, true}},
        // A byte that is not UTF-8 is a character of its own.
        {"\xff\xfe\xfd", 2, {"\xff\xfe", false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cut_start(c.text, c.limit), c.want);
    }
}

TEST(CheckCut, AChangedValueIsCutAroundItsFirstDifference) {
    const std::string a150(150, 'A');
    const std::string e15 = [] {
        std::string s;
        for (int i = 0; i < 15; ++i) s += "\u00e9";
        return s;
    }();
    std::string e7;
    for (int i = 0; i < 7; ++i) e7 += "\u00e9";
    // A third of the limit (40) before the difference, 158 bytes in.
    const std::string old_tail = std::string(32, 'A') + "version one";
    const std::string new_tail = std::string(32, 'A') + "version two";
    struct Case {
        const char* what;
        std::string old_text;
        std::string new_text;
        std::size_t limit;
        CutText want_old;
        CutText want_new;
    };
    const Case cases[] = {
        {"both fit: whole", "a", "b", 12, {"a"}, {"b"}},
        {"at the start", "Xbcdefghijklmnop", "Ybcdefghijklmnop", 12, {"Xbcdefghijkl", false, true},
         {"Ybcdefghijkl", false, true}},
        {"in the middle", "abcdefghijklmnopqrstuvwxyz", "abcdefghijklMnopqrstuvwxyz", 12,
         {"ijklmnopqrst", true, true}, {"ijklMnopqrst", true, true}},
        {"past the cut", a150 + "version one", a150 + "version two", 120, {old_tail, true, false},
         {new_tail, true, false}},
        // é (C3 A9) against è (C3 A8): the bytes differ after the lead byte,
        // and the cut starts before the whole character.
        {"in a multi-byte character", e15, e7 + "\u00e8" + e7, 12,
         {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", true, false},
         {"\u00e9\u00e9\u00e9\u00e9\u00e8\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", true, false}},
        {"of different lengths", "short", "short" + std::string(20, 'x'), 12, {"hort", true, false},
         {"hortxxxxxxxx", true, true}},
        {"one the start of the other", std::string(30, 'a'), std::string(31, 'a'), 12, {"aaaa", true, false},
         {"aaaaa", true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [got_old, got_new] = cut_around_difference(c.old_text, c.new_text, c.limit);
        EXPECT_EQ(got_old, c.want_old);
        EXPECT_EQ(got_new, c.want_new);
        // Two values that differ never look the same once cut.
        EXPECT_NE(got_old, got_new);
    }
}

}  // namespace
}  // namespace pkgindex::check
