// The escaping the report formats need of their own: GitHub's workflow
// commands and SARIF's URI references. The formats as a whole are held
// against a real repository in check_test.cpp.
#include "check/reporter.h"
#include "common/text_display.h"

#include <gtest/gtest.h>

#include <string>

namespace pkgindex::check {
namespace {

TEST(CheckReporter, EscapesGithubMessagesAndProperties) {
    struct Case {
        std::string text;
        std::string message;
        std::string property;
    };
    const Case cases[] = {
        {"plain text", "plain text", "plain text"},
        {"100% done", "100%25 done", "100%25 done"},
        {"%0A is not a line feed", "%250A is not a line feed", "%250A is not a line feed"},
        {"a\r\nb", "a%0D%0Ab", "a%0D%0Ab"},
        {"pkgindex-check: a, b", "pkgindex-check: a, b", "pkgindex-check%3A a%2C b"},
        {"::error::x", "::error::x", "%3A%3Aerror%3A%3Ax"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(github_message(c.text), c.message);
        EXPECT_EQ(github_property(c.text), c.property);
    }
}

TEST(CheckReporter, MakesRelativeUriReferencesOfAnyPath) {
    struct Case {
        std::string path;
        std::string uri;
    };
    const Case cases[] = {
        {"packages/a-b_c.d~/x.SRCINFO", "packages/a-b_c.d~/x.SRCINFO"},
        {"my repo/packages/#1?.SRCINFO", "my%20repo/packages/%231%3F.SRCINFO"},
        {"c:/packages/100%.SRCINFO", "c%3A/packages/100%25.SRCINFO"},  // never taken for a scheme
        {"packages/caf\xC3\xA9.SRCINFO", "packages/caf%C3%A9.SRCINFO"},
        {"packages/caf\xE9\n.SRCINFO", "packages/caf%E9%0A.SRCINFO"},
        {"/abs/packages/a\\b", "/abs/packages/a%5Cb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(uri_reference(c.path), c.uri);
    }
}

}  // namespace
}  // namespace pkgindex::check
