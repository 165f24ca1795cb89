// The user-facing form of a manifest error, with the quoted literals of
// its message and of the texts the invalid-type messages quote.

#include <string>

#include <gtest/gtest.h>

#include "manifest/manifest_error.h"
#include "manifest/manifest_reader.h"

namespace pkgindex {
namespace {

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
