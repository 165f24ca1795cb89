// pkgindex-check's command line: GNU-style options in any order, values in
// both forms, and a one-line reason for everything refused.
#include "check/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pkgindex::check {
namespace {

TEST(CheckOptions, AcceptsGnuStyleOptionsInAnyOrder) {
    struct Case {
        // The views point at string literals, which live as long as the program, so nothing here
        // has to own the arguments.
        std::vector<std::string_view> args;
        Format format;
        bool strict, quiet;
        ColorMode color;
        bool help, version;
        std::vector<std::string> paths;
    };
    // The empty command line fixes the defaults: gcc, automatic colour, no flags, no paths. In the
    // row with github and then gcc, the later value replaces the earlier. -qh is two flags in one
    // argument. What follows -- is a path, so --strict there lands in paths and strict stays
    // false. --help and --version may stand together beside a path, since parsing just records
    // them.
    const Case cases[] = {
        {{}, Format::kGcc, false, false, ColorMode::kAuto, false, false, {}},
        {{"--format=json", "repo"}, Format::kJson, false, false, ColorMode::kAuto, false, false, {"repo"}},
        {{"repo", "--format", "sarif", "b.SRCINFO"}, Format::kSarif, false, false, ColorMode::kAuto, false, false,
         {"repo", "b.SRCINFO"}},
        {{"--format=github", "--format=gcc"}, Format::kGcc, false, false, ColorMode::kAuto, false, false, {}},
        {{"--strict", "-q", "--color=never"}, Format::kGcc, true, true, ColorMode::kNever, false, false, {}},
        {{"--quiet", "--color", "always"}, Format::kGcc, false, true, ColorMode::kAlways, false, false, {}},
        {{"-qh"}, Format::kGcc, false, true, ColorMode::kAuto, true, false, {}},
        {{"a", "--help", "--version"}, Format::kGcc, false, false, ColorMode::kAuto, true, true, {"a"}},
        {{"--", "-repo", "--strict"}, Format::kGcc, false, false, ColorMode::kAuto, false, false,
         {"-repo", "--strict"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto options = parse_options(c.args);
        // Prints the reason when a good command line is refused, and ends the test, as there are
        // then no options to read.
        ASSERT_TRUE(options) << options.error();
        EXPECT_EQ(options->format, c.format);
        EXPECT_EQ(options->strict, c.strict);
        EXPECT_EQ(options->quiet, c.quiet);
        EXPECT_EQ(options->color, c.color);
        EXPECT_EQ(options->help, c.help);
        EXPECT_EQ(options->version, c.version);
        EXPECT_EQ(options->paths, c.paths);
        // None of these rows gives --summary, and that must leave no name at all, which is not the
        // same as an empty name.
        EXPECT_EQ(options->summary, std::nullopt);
    }
}

// --summary takes a file name in either form, beside any format; the last
// one given counts, like every other option's value.
TEST(CheckOptions, SummaryTakesAFileName) {
    struct Case {
        std::vector<std::string_view> args;
        // A plain string is enough: an empty optional is never equal to a string, so the
        // comparison also shows that a name was set.
        std::string summary;
        Format format;
        std::vector<std::string> paths;
    };
    // In the third row the space belongs to the one argument, and b.md then replaces that whole
    // name. In the second, --summary takes just the next argument, so repo is still a path.
    const Case cases[] = {
        {{"--summary=out.md"}, "out.md", Format::kGcc, {}},
        {{"--summary", "s.md", "repo"}, "s.md", Format::kGcc, {"repo"}},
        {{"--format=json", "--summary=/tmp/step summary", "--summary=b.md"}, "b.md", Format::kJson, {}},
        {{"--summary", "-x.md"}, "-x.md", Format::kGcc, {}},  // a value, not an option
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto options = parse_options(c.args);
        ASSERT_TRUE(options) << options.error();
        EXPECT_EQ(options->summary, c.summary);
        EXPECT_EQ(options->format, c.format);
        EXPECT_EQ(options->paths, c.paths);
    }
}

TEST(CheckOptions, RefusesWithOneLineReason) {
    struct Case {
        std::vector<std::string_view> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--verbose"}, "unknown option \"--verbose\""},
        {{"--verbose=2"}, "unknown option \"--verbose\""},
        {{"--form=json"}, "unknown option \"--form\""},
        {{"-x"}, "unknown option \"-x\""},
        {{"-qx"}, "unknown option \"-qx\""},
        {{"-"}, "unknown option \"-\""},
        {{"-\x1b]0;x"}, "unknown option \"-\\u{1b}]0;x\""},
        {{"-caf\xe9"}, "unknown option \"-caf\\xe9\""},
        {{"--format=xml"}, "bad value \"xml\" for --format (one of gcc, json, github, sarif)"},
        {{"--format="}, "bad value \"\" for --format (one of gcc, json, github, sarif)"},
        {{"--color", "yes"}, "bad value \"yes\" for --color (one of auto, always, never)"},
        {{"--format"}, "--format needs a value"},
        // The next argument is the value, even one that looks like an option.
        {{"--format", "--strict"}, "bad value \"--strict\" for --format (one of gcc, json, github, sarif)"},
        {{"repo", "--color"}, "--color needs a value"},
        {{"--strict=yes"}, "--strict takes no value"},
        {{"--summary"}, "--summary needs a value"},
        {{"--summary="}, "--summary needs a file name"},
        {{"--help="}, "--help takes no value"},
        {{""}, "a path is empty"},
        {{"--", ""}, "a path is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto options = parse_options(c.args);
        // If a bad command line is accepted, the test ends here, because there is no error to
        // read.
        ASSERT_FALSE(options);
        // The whole text is compared, so the allowed values and their order in the message are
        // fixed here too.
        EXPECT_EQ(options.error(), c.error);
    }
}

}  // namespace
}  // namespace pkgindex::check
