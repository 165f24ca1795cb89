// The parts the review rules are made of, each a table of cases: the url
// parser, the SPDX expression reader, the version order, the exclude
// patterns, and .pkgindex/check.toml's faults with their place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check/name_table.h"
#include "check/review/check_config.h"
#include "check/review/glob.h"
#include "check/review/license_rule.h"
#include "check/review/name_rules.h"
#include "check/review/references.h"
#include "check/review/seen_hashes.h"
#include "check/review/url_rule.h"
#include "check/review/version_order.h"
#include "common/test_support.h"
#include "manifest/manifest_reader.h"

namespace pkgindex::check {
namespace {

TEST(UrlRule, TakesAbsoluteHttpAddressesAndSaysWhyNot) {
    struct Case {
        const char* url;
        const char* fault;  // nullptr: taken
    };
    // The near misses matter as much as the faults. An empty port ("example.org:/") is taken while
    // 0 and 65536, just outside the range, are not. The UTF-8 bytes C3 A9 pass in a path, but C2
    // 9B, which encode the control character U+009B, do not. The literal before "cher" is split
    // because a \x escape swallows every hexadecimal digit after it, and 'c' is one.
    const std::vector<Case> cases = {
        {"https://example.org", nullptr},
        {"https://example.org/", nullptr},
        {"HTTP://Example.ORG:8080/a/b?c=d&e#f", nullptr},
        {"https://example.org./x%20y", nullptr},
        {"https://[2001:db8::1]:443/", nullptr},
        {"https://192.0.2.1/", nullptr},
        {"https://example.org/caf\xC3\xA9", nullptr},
        {"https://example.org:/", nullptr},
        {"javascript:alert(1)", "its scheme is \"javascript:\", not https: or http:"},
        {"data:text/html,<b>x</b>", "its scheme is \"data:\", not https: or http:"},
        {"file:///etc/passwd", "its scheme is \"file:\", not https: or http:"},
        {"ftp://example.org/", "its scheme is \"ftp:\", not https: or http:"},
        {"example.org/x", "it has no scheme"},
        {"//example.org/x", "it has no scheme"},
        {"https:example.org", "it has no \"//\" after the scheme"},
        {"https://", "it has no host"},
        {"https:///path", "it has no host"},
        {"https://exa mple.org/", "it holds a space (write it as %20)"},
        {"https://example.org/\t", "it holds a control character"},
        {"https://example.org/\xC2\x9B", "it holds a control character"},
        {"https://example.org\\@evil.example/", "it holds a backslash, which browsers read as '/'"},
        {"https://example.org/\"x\"", "it holds '\"', '<' or '>'"},
        {"https://example.org/%zz", "a '%' is not followed by two hexadecimal digits"},
        {"https://example.org/%4", "a '%' is not followed by two hexadecimal digits"},
        {"https://user@example.org/", "it names a user before '@', which hides the real host from a reader"},
        {"https://example..org/", "its host has an empty label (two dots in a row, or a dot first)"},
        {"https://-example.org/", "a label of its host begins or ends with '-'"},
        {"https://ex_ample.org/", "its host holds a character other than ASCII letters, digits, '-' and '.' (write an "
                                  "internationalised name in its xn-- form)"},
        {"https://b\xC3\xBC" "cher.example/", "its host holds a character other than ASCII letters, digits, '-' and "
                                              "'.' (write an internationalised name in its xn-- form)"},
        {"https://example.org:0/", "its port is not a number from 1 to 65535"},
        {"https://example.org:65536/", "its port is not a number from 1 to 65535"},
        {"https://example.org:8o/", "its port is not a number from 1 to 65535"},
        {"https://[2001:db8::1/", "its bracketed IPv6 host is not closed"},
        {"https://[example]/", "its bracketed host is no IPv6 address"},
        {"https://example.org/\xFF", "it is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<std::string> fault = url_fault(c.url);
        // The null pointer has to be told apart before any string is made of it, since building a
        // std::string from nullptr is undefined.
        if (c.fault == nullptr) {
            EXPECT_EQ(fault, std::nullopt);
        } else {
            // The expected text is wrapped in an optional so that a missing fault fails the
            // comparison instead of being dereferenced.
            EXPECT_EQ(fault, std::optional<std::string>(c.fault));
        }
    }
}

// check_license sorts an entry into valid, invalid with a reason, or deprecated with a
// replacement. Operators are read in capitals only: in "MIT or Apache-2.0", MIT is already a
// complete expression, so "or" is reported as a stray word after it. Identifiers are
// case-sensitive too, but one that differs from a listed name only in case gets the listed
// spelling in its message.
TEST(LicenseRule, ReadsSpdxExpressionsAndNamesWhatIsWrong) {
    using Kind = LicenseVerdict::Kind;
    struct Case {
        const char* entry;
        Kind kind;
        // The empty text in the valid rows is a filler that is compared with nothing.
        const char* detail;  // why (invalid), or the replacement (deprecated)
    };
    // A '+' is no fault in itself: "Apache-2.0+" is valid, while "GPL-2.0+" is a deprecated
    // identifier with a successor. The replacement covers only the deprecated part, so "MIT OR
    // LGPL-2.1+" yields "LGPL-2.1-or-later" without the "MIT OR". It can also be an expression of
    // its own, as for "GPL-2.0-with-classpath-exception". A '/' does not separate licences, so
    // "MIT/Apache-2.0" is looked up as one identifier.
    const std::vector<Case> cases = {
        {"MIT", Kind::kValid, ""},
        {"GPL-3.0-or-later", Kind::kValid, ""},
        {"Apache-2.0+", Kind::kValid, ""},
        {"MIT OR Apache-2.0", Kind::kValid, ""},
        {"(MIT OR Apache-2.0) AND BSD-3-Clause", Kind::kValid, ""},
        {"GPL-2.0-only WITH Classpath-exception-2.0", Kind::kValid, ""},
        {"((MIT))", Kind::kValid, ""},
        {"LicenseRef-Proprietary", Kind::kValid, ""},
        {"DocumentRef-spdx-tool-1.2:LicenseRef-MIT-Style-2", Kind::kValid, ""},
        {"NOASSERTION", Kind::kValid, ""},
        {"NONE", Kind::kValid, ""},
        {"custom", Kind::kInvalid, "\"custom\" is not on the SPDX licence list"},
        {"GPL", Kind::kInvalid, "\"GPL\" is not on the SPDX licence list"},
        {"mit", Kind::kInvalid, "\"mit\" is written \"MIT\""},
        {"MIT or Apache-2.0", Kind::kInvalid, "\"or\" follows a complete expression"},
        {"MIT and", Kind::kInvalid, "\"and\" follows a complete expression"},
        {"MIT AND", Kind::kInvalid, "it ends where a licence identifier is expected"},
        {"AND MIT", Kind::kInvalid, "\"AND\" stands where a licence identifier is expected"},
        {"(MIT", Kind::kInvalid, "a '(' is not closed"},
        {"MIT)", Kind::kInvalid, "\")\" follows a complete expression"},
        {"()", Kind::kInvalid, "a ')' stands where a licence identifier is expected"},
        {"MIT WITH", Kind::kInvalid, "it ends where an exception identifier is expected after WITH"},
        {"GPL-2.0-only WITH MIT", Kind::kInvalid, "\"MIT\" is not on the SPDX exception list"},
        {"GPL-2.0-only WITH classpath-exception-2.0", Kind::kInvalid,
         "\"classpath-exception-2.0\" is written \"Classpath-exception-2.0\""},
        {"Classpath-exception-2.0", Kind::kInvalid,
         "\"Classpath-exception-2.0\" is an exception: it follows a licence and WITH"},
        {"LicenseRef-", Kind::kInvalid, "\"LicenseRef-\": LicenseRef- is followed by letters, digits, '.' and '-' only"},
        {"LicenseRef-a_b", Kind::kInvalid, "\"LicenseRef-a_b\": LicenseRef- is followed by letters, digits, '.' and '-' only"},
        {"DocumentRef-x", Kind::kInvalid, "\"DocumentRef-x\" is not DocumentRef-NAME:LicenseRef-NAME"},
        {"  ", Kind::kInvalid, "it is blank"},
        {"MIT/Apache-2.0", Kind::kInvalid, "\"MIT/Apache-2.0\" is not on the SPDX licence list"},
        {"GPL-2.0", Kind::kDeprecated, "GPL-2.0-only"},
        {"GPL-2.0+", Kind::kDeprecated, "GPL-2.0-or-later"},
        {"MIT OR LGPL-2.1+", Kind::kDeprecated, "LGPL-2.1-or-later"},
        {"GPL-2.0-with-classpath-exception", Kind::kDeprecated, "GPL-2.0-only WITH Classpath-exception-2.0"},
        {"StandardML-NJ", Kind::kDeprecated, "SMLNJ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const LicenseVerdict verdict = check_license(c.entry);
        EXPECT_EQ(verdict.kind, c.kind);
        // The reason and the replacement are each compared only for the kind they belong to, so a
        // row's kind decides which field its detail is held against.
        if (c.kind == Kind::kInvalid) {
            EXPECT_EQ(verdict.why, c.detail);
        }
        if (c.kind == Kind::kDeprecated) {
            EXPECT_EQ(verdict.replacement, c.detail);
        }
    }
}

// Parentheses are read by recursion, so their depth is bounded.
TEST(LicenseRule, NestingIsBounded) {
    // The bound is inclusive: 32 levels still give a valid expression.
    const std::string at_bound = std::string(32, '(') + "MIT" + std::string(32, ')');
    EXPECT_EQ(check_license(at_bound).kind, LicenseVerdict::Kind::kValid);
    // None of these parentheses is closed, yet the expected fault is the depth and not the missing
    // ')'. That shows the reader gives up at the bound instead of going on to the end, where
    // 100000 nested calls could exhaust the stack.
    const std::string beyond = std::string(100000, '(') + "MIT";
    EXPECT_EQ(check_license(beyond).why, "its parentheses are nested more than 32 deep");
}

// Covers the comparison itself and downgrade, which takes the published version first and the new
// one second and gives a finding only when the new one sorts lower.
TEST(VersionOrder, FollowsPacmansOrder) {
    struct Case {
        const char* a;
        const char* b;
        int sign;  // of compare_versions(a, b)
    };
    // A missing epoch counts as 0, so "1:1.0" beats "2.0". A release is compared only when both
    // sides have one, so "1.0" equals "1.0-3", while "1.0-2" is below "1.0-10" because digits
    // compare as numbers. For the same reason "1.08" equals "1.8". Letters after a version make it
    // older ("1.0rc1" before "1.0"), but a further number makes it newer ("1.0.1" after "1.0").
    const std::vector<Case> cases = {
        {"20.0", "21.1", -1},     {"21.1", "21.1", 0},     {"1.10", "1.9", 1},     {"1.0", "1.0.1", -1},
        {"1.0rc1", "1.0", -1},    {"1.0-2", "1.0-10", -1}, {"1:1.0", "2.0", 1},    {"2.0", "1:0.1", -1},
        {"1.0a", "1.0b", -1},     {"1.0", "1.0-3", 0},     {"1.08", "1.8", 0},     {"2024.01", "2023.12", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        // The comparison can fail with an error, so the result is asserted before it is
        // dereferenced, and the error's description goes into the failure text.
        const std::expected<int, Error> got = compare_versions(c.a, c.b);
        ASSERT_TRUE(got) << got.error().description;
        // Only the sign of the result is part of the contract. This reduces any value to -1, 0 or
        // 1: a result of 7 gives 1 - 0 = 1, and -3 gives 0 - 1 = -1.
        EXPECT_EQ((*got > 0) - (*got < 0), c.sign);
    }
    // A higher version and an equal one are both no downgrade, so publishing the same version
    // again raises nothing here.
    EXPECT_FALSE(downgrade("21.1", "21.2"));
    EXPECT_FALSE(downgrade("21.1", "21.1"));
    const std::optional<Finding> down = downgrade("21.1", "20.0");
    ASSERT_TRUE(down);
    EXPECT_EQ(down->rule, RuleId::kVersionDowngrade);
    // The epoch in the advice is worked out from the new version: "20.0" has none, so the message
    // offers "1:20.0", which would sort above "21.1".
    EXPECT_EQ(down->message,
              "version \"20.0\" sorts lower than the published \"21.1\": clients never take a lower version as an "
              "update; give a higher version, or raise the epoch (\"1:20.0\") to publish an older release on purpose");
    // Here the epoch decides, 1 against 2, although 3.0 is above 1.0. As the new version already
    // carries an epoch, the advice is to raise that one.
    EXPECT_EQ(downgrade("2:1.0", "1:3.0")->message.find("raise its epoch") != std::string::npos, true);
}

// glob_matches holds a pattern against the whole path, not a part of it: "packages/hello.SRCINFO"
// does not match the same path with an 'x' after it. '*' and '?' stop at a '/', while "**" crosses
// it.
TEST(ExcludePatterns, MatchPathsRelativeToTheRepository) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"packages/hello.SRCINFO", "packages/hello.SRCINFO", true},
        {"packages/hello.SRCINFO", "packages/hello.SRCINFOx", false},
        {"packages/*.SRCINFO", "packages/hello.SRCINFO", true},
        {"packages/*.SRCINFO", "packages/tools/hello.SRCINFO", false},
        {"packages/*/*.SRCINFO", "packages/tools/hello.SRCINFO", true},
        {"packages/**", "packages/a/b/c.SRCINFO", true},
        {"packages/**/c.SRCINFO", "packages/a/b/c.SRCINFO", true},
        {"packages/**/c.SRCINFO", "packages/c.SRCINFO", false},
        {"**/legacy/**", "packages/x/legacy/y.SRCINFO", true},
        {"**/legacy/**", "packages/x/legacyy/y.SRCINFO", false},
        {"packages/h?llo.SRCINFO", "packages/hallo.SRCINFO", true},
        {"packages/h?llo.SRCINFO", "packages/h/llo.SRCINFO", false},
        {"*", "ps4.db", true},
        {"*", "packages/x.SRCINFO", false},
        {"", "", true},
        {"", "x", false},
        {"[ab].SRCINFO", "[ab].SRCINFO", true},
        {"[ab].SRCINFO", "a.SRCINFO", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
        EXPECT_EQ(glob_matches(c.pattern, c.path), c.matches);
    }
    // Many stars against a long path that fails at its end: bounded work.
    EXPECT_FALSE(glob_matches(std::string(200, '*').append("x"), std::string(20000, 'a')));
    // The path holds no 'b', so no match exists. A matcher that tried each way of placing the five
    // 'a's among 5000 characters would face more than 10^16 combinations, and this line would
    // never finish.
    EXPECT_FALSE(glob_matches("**a**a**a**a**a**b", std::string(5000, 'a')));
}

// A rule can be given as a bare boolean or as a table with enabled and exclude. The test then asks
// two questions of the result: enabled, which is about the rule as a whole, and applies, which
// also takes the path and its exclusions into account.
TEST(CheckConfig, ReadsRulesExclusionsAndProvidedNames) {
    auto config = parse_check_config(R"(provided = ["libc", "sdl2"]
[rules]
invalid-url = false
duplicate-name = true
[rules.invalid-license]
exclude = ["packages/legacy/**"]
[rules.missing-license]
enabled = false
)");
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_TRUE(config->provided("libc"));
    EXPECT_TRUE(config->provided("sdl2"));
    // Provided names are compared whole, so "sdl2" does not vouch for its prefix "sdl".
    EXPECT_FALSE(config->provided("sdl"));
    EXPECT_FALSE(config->enabled(RuleId::kInvalidUrl));
    // A rule that is turned off applies to no path, whether it was turned off by the short form,
    // as here, or by enabled = false in its table, as on the next line.
    EXPECT_FALSE(config->applies(RuleId::kInvalidUrl, "packages/a.SRCINFO"));
    EXPECT_FALSE(config->applies(RuleId::kMissingLicense, "packages/a.SRCINFO"));
    EXPECT_TRUE(config->applies(RuleId::kDuplicateName, "packages/a.SRCINFO"));
    // A table that gives only exclude leaves its rule on: invalid-license still applies outside
    // packages/legacy.
    EXPECT_TRUE(config->applies(RuleId::kInvalidLicense, "packages/a.SRCINFO"));
    EXPECT_FALSE(config->applies(RuleId::kInvalidLicense, "packages/legacy/old/old.SRCINFO"));
    // An exclusion belongs to the one rule it is written under. The path that invalid-license
    // skips is still held against the other rules.
    EXPECT_TRUE(config->applies(RuleId::kUnresolvedDependency, "packages/legacy/old/old.SRCINFO"));
    EXPECT_TRUE(config->applies(RuleId::kInvalidManifest, "packages/legacy/old/old.SRCINFO"));
    // Dotted keys are the same tables.
    auto dotted = parse_check_config("rules.invalid-url.enabled = false\n");
    ASSERT_TRUE(dotted) << dotted.error().message;
    EXPECT_FALSE(dotted->enabled(RuleId::kInvalidUrl));
    // An empty text is a valid configuration, and a rule it does not mention is on. The tests
    // below rely on this when they parse "" to get the defaults.
    auto empty = parse_check_config("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->enabled(RuleId::kInvalidUrl));
}

// Each faulty text has to be refused with a place, line and column both counted from 1. An unknown
// key or rule id is reported where the key stands, a wrong value where the value stands: in
// exclude = ["a", 1] the array opens at column 11 and the faulty 1 is at column 17.
TEST(CheckConfig, RefusesWhatItDoesNotKnowWithItsPlace) {
    struct Case {
        const char* what;
        const char* text;
        const char* message;
        std::uint64_t line;
        std::uint64_t column;
    };
    // An error rule is refused even though its id is known, because such rules cannot be turned
    // off. The two rows with nullptr are faults of the TOML syntax itself, whose wording is left
    // open; only their place is pinned.
    const std::vector<Case> cases = {
        {"an unknown key", "provided = []\nprovide = [\"x\"]\n",
         "unknown key \"provide\" (the keys are provided and rules)", 2, 1},
        {"an unknown rule id", "[rules]\ninvalid-url = false\ninvalid-licence = false\n",
         "unknown rule id \"invalid-licence\" (pkgindex-check(1) lists the rules, each with its id)", 3, 1},
        {"an unknown rule id as a table", "[rules.no-such-rule]\nenabled = false\n",
         "unknown rule id \"no-such-rule\" (pkgindex-check(1) lists the rules, each with its id)", 1, 8},
        {"an error rule", "[rules]\n  invalid-manifest = false\n",
         "rule \"invalid-manifest\" is an error, a failure of pkgindex itself: it cannot be turned off", 2, 3},
        {"an unknown key in a rule", "[rules.invalid-url]\nenable = false\n",
         "unknown key \"enable\" in rule \"invalid-url\" (the keys are enabled and exclude)", 2, 1},
        {"enabled not a boolean", "[rules.invalid-url]\nenabled = \"no\"\n", "enabled is true or false", 2, 11},
        {"a rule neither boolean nor table", "[rules]\ninvalid-url = 0\n",
         "rule \"invalid-url\" is true, false or a table of enabled and exclude", 2, 15},
        {"exclude not an array", "[rules.invalid-url]\nexclude = \"packages/**\"\n",
         "exclude is an array of strings", 2, 11},
        {"an exclude item not a string", "[rules.invalid-url]\nexclude = [\"a\", 1]\n",
         "an item of exclude is not a string", 2, 17},
        {"provided not an array", "provided = \"libc\"\n", "provided is an array of strings", 1, 12},
        {"an empty provided name", "provided = [\"libc\", \"\"]\n", "an item of provided is empty", 1, 21},
        {"rules not a table", "rules = [\"x\"]\n", "rules is a table of rule ids", 1, 9},
        {"not TOML", "provided = [\n", nullptr, 1, 14},
        {"a key given twice", "provided = []\nprovided = []\n", nullptr, 2, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto config = parse_check_config(c.text);
        ASSERT_FALSE(config);
        if (c.message != nullptr) {
            EXPECT_EQ(config.error().message, c.message);
        }
        // This is what still holds for the rows without an expected message: some text must be
        // given.
        EXPECT_FALSE(config.error().message.empty());
        EXPECT_EQ(config.error().line, c.line);
        EXPECT_EQ(config.error().column, c.column);
    }
}

// unsafe_name_fault gives nullopt for names it has nothing against. That includes the empty name
// and names with a tab or line feed at an end, which it leaves alone although both are white
// space.
TEST(NameRules, NamesThatCannotBeAFileNameOrAPermalink) {
    struct Case {
        const char* name;
        const char* fault;
    };
    // White space is judged by character and not by byte: C2 A0 is the no-break space U+00A0 and
    // E3 80 80 the ideographic space U+3000, and both are faults at an end of the name. A blank in
    // the middle, as in "a b", is accepted.
    const std::vector<Case> cases = {
        {"hello", nullptr},
        {"caf\xC3\xA9-tool", nullptr},
        {"a b", nullptr},
        {"", nullptr},
        {"a/b", "it holds a '/', which a file name cannot"},
        {".", "it is \".\", which names a folder"},
        {"..", "it is \"..\", which names a folder"},
        {" hello", "it begins with white space"},
        {"hello ", "it ends with white space"},
        {"hello\xC2\xA0", "it ends with white space"},
        {"\xE3\x80\x80hello", "it begins with white space"},
        {"bad\xFF", "it is not valid UTF-8"},
        {"\thello", nullptr},  // control-character's
        {"hello\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> fault = unsafe_name_fault(c.name);
        if (c.fault == nullptr) {
            EXPECT_EQ(fault, std::nullopt);
        } else {
            EXPECT_EQ(fault, std::optional<std::string>(c.fault));
        }
    }
}

}  // namespace
}  // namespace pkgindex::check

namespace pkgindex::check {
namespace {

namespace fs = std::filesystem;

// The walk's order decides what waits: an entry naming a manifest met
// later, and a provides entry naming one met earlier or later, in both
// orders, as the walk could list them.
TEST(References, SettleWhatTheWalkMetInEitherOrder) {
    // Four of hello's entries name something. "lib>=1" is settled by the package lib and "gui" by
    // what toolkit provides. "other", which hello provides, is also a package of its own, and
    // "ghost" in conflicts names nothing, so these two are the findings expected at the end.
    const std::string kHello =
        R"({"name": "hello", "version": "1", "upstream": 1, "description": "d", "groups": [], "url": "",)"
        R"( "license": ["MIT"], "depends": ["lib>=1", "gui"], "optional_depends": [], "_make_depends": [],)"
        R"( "provides": ["other"], "conflicts": ["ghost"], "replaces": [], "_maintainers": []})";
    // The provides text is pasted into a JSON array as it stands, so the caller brings the quotes:
    // "\"gui\"" makes a list of one, and "" an empty list.
    const auto plain = [](const std::string& name, const std::string& provides) {
        return R"({"name": ")" + name +
               R"(", "version": "1", "upstream": 1, "description": "d", "groups": [], "url": "", "license": ["MIT"],)"
               R"( "depends": [], "optional_depends": [], "_make_depends": [], "provides": [)" + provides +
               R"(], "conflicts": [], "replaces": [], "_maintainers": []})";
    };
    // With hello first, none of the names it uses is known yet; with hello last, all but ghost
    // are. The expected findings are the same for both.
    for (const bool hello_first : {true, false}) {
        SCOPED_TRACE(hello_first ? "hello first" : "hello last");
        testing::TempDir dir;
        const std::vector<std::pair<std::string, std::string>> manifests = {
            {"lib", plain("lib", "")}, {"other", plain("other", "")}, {"toolkit", plain("toolkit", "\"gui\"")}};
        std::vector<std::pair<std::string, std::string>> order = manifests;
        if (hello_first) {
            order.insert(order.begin(), {"hello", kHello});
        } else {
            order.emplace_back("hello", kHello);
        }
        const ReviewConfig config = *parse_check_config("");
        NameTable names;
        References references(config, true);
        std::vector<Finding> at_once;
        for (const auto& [name, text] : order) {
            const std::string path = (dir.path() / (name + ".SRCINFO")).string();
            testing::write_file(path, text);
            auto package = parse_manifest(text);
            ASSERT_TRUE(package);
            // The package's own name enters the table before its entries are looked at. Each walk
            // in these tests keeps this order.
            names.add(package->name, path, 0);
            references.add(*package, path, names, at_once);
        }
        // Even with hello last, when other is already known, nothing is told during the walk: both
        // findings come from finish.
        EXPECT_TRUE(at_once.empty());
        std::vector<std::pair<std::string, std::string>> found;  // file, code and item
        EXPECT_TRUE(references.finish(names, [&](const std::string& path, Finding finding) {
            found.emplace_back(fs::path(path).filename().string(),
                               std::string(rule(finding.rule).code) + " " + std::string(finding.field) + " " +
                                   std::to_string(finding.item));
        }));
        // Sorting takes the order of delivery out of the comparison, which is about what is found
        // and in which file.
        std::ranges::sort(found);
        // The number at the end is the entry's index in its own array, counted from 0.
        EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{
                             {"hello.SRCINFO", "provides-other-package provides 0"},
                             {"hello.SRCINFO", "unknown-conflict conflicts 0"}}));
    }
}

// An entry is read once and remembered once it is known: every manifest
// after it that names it costs nothing, but a package naming itself is
// still told, and an entry naming nothing is told for each manifest.
TEST(References, AnEntryKnownOnceStillTellsSelfReferences) {
    const auto manifest = [](const std::string& name, const std::string& depends) {
        return R"({"name": ")" + name +
               R"(", "version": "1", "upstream": 1, "description": "d", "groups": [], "url": "", "license": ["MIT"],)"
               R"( "depends": [)" + depends +
               R"(], "optional_depends": [], "_make_depends": [], "provides": [], "conflicts": [], "replaces": [],)"
               R"( "_maintainers": []})";
    };
    testing::TempDir dir;
    // The configuration vouches for gui, so app's "gui" and "gui>=2" are known before the package
    // gui is met.
    const ReviewConfig config = *parse_check_config("provided = [\"gui\"]\n");
    NameTable names;
    References references(config, true);
    std::vector<std::string> at_once;
    // By the time gui is read, both spellings of its name have been seen in app, so its two
    // self-references reach entries that are already remembered. "nope" is named by all three
    // packages and given by none.
    const std::vector<std::pair<std::string, std::string>> order = {
        {"app", R"("gui", "gui>=2", "nope")"}, {"gui", R"("gui>=2", "gui", "nope")"}, {"tool", R"("gui", "nope")"}};
    for (const auto& [name, depends] : order) {
        const std::string path = (dir.path() / (name + ".SRCINFO")).string();
        const std::string text = manifest(name, depends);
        testing::write_file(path, text);
        auto package = parse_manifest(text);
        ASSERT_TRUE(package);
        names.add(package->name, path, 0);
        // A fresh list for each package lets its findings be labelled with the package's name.
        std::vector<Finding> findings;
        references.add(*package, path, names, findings);
        for (const Finding& f : findings) at_once.push_back(name + " " + std::string(rule(f.rule).code) + " " + std::to_string(f.item));
    }
    // Self-references are told at once by add, since they need nothing from later manifests; the
    // unresolved names wait for finish.
    EXPECT_EQ(at_once, (std::vector<std::string>{"gui self-reference 0", "gui self-reference 1"}));
    std::vector<std::string> waited;
    EXPECT_TRUE(references.finish(names, [&](const std::string& path, Finding finding) {
        waited.push_back(fs::path(path).stem().string() + " " + std::string(rule(finding.rule).code) + " " +
                         std::to_string(finding.item));
    }));
    // This list is not sorted first, so it also pins that finish reports in walk order. The item
    // is 1 for tool because "nope" is second in its list, and 2 for the others.
    EXPECT_EQ(waited, (std::vector<std::string>{"app unresolved-dependency 2", "gui unresolved-dependency 2",
                                                "tool unresolved-dependency 1"}));
}

// The remembered hashes: each set of two slots the last two hashes that
// led there, 0 among them.
TEST(SeenHashes, HoldTheLastTwoHashesOfEachSet) {
    // Two slots make a single set, so each hash competes with the others. From older to newer the
    // set goes {42, 43}, then {43, 0}, then {0, 43} when 43 is added again, then {43, 5}.
    SeenHashes one(2);
    EXPECT_FALSE(one.contains(42));
    one.add(42);
    one.add(43);
    EXPECT_TRUE(one.contains(42));
    EXPECT_TRUE(one.contains(43));
    EXPECT_FALSE(one.contains(44));
    one.add(0);  // 42, the older, goes
    EXPECT_TRUE(one.contains(0));
    EXPECT_TRUE(one.contains(43));
    EXPECT_FALSE(one.contains(42));
    // If adding a held hash did not renew its age, 43 would still be the older one and the next
    // add would drop it instead of 0.
    one.add(43);  // held again: the newer now
    one.add(5);   // so 0 goes
    EXPECT_TRUE(one.contains(43));
    EXPECT_TRUE(one.contains(5));
    EXPECT_FALSE(one.contains(0));
    // Four slots make two sets. 4, 6 and 8 fall into one and 7 into the other, so adding 8 pushes
    // out 4, the older of its set, and leaves 7 alone.
    SeenHashes two(4);
    for (const std::uint64_t hash : std::initializer_list<std::uint64_t>{4, 6, 7}) two.add(hash);  // 7: the other set
    EXPECT_TRUE(two.contains(4));
    EXPECT_TRUE(two.contains(6));
    EXPECT_TRUE(two.contains(7));
    two.add(8);  // 4's set: 4 goes
    EXPECT_FALSE(two.contains(4));
    EXPECT_TRUE(two.contains(6));
    EXPECT_TRUE(two.contains(7));
}

// A provides item is read as the name it gives, whatever its length and
// wherever its comma, blank, ':' or comparison stands, so that a
// dependency on that name is settled by it.
TEST(References, ProvidesItemsAreReadAsTheNameTheyGive) {
    // Both lists are pasted into JSON as they stand, so the callers add the quotes.
    const auto manifest = [](const std::string& name, const std::string& depends, const std::string& provides) {
        return R"({"name": ")" + name +
               R"(", "version": "1", "upstream": 1, "description": "d", "groups": [], "url": "", "license": ["MIT"],)"
               R"( "depends": [)" + depends + R"(], "optional_depends": [], "_make_depends": [], "provides": [)" +
               provides + R"(], "conflicts": [], "replaces": [], "_maintainers": []})";
    };
    const ReviewConfig config = *parse_check_config("");
    // The lengths run from 1 to 33, which puts names on both sides of 8, 16 and 32 characters.
    for (std::size_t length = 1; length <= 33; ++length) {
        const std::string given(length, 'q');
        // Each form must come down to the bare name. "\\t" is a backslash and a 't' in C++, which
        // the JSON parser turns into a tab after the name. "x," makes an item of two parts, of
        // which the second gives the name.
        for (const std::string& item : {given, given + ">=1.0", " " + given, given + "\\t", given + ": why",
                                        "x," + given, given + " =2"}) {
            testing::TempDir dir;
            NameTable names;
            References references(config, true);
            // app comes first, so its dependency cannot be settled when it is read and has to wait
            // for what lib provides.
            const std::vector<std::pair<std::string, std::string>> order = {
                {"app", manifest("app", "\"" + given + "\"", "")},
                {"lib", manifest("lib", "", "\"" + item + "\"")}};
            for (const auto& [name, text] : order) {
                const std::string path = (dir.path() / (name + ".SRCINFO")).string();
                testing::write_file(path, text);
                auto package = parse_manifest(text);
                ASSERT_TRUE(package) << text;
                names.add(package->name, path, 0);
                std::vector<Finding> findings;
                references.add(*package, path, names, findings);
                EXPECT_TRUE(findings.empty());
            }
            std::vector<std::string> waited;
            // An unresolved dependency here means the item was not read as the name it gives; the
            // messages are kept so that a failure can show one.
            EXPECT_TRUE(references.finish(names, [&](const std::string&, Finding finding) {
                waited.push_back(finding.message);
            }));
            EXPECT_TRUE(waited.empty()) << "provides \"" << item << "\": " << (waited.empty() ? "" : waited[0]);
        }
    }
}

// What waits past the budget is written to a temporary file and read back,
// or stays in memory where no such file can be made (TMPDIR a file): the
// same findings in the same order either way, however many provides names
// are taken at a time after the walk. A chain of manifests, each
// naming the next (met later), a name provided two further on (met later),
// names nothing gives, and an item of two parts.
TEST(References, WaitingEntriesWrittenOutSettleAsThoseHeld) {
    constexpr int kCount = 40;
    // Manifest i depends on p(i+1), wants virt(i) and provides virt(i-2), so virt(i) is given by
    // manifest i+2. For example, p5 is settled by p6 and its virt5 by p7, which leaves only
    // missing5 and gone5 to report.
    const auto manifest = [](int i) {
        const std::string n = std::to_string(i);
        return R"({"name": "p)" + n +
               R"(", "version": "1", "upstream": 1, "description": "d", "groups": [], "url": "", "license": ["MIT"],)"
               R"( "depends": ["p)" + std::to_string(i + 1) + R"(>=1", "missing)" + n +
               R"("], "optional_depends": ["virt)" + n + R"(: for more"], "_make_depends": [],)"
               R"( "provides": ["virt)" + std::to_string(i - 2) + R"("], "conflicts": [], "replaces": ["gone)" + n +
               R"(, virt0"], "_maintainers": []})";
    };
    std::vector<std::string> expected;  // file, rule, field and item, in walk order
    for (int i = 0; i < kCount; ++i) {
        const std::string file = "p" + std::to_string(i) + ".SRCINFO ";
        // The chain breaks at its end: p39 depends on p40, which does not exist.
        if (i == kCount - 1) expected.push_back(file + "unresolved-dependency depends 0");
        expected.push_back(file + "unresolved-dependency depends 1");
        // virt38 and virt39 would have to come from p40 and p41, so the last two manifests each
        // miss their optional dependency.
        if (i >= kCount - 2) expected.push_back(file + "unresolved-dependency optional_depends 0");
        // The item is "gone(i), virt0". p2 provides virt0, but the part that names nothing is
        // still reported, once for the item.
        expected.push_back(file + "unknown-replacement replaces 0");
    }

    testing::TempDir dir;
    testing::write_file(dir / "file", "a file where a folder is expected");
    const ReviewConfig config = *parse_check_config("");
    // Runs one whole walk and finish with the given budget and chunk size. It returns the findings
    // in the order delivered and appends their full texts to messages, so that both can be
    // compared between runs.
    const auto settle = [&](std::size_t budget, std::vector<std::string>& messages,
                            std::size_t chunk = References::kChunkEntries) {
        NameTable names;
        References references(config, true, budget, chunk);
        std::vector<Finding> at_once;
        for (int i = 0; i < kCount; ++i) {
            const std::string text = manifest(i);
            const std::string path = (dir / ("p" + std::to_string(i) + ".SRCINFO")).string();
            testing::write_file(path, text);
            auto package = parse_manifest(text);
            // ASSERT_TRUE cannot be used in a lambda that returns a value, because it expands to a
            // return without one. The check is therefore an EXPECT followed by a return of its
            // own.
            EXPECT_TRUE(package);
            if (!package) return std::vector<std::string>{};
            names.add(package->name, path, 0);
            references.add(*package, path, names, at_once);
        }
        EXPECT_TRUE(at_once.empty());
        std::vector<std::string> found;
        EXPECT_TRUE(references.finish(names, [&](const std::string& path, Finding finding) {
            found.push_back(fs::path(path).filename().string() + " " + std::string(rule(finding.rule).code) + " " +
                            std::string(finding.field) + " " + std::to_string(finding.item));
            messages.push_back(finding.message + " / " + finding.note);
        }));
        return found;
    };
    // The run with the default budget and chunk size is the measure: the texts it collects are
    // what each later run is compared with, so it has to come first.
    std::vector<std::string> held_messages;
    EXPECT_EQ(settle(References::kHeldBytes, held_messages), expected);

    const char* before = std::getenv("TMPDIR");
    // The value is copied because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    // The order matters: the first round runs with the environment as it was found, and the second
    // points TMPDIR at a plain file, which stays in force until it is put back after the loop.
    for (const bool file : {true, false}) {
        SCOPED_TRACE(file ? "written out" : "no temporary file");
        if (!file) ::setenv("TMPDIR", (dir / "file").c_str(), 1);
        for (const std::size_t budget : {std::size_t{1}, std::size_t{200}}) {
            // The provides names taken one, three or all at a time.
            for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, References::kChunkEntries}) {
                SCOPED_TRACE(std::to_string(budget) + " bytes held, chunks of " + std::to_string(chunk));
                std::vector<std::string> messages;
                // The expected list is in walk order and is compared unsorted, so entries that
                // settle correctly but come back in another order fail.
                EXPECT_EQ(settle(budget, messages, chunk), expected);
                EXPECT_EQ(messages, held_messages);
            }
        }
    }
    // The environment belongs to the whole process, so a changed TMPDIR would reach the tests that
    // run after this one. A variable that was not set before is removed again, not left empty.
    if (saved) {
        ::setenv("TMPDIR", saved->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

}  // namespace
}  // namespace pkgindex::check
