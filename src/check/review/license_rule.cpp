#include "check/review/license_rule.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "check/name_hash.h"
#include "common/text_display.h"
#include "spdx_lists.h"

namespace pkgindex::check {

namespace {

// The deprecated identifiers SPDX replaced, with what replaces each. A "+"
// after an identifier of the GNU family chose "or later" before the
// -or-later identifiers existed.
struct Replacement {
    std::string_view deprecated;
    std::string_view current;
    std::string_view current_plus;  // for the identifier followed by '+'
};

constexpr std::array<Replacement, 24> kReplacements = {{
    {"AGPL-1.0", "AGPL-1.0-only", "AGPL-1.0-or-later"},
    {"AGPL-3.0", "AGPL-3.0-only", "AGPL-3.0-or-later"},
    {"BSD-2-Clause-FreeBSD", "BSD-2-Clause", ""},
    {"BSD-2-Clause-NetBSD", "BSD-2-Clause", ""},
    {"GFDL-1.1", "GFDL-1.1-only", "GFDL-1.1-or-later"},
    {"GFDL-1.2", "GFDL-1.2-only", "GFDL-1.2-or-later"},
    {"GFDL-1.3", "GFDL-1.3-only", "GFDL-1.3-or-later"},
    {"GPL-1.0", "GPL-1.0-only", "GPL-1.0-or-later"},
    {"GPL-2.0", "GPL-2.0-only", "GPL-2.0-or-later"},
    {"GPL-2.0-with-GCC-exception", "GPL-2.0-only WITH GCC-exception-2.0", ""},
    {"GPL-2.0-with-autoconf-exception", "GPL-2.0-only WITH Autoconf-exception-2.0", ""},
    {"GPL-2.0-with-bison-exception", "GPL-2.0-or-later WITH Bison-exception-2.2", ""},
    {"GPL-2.0-with-classpath-exception", "GPL-2.0-only WITH Classpath-exception-2.0", ""},
    {"GPL-2.0-with-font-exception", "GPL-2.0-only WITH Font-exception-2.0", ""},
    {"GPL-3.0", "GPL-3.0-only", "GPL-3.0-or-later"},
    {"GPL-3.0-with-GCC-exception", "GPL-3.0-only WITH GCC-exception-3.1", ""},
    {"GPL-3.0-with-autoconf-exception", "GPL-3.0-only WITH Autoconf-exception-3.0", ""},
    {"LGPL-2.0", "LGPL-2.0-only", "LGPL-2.0-or-later"},
    {"LGPL-2.1", "LGPL-2.1-only", "LGPL-2.1-or-later"},
    {"LGPL-3.0", "LGPL-3.0-only", "LGPL-3.0-or-later"},
    {"StandardML-NJ", "SMLNJ", ""},
    {"bzip2-1.0.5", "bzip2-1.0.6", ""},
    {"eCos-2.0", "GPL-2.0-or-later WITH eCos-exception-2.0", ""},
    {"wxWindows", "GPL-2.0-or-later WITH WxWindows-exception-3.1", ""},
}};

// Each open parenthesis costs one round of expression, term and factor on the stack, so this
// bounds the recursion for any input. The message in factor() spells the number out and must
// change with it.
constexpr std::size_t kMaxDepth = 32;

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view id) {
    // Binary search needs the table sorted by bytes, capitals before small letters; in a table
    // sorted without regard to case, some listed identifiers would not be found.
    return std::ranges::binary_search(table, id);
}

// Changes ASCII letters alone and ignores the locale, so the result is the same on every system.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_but_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

// The listed identifier that `id` spells in other capitals, if any: SPDX
// matches identifiers without regard to case, but tools that read them
// byte for byte do not.
template <std::size_t N>
std::optional<std::string_view> other_case(const std::array<std::string_view, N>& table, std::string_view id) {
    // A table sorted by bytes cannot be searched by halves without regard to case, hence the full
    // scan. The callers come here only after the exact lookup failed, so correct entries do not
    // pay for it.
    for (const std::string_view listed_id : table) {
        if (same_but_case(listed_id, id)) return listed_id;
    }
    return std::nullopt;
}

bool is_idstring(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

// A recursive-descent reader of one expression, over its words and
// parentheses.
class ExpressionReader {
public:
    // Keeps a view, not a copy: the text must outlive the reader. The verdict holds strings of its
    // own and may outlive both.
    explicit ExpressionReader(std::string_view text) : text_(text) {}

    LicenseVerdict read() {
        // Without this test a blank entry would reach factor() and be described as ending too
        // early.
        if (trimmed_empty()) return invalid("it is blank");
        if (!expression(0)) return verdict_;
        // expression() stops at the first token it cannot use, so what is left must be refused
        // here: in "MIT ISC" it reads MIT, and ISC is reported as following a complete expression.
        if (!peek().empty()) return invalid(quoted_literal(peek()) + " follows a complete expression");
        return verdict_;
    }

private:
    LicenseVerdict invalid(std::string why) {
        // Overrides a deprecated mark set earlier in the same entry, so an entry with both faults
        // is reported as invalid only.
        verdict_.kind = LicenseVerdict::Kind::kInvalid;
        verdict_.why = std::move(why);
        return verdict_;
    }
    // Returns false in every case, so that a grammar method can record the reason and stop in one
    // statement; its callers pass the false up without adding a reason.
    bool fail(std::string why) {
        invalid(std::move(why));
        return false;
    }

    bool trimmed_empty() const {
        return std::ranges::all_of(text_, [](char c) { return c == ' ' || c == '\t'; });
    }

    // The next token: "(", ")" or a run of anything else up to a blank or
    // a parenthesis; empty at the end.
    std::string_view peek() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
        // The cursor has moved past the blanks but not the token, so peeking again gives the same
        // token. "(MIT OR ISC)" gives "(", "MIT", "OR", "ISC" and ")"; a '+' stays part of its
        // word.
        if (at_ == text_.size()) return {};
        if (text_[at_] == '(' || text_[at_] == ')') return text_.substr(at_, 1);
        std::size_t end = at_;
        while (end < text_.size() && text_[end] != ' ' && text_[end] != '\t' && text_[end] != '(' && text_[end] != ')') {
            ++end;
        }
        return text_.substr(at_, end - at_);
    }
    std::string_view take() {
        const std::string_view token = peek();
        // Right only because peek() has just moved at_ to the token's first byte. At the end the
        // token is empty and the cursor stays.
        at_ += token.size();
        return token;
    }

    // expression := term { "OR" term }
    bool expression(std::size_t depth) {
        // Terms are read whole before OR is looked for, so AND binds tighter: "MIT OR ISC AND
        // Zlib" is MIT, or ISC with Zlib. No tree is built, as only the verdict is wanted.
        if (!term(depth)) return false;
        while (peek() == "OR") {
            take();
            if (!term(depth)) return false;
        }
        return true;
    }

    // term := factor { "AND" factor }
    bool term(std::size_t depth) {
        if (!factor(depth)) return false;
        while (peek() == "AND") {
            take();
            if (!factor(depth)) return false;
        }
        return true;
    }

    // factor := "(" expression ")" | simple [ "WITH" exception ]
    bool factor(std::size_t depth) {
        const std::string_view token = take();
        if (token.empty()) return fail("it ends where a licence identifier is expected");
        if (token == "(") {
            // depth counts the parentheses already open: the 32nd gives 31 + 1 and passes, the
            // 33rd gives 32 + 1 and fails.
            if (depth + 1 > kMaxDepth) return fail("its parentheses are nested more than 32 deep");
            if (!expression(depth + 1)) return false;
            if (take() != ")") return fail("a '(' is not closed");
            // WITH is looked for after a single identifier, not here, so in "(MIT) WITH X" the
            // word is left over and read() refuses it.
            return true;
        }
        if (token == ")") return fail("a ')' stands where a licence identifier is expected");
        if (!simple(token)) return false;
        if (peek() == "WITH") {
            take();
            // When nothing follows WITH, take() gives an empty token, for which exception() has a
            // message of its own.
            return exception(take());
        }
        return true;
    }

    // True means that the token is not an operator and may be read on as an identifier; on false
    // the fault is already recorded.
    bool operator_word(std::string_view token) {
        if (token == "AND" || token == "OR" || token == "WITH") {
            return fail(quoted_literal(token) + " stands where a licence identifier is expected");
        }
        for (const std::string_view word : {"and", "or", "with"}) {
            if (same_but_case(token, word)) {
                return fail(quoted_literal(token) + " is an operator only in capitals: write " +
                            std::string(word == "and" ? "AND" : word == "or" ? "OR" : "WITH"));
            }
        }
        return true;
    }

    bool simple(std::string_view token) {
        // Operators are sorted out first, so that "MIT AND OR" is told of a misplaced operator and
        // not of an unknown licence.
        if (!operator_word(token)) return false;
        if (token.starts_with("LicenseRef-")) {
            // 11 is the length of "LicenseRef-". The name after it is free, so its characters are
            // checked but no list is searched.
            if (!is_idstring(token.substr(11))) {
                return fail(quoted_literal(token) + ": LicenseRef- is followed by letters, digits, '.' "
                            "and '-' only");
            }
            return true;
        }
        if (token.starts_with("DocumentRef-")) {
            const std::size_t colon = token.find(':');
            // The order of the tests keeps each substr in range: the last one starts past
            // "LicenseRef-", which the test before it has found. In "DocumentRef-a:LicenseRef-b"
            // the colon is at 13, so the names are the one byte at 12 and the rest from 25.
            if (colon == std::string_view::npos || !is_idstring(token.substr(12, colon - 12)) ||
                !token.substr(colon + 1).starts_with("LicenseRef-") || !is_idstring(token.substr(colon + 12))) {
                return fail(quoted_literal(token) + " is not DocumentRef-NAME:LicenseRef-NAME");
            }
            return true;
        }
        // The lists are searched without the '+', so "Apache-2.0+" is looked up as "Apache-2.0".
        const bool plus = token.ends_with('+');
        const std::string_view id = plus ? token.substr(0, token.size() - 1) : token;
        if (listed(spdx::kSpdxLicenses, id)) return true;
        if (listed(spdx::kSpdxDeprecated, id)) {
            // Only the first deprecated identifier of an entry is kept; later ones are accepted
            // without changing the verdict, so the finding names one at a time.
            if (verdict_.kind == LicenseVerdict::Kind::kValid) {
                verdict_.kind = LicenseVerdict::Kind::kDeprecated;
                verdict_.deprecated = std::string(token);
                for (const Replacement& r : kReplacements) {
                    if (r.deprecated != id) continue;
                    // "GPL-2.0" becomes GPL-2.0-only and "GPL-2.0+" becomes GPL-2.0-or-later.
                    verdict_.replacement = std::string(plus && !r.current_plus.empty() ? r.current_plus : r.current);
                    if (plus && r.current_plus.empty()) verdict_.replacement += '+';
                }
            }
            return true;
        }
        // Reached once both exact lookups have failed: "mit" is refused with MIT as the spelling
        // to use.
        if (auto spelled = other_case(spdx::kSpdxLicenses, id)) {
            return fail(quoted_literal(id) + " is written " + quoted_literal(*spelled));
        }
        // Tells a known exception in the wrong place from an unknown name, which the last message
        // covers.
        if (listed(spdx::kSpdxExceptions, id)) {
            return fail(quoted_literal(id) + " is an exception: it follows a licence and WITH");
        }
        return fail(quoted_literal(token) + " is not on the SPDX licence list");
    }

    bool exception(std::string_view token) {
        if (token.empty()) return fail("it ends where an exception identifier is expected after WITH");
        if (listed(spdx::kSpdxExceptions, token)) return true;
        if (auto spelled = other_case(spdx::kSpdxExceptions, token)) {
            return fail(quoted_literal(token) + " is written " + quoted_literal(*spelled));
        }
        return fail(quoted_literal(token) + " is not on the SPDX exception list");
    }

    std::string_view text_;
    std::size_t at_ = 0;
    LicenseVerdict verdict_;
};

}  // namespace

LicenseVerdict check_license(std::string_view entry) {
    // These count only as the whole entry and in these capitals; inside an expression they go
    // through the same lookups as any other word.
    if (entry == "NONE" || entry == "NOASSERTION") return {};
    return ExpressionReader(entry).read();
}

namespace {

// The finding of an entry found not valid. Cold: nearly every entry is
// valid and read once, and the loop over them stays small without it.
[[gnu::cold]] void report_license(std::string_view entry, std::size_t i, const LicenseVerdict& verdict,
                                  std::vector<Finding>& findings) {
    // Quoted only for a finding: nearly every entry has none.
    const std::string shown = "license item " + quoted_literal(entry);
    if (verdict.kind == LicenseVerdict::Kind::kInvalid) {
        findings.push_back({RuleId::kInvalidLicense,
                            shown + " is no SPDX licence expression: " + verdict.why +
                                "; write an SPDX identifier, or LicenseRef-NAME for a licence SPDX does not list",
                            "license", i});
    } else if (verdict.kind == LicenseVerdict::Kind::kDeprecated) {
        Finding finding{RuleId::kDeprecatedLicense,
                        shown + " uses the deprecated SPDX identifier " + quoted_literal(verdict.deprecated) +
                            (verdict.replacement.empty() ? "; write the current identifier of the licence"
                                                         : "; write " + quoted_literal(verdict.replacement)),
                        "license", i};
        // Verdict fields left empty decide the wording: no replacement means that kReplacements
        // has no row for the identifier.
        finding.note = verdict.replacement.empty()
                           ? "SPDX names no single identifier in place of " + verdict.deprecated
                           : "the current SPDX identifier for " + verdict.deprecated + " is " + verdict.replacement;
        findings.push_back(std::move(finding));
    }
}

[[gnu::cold]] void report_missing_license(std::vector<Finding>& findings) {
    // Carries no item index, unlike the findings above, because the list has no item to point at.
    findings.push_back({RuleId::kMissingLicense,
                        "license is empty: name the licence with an SPDX identifier (MIT, GPL-3.0-or-later), "
                        "or write NOASSERTION when it is not known",
                        "license"});
}

}  // namespace

// The set may be shared between packages, since whether an entry is valid depends on its text
// alone. It must hold only name_hash() values of entries found valid: a hash in it skips the check
// altogether.
void review_licenses(const PackageInfo& package, SeenHashes& valid, std::vector<Finding>& findings) {
    if (package.license.empty()) {
        report_missing_license(findings);
        return;
    }
    for (std::size_t i = 0; i < package.license.size(); ++i) {
        const Text& entry = package.license[i];
        // Skipped so that one empty item does not get two findings. A list holding nothing but
        // empty items is not reported as missing either.
        if (entry.empty()) continue;  // empty-list-item's
        const std::uint64_t hash = name_hash(entry);
        if (valid.contains(hash)) continue;  // read before
        const LicenseVerdict verdict = check_license(entry);
        if (verdict.kind == LicenseVerdict::Kind::kValid) {
            // Faulty entries stay out because each occurrence needs a finding with its own index.
            valid.add(hash);
            continue;
        }
        report_license(entry, i, verdict, findings);
    }
}

}  // namespace pkgindex::check
