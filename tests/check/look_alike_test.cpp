// When two texts look alike, where they differ, and how a message spells
// that out; then every code point the shown form drops or makes a space,
// which the checker's reports must escape, or two look-alikes would read
// the same there.
#include "check/look_alike.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/test_support.h"
#include "common/text_display.h"

namespace pkgindex::check {
namespace {

using testing::append_utf8;

struct Pair {
    const char* what;
    std::string a;
    std::string b;
};

TEST(LookAlike, SaysHowTheyDiffer) {
    const Pair composed[] = {
        {"NFC and NFD", "Caf\u00e9", "Cafe\u0301"},
        {"accent order", "a\u0323\u0301", "a\u0301\u0323"},
    };
    for (const Pair& p : composed) {
        EXPECT_TRUE(how_they_differ(p.a, p.b).starts_with("the same characters")) << p.what;
    }
    const Pair other[] = {
        {"a selector", "a", "a\ufe0f"},
        {"a no-break space", "a b", "a\u00a0b"},
        {"a ligature", "fi", "\ufb01"},
    };
    for (const Pair& p : other) EXPECT_TRUE(how_they_differ(p.a, p.b).starts_with("they differ in")) << p.what;
}


TEST(LookAlike, TellsTextsThatShowTheSame) {
    const Pair alike[] = {
        {"NFC and NFD", "Caf\u00e9", "Cafe\u0301"},
        {"canonical order of marks", "a\u0323\u0301", "a\u0301\u0323"},
        {"a compatibility ligature", "\ufb01le", "file"},
        {"emoji presentation selector", "\u2764", "\u2764\ufe0f"},
        {"combining grapheme joiner", "ab", "a\u034fb"},
        {"tag characters", "flag", "flag\U000E0041\U000E007F"},
        {"Hangul filler", "name", "name\u3164"},
        {"zero width space", "ab", "a\u200bb"},
        {"soft hyphen", "install", "in\u00adstall"},
        {"no-break space", "a b", "a\u00a0b"},
        {"narrow no-break and ideographic spaces", "a b c", "a\u202fb\u3000c"},
        {"a doubled space", "a b", "a  b"},
        {"spaces at the ends", "a", " a "},
        {"blank braille cell", "a b", "a\u2800b"},
    };
    for (const Pair& p : alike) {
        EXPECT_TRUE(looks_alike(p.a, p.b)) << p.what;
        EXPECT_TRUE(looks_alike(p.b, p.a)) << p.what;
    }
    const Pair apart[] = {
        {"the same bytes", "Caf\u00e9", "Caf\u00e9"},
        {"another accent", "Caf\u00e9", "Caf\u00e8"},
        {"case", "Name", "name"},
        {"a tab", "a b", "a\tb"},
        {"not UTF-8", "caf\xe9", "cafe"},
        {"a combining mark on its own", "e", "e\u0301"},
    };
    for (const Pair& p : apart) EXPECT_FALSE(looks_alike(p.a, p.b)) << p.what;
}

TEST(LookAlike, SpellsOutWhereTheyDiffer) {
    struct Case {
        const char* what;
        std::string old_text, new_text;
        std::size_t limit;
        std::string old_shown, new_shown;
    };
    const Case cases[] = {
        {"NFC and NFD", "Caf\u00e9", "Cafe\u0301", 60, R"("Caf\u{e9}")", R"("Cafe\u{301}")"},
        {"in the middle", "r\u00e9sum\u00e9-tool", "re\u0301sume\u0301-tool", 60, R"("r\u{e9}sum\u{e9}-tool")",
         R"("re\u{301}sume\u{301}-tool")"},
        {"a doubled space", "a  b", "a b", 60, R"("a \u{20}b")", R"("a b")"},
        {"a selector added", "ok", "ok\ufe0f", 60, R"("ok")", R"("ok\u{fe0f}")"},
        {"quotes and backslashes stay escaped", "\"x\\\u00e9", "\"x\\e\u0301", 60, R"("\"x\\\u{e9}")",
         R"("\"x\\e\u{301}")"},
        {"cut around the difference", std::string(30, 'x') + "\u00e9" + std::string(30, 'y'),
         std::string(30, 'x') + "e\u0301" + std::string(30, 'y'), 12,
         "\u2026\"xxxx\\u{e9}yyyyyyy\"\u2026", "\u2026\"xxxxe\\u{301}yyyyyy\"\u2026"},
    };
    for (const Case& c : cases) {
        const auto [old_shown, new_shown] = spelled_pair(c.old_text, c.new_text, c.limit);
        EXPECT_EQ(old_shown, c.old_shown) << c.what;
        EXPECT_EQ(new_shown, c.new_shown) << c.what;
    }
}

// The quick answer never claims a text is its own form when it is not:
// each character of the first two planes alone, after a letter that
// combines with many ("e", "a", the Hangul syllable "ga" and the jamo
// "g"), before a combining accent, and decomposed (NFD, as utf8proc gives
// it), so that every pair that composes is tried.
TEST(LookAlike, TellsOwnFormsQuicklyAndRightly) {
    std::size_t quick = 0;
    for (std::uint32_t cp = 0x80; cp <= 0x1FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string character;
        append_utf8(character, cp);
        std::string decomposed;
        if (utf8proc_uint8_t* nfd = utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t*>(character.c_str()))) {
            decomposed = reinterpret_cast<const char*>(nfd);
            std::free(nfd);
        }
        for (const std::string& text : {character, "e" + character, "a" + character + "\u0301",
                                        "\uac00" + character, "\u1100" + character, decomposed}) {
            if (!is_own_form(text)) continue;
            ++quick;
            ASSERT_EQ(shown_form(text), text) << std::hex << "U+" << cp;
        }
    }
    EXPECT_GT(quick, 100000u);
    // Bytes are looked at sixteen at a time: a doubled space inside a
    // word, across two, at each side of a sixteen-byte step, after a
    // character beyond ASCII, and past bytes that are not UTF-8 (from
    // where the bytes are their own form).
    for (const std::string text :
         {"plain ascii", "tab\there", "na\u00efve se\u00f1or", "\xff\xfe", "abcdefgh ijklmno p",
          "a b c d e f g h i j k", "abc \u00e9 defghijkl", "abcdefghijklmnopqrstuvwxyz \u00e9 abcdefghijklmnop",
          "abc\xff  def", "abcdefghijklmnopqrstuvwxyz\xc3  abcdefghijklmnop", "abcdefghijklmno\u00e9"}) {
        EXPECT_TRUE(is_own_form(text)) << text;
    }
    for (const std::string text :
         {"a  b", " a", "a ", "Cafe\u0301", "\ufb01", "a\u00a0b", "a\ufe0f", "abcdefg  hijklmnop",
          "abcdefghij  klmnopqrs", "abcdefghijklmno  p", "\u00e9  abcdefghijk", "ab  \u00e9cdefghij",
          "abcdefg \u00e9 \u00e9  x", "abcdefghijklmnop  qrstuvwxyzabcdefg", "abcdefghijklmnopqrstuvwxyzabcdef  g",
          "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvw\ufe0f", "a  b\xff", "abcdefghijklmnopqrstu\u00a0vwxyz"}) {
        EXPECT_FALSE(is_own_form(text)) << text;
    }
}

// utf8proc's Unicode data decides what the shown form drops (its default
// ignorables) and what it makes a space; the escaper's own table must
// cover each, so that the manual's list is the whole of it.
TEST(LookAlike, WhatTheFormDropsOrSpacesTheReportsEscape) {
    std::size_t invisible = 0;
    for (std::uint32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string character;
        append_utf8(character, cp);
        const std::string form = shown_form("a" + character + "b");
        if (form != "ab" && form != "a b") continue;
        ++invisible;
        EXPECT_NE(display_text(character, {.invisibles = Invisibles::kAll}), character) << std::hex << "U+" << cp;
    }
    // The assigned default ignorables and the spaces: some 420 code points
    // (utf8proc gives no property to an unassigned one, which the
    // escaper's table covers all the same).
    EXPECT_GT(invisible, 400u);
}

}  // namespace
}  // namespace pkgindex::check
