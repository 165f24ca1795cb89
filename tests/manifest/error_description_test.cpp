// The user-facing form of a manifest error, and the quoted literals it and
// the invalid-type messages are built from.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manifest/manifest_reader.h"

namespace pkgindex {
namespace {

TEST(QuotedLiteral, EscapesOnlyWhatMustBe) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"", R"("")"},
        {"plain text/with 'quotes'", R"("plain text/with 'quotes'")"},
        {R"(a"b\c)", R"("a\"b\\c")"},
        {std::string("\t\n\r\0", 4), R"("\t\n\r\0")"},
        {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
        {"\u0085\u200b\u2028\ufeff", R"("\u{85}\u{200b}\u{2028}\u{feff}")"},
        {"\u00e9\u20ac\U0001F600\U0010FFFD", "\"\u00e9\u20ac\U0001F600\U0010FFFD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(quoted_literal(c.text), c.quoted);
    }
}

TEST(Describe, QuotesTheMessageAndGivesThePosition) {
    EXPECT_EQ(describe(ManifestError{"missing field `name`", 1, 2}),
              R"(Error("missing field `name`", line: 1, column: 2))");
    EXPECT_EQ(describe(ManifestError{"control character (\\u0000-\\u001F) found while parsing a string", 12, 0}),
              R"(Error("control character (\\u0000-\\u001F) found while parsing a string", line: 12, column: 0))");
}

TEST(Describe, ShowsTheFoundTextQuotedTwice) {
    // upstream given as the text 5: the message quotes it once, the
    // description quotes the whole message again.
    const auto result = parse_manifest("{\n  \"upstream\": \"5\"\n}");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(describe(result.error()), R"(Error("invalid type: string \"5\", expected i32", line: 2, column: 17))");

    const auto found = parse_manifest(R"({"groups":"a\tb\\\u0000\u001b"})");
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(describe(found.error()),
              R"(Error("invalid type: string \"a\\tb\\\\\\0\\u{1b}\", expected a sequence", line: 1, column: 30))");
}

}  // namespace
}  // namespace pkgindex
