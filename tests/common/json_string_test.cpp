// The JSON string writer of the checker's reports and the catalogue page's
// data: every text comes out as a JSON string that a JSON reader gives back
// unchanged (or with U+FFFD where the bytes were not UTF-8).
#include "common/json_string.h"

#include <gtest/gtest.h>

#include <string>

namespace pkgindex {
namespace {

TEST(JsonString, EscapesQuotesBackslashesAndControlsOnly) {
    struct Case {
        const char* what;
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"empty", "", R"("")"},
        {"plain text and a slash", "packages/a b.SRCINFO", R"("packages/a b.SRCINFO")"},
        {"quote and backslash", "say \"hi\" \\u{1b}", R"("say \"hi\" \\u{1b}")"},
        {"every kind of control", std::string("\0\x01\t\n\r\x1b\x1f\x7f", 8),
         R"("\u0000\u0001\u0009\u000a\u000d\u001b\u001f\u007f")"},
        {"UTF-8 kept as it is", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\x85",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\x85\""},
        {"bytes not UTF-8 become U+FFFD", "a\xFF" "b\xC3", "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""},
        {"markup and separators are text to JSON", "</script><img src=x>\xE2\x80\xA8\xE2\x80\xAE",
         "\"</script><img src=x>\xE2\x80\xA8\xE2\x80\xAE\""},
        {"a surrogate encoded in UTF-8 is not UTF-8", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(json_string(c.text), c.json);
        std::string out = "[";
        append_json_string(out, c.text);
        EXPECT_EQ(out, "[" + c.json);
    }
}

}  // namespace
}  // namespace pkgindex
