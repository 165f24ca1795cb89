// The display rules of pkgindex-check's report lines, case by case: what
// stays as it is so editors can open the path, and what is escaped so one
// problem stays one line and no terminal control gets through. Names are
// shown as quoted literals, tested with them in tests/common.
#include <gtest/gtest.h>

#include <string>

#include "check/display.h"

namespace pkgindex::check {
namespace {

struct Shown {
    const char* what;
    std::string raw;
    std::string shown;
};

TEST(CheckDisplay, PathsKeepWhatEditorsNeedAndEscapeTheRest) {
    const Shown cases[] = {
        {"plain", "packages/a/b.SRCINFO", "packages/a/b.SRCINFO"},
        {"spaces, quotes and colons stay", "packages/my \"pkg\": x.SRCINFO", "packages/my \"pkg\": x.SRCINFO"},
        {"other scripts stay", "packages/café/日本.SRCINFO", "packages/café/日本.SRCINFO"},
        {"backslash is doubled", "packages/a\\x41", "packages/a\\\\x41"},
        {"line feed, tab, carriage return, NUL", std::string("a\nb\tc\rd\0e", 9), "a\\nb\\tc\\rd\\0e"},
        {"escape and DEL", "a\x1b[0m\x7f", "a\\u{1b}[0m\\u{7f}"},
        {"C1 control and bidi override", "a\xc2\x85z\xe2\x80\xaex", "a\\u{85}z\\u{202e}x"},
        {"bytes that are not UTF-8", "caf\xe9/\xff", "caf\\xe9/\\xff"},
        {"overlong slash, surrogate, beyond U+10FFFF", "\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80",
         "\\xc0\\xaf|\\xed\\xa0\\x80|\\xf4\\x90\\x80\\x80"},
        {"a truncated sequence before a quote", "a\xe6\x97\"", "a\\xe6\\x97\""},
        {"empty", "", ""},
    };
    for (const Shown& c : cases) EXPECT_EQ(display_path(c.raw), c.shown) << c.what;
}

TEST(CheckDisplay, MessagesStayOnOneLine) {
    const Shown messages[] = {
        {"as it is", "invalid type: string \"5\", expected i32", "invalid type: string \"5\", expected i32"},
        {"escapes kept verbatim", "control character (\\u0000-\\u001F)", "control character (\\u0000-\\u001F)"},
        {"a stray line break, as in a path", "two\nlines\r\x7f", "two\\nlines\\r\\u{7f}"},
        {"tab and NUL", std::string("a\tb\0c", 5), "a\\tb\\0c"},
        {"terminal escape, bidi override", "\x1b[2J\u202e", "\\u{1b}[2J\\u{202e}"},
        {"other scripts stay", "caf\u00e9 \U0001F600", "caf\u00e9 \U0001F600"},
        {"a byte that is not UTF-8", "caf\xe9", "caf\\xe9"},
    };
    for (const Shown& c : messages) EXPECT_EQ(one_line(c.raw), c.shown) << c.what;
}

TEST(CheckDisplay, ShownPathsJoinTheFolderWithoutDoublingSlashes) {
    EXPECT_EQ(join_shown("", "packages/a"), "packages/a");
    EXPECT_EQ(join_shown("repo", "packages/a"), "repo/packages/a");
    EXPECT_EQ(join_shown("repo/", "packages/a"), "repo/packages/a");
    EXPECT_EQ(join_shown("/", "packages/a"), "/packages/a");
}

}  // namespace
}  // namespace pkgindex::check
