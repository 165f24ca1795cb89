/*
 * Gives at most one finding for a package's name and one for its description. The name passes
 * through ordered checks, and the first that fails supplies the sentence ending the message is
 * built around. The description is decoded character by character until something other than white
 * space turns up. Both use one white space test, and nothing is kept between calls.
 */
#include "check/review/name_rules.h"

#include <algorithm>
#include <cstdint>

#include "common/text_display.h"
#include "common/utf8.h"

namespace pkgindex::check {

namespace {

// Unicode's White_Space property.
bool is_white_space(std::uint32_t code) {
    return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 || code == 0x1680 ||
           (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 || code == 0x202F ||
           code == 0x205F || code == 0x3000;
}

// The first and the last character of a UTF-8 text that is not empty.
std::uint32_t first_char(std::string_view text) { return decode_utf8_at(text, 0).code_point; }

std::uint32_t last_char(std::string_view text) {
    // The text must not be empty, or size() - 1 wraps round. Stepping back over continuation bytes
    // (10xxxxxx) finds the last character's start: for "a" then U+3000, bytes 61 E3 80 80, `at`
    // goes 3, 2, 1 and stops on E3.
    std::size_t at = text.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return decode_utf8_at(text, at).code_point;
}

bool blank(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = decode_utf8_at(text, at);
        // A length of 0 has to end the loop, as `at` would never advance; such text counts as not
        // blank.
        if (c.length == 0 || !is_white_space(c.code_point)) return false;
        at += c.length;
    }
    // Empty text gets here too, so an empty description is blank.
    return true;
}

}  // namespace

std::optional<std::string> unsafe_name_fault(std::string_view name) {
    if (name.empty()) return std::nullopt;  // empty-name's
    // Comes before the checks of both ends, which decode characters from the name.
    if (!is_valid_utf8(name)) return "it is not valid UTF-8";
    if (name.find('/') != std::string_view::npos) return "it holds a '/', which a file name cannot";
    if (name == "." || name == "..") return "it is \"" + std::string(name) + "\", which names a folder";
    // A control at either end (a tab, a line feed, U+0085) is
    // control-character's finding already.
    const auto spacing = [](std::uint32_t code) { return is_white_space(code) && code >= 0x20 && code != 0x85; };
    if (spacing(first_char(name))) return "it begins with white space";
    if (spacing(last_char(name))) return "it ends with white space";
    return std::nullopt;
}

void review_name_and_description(const PackageInfo& package, std::vector<Finding>& findings) {
    if (auto fault = unsafe_name_fault(package.name)) {
        findings.push_back({RuleId::kUnsafeName,
                            "name " + quoted_literal(package.name) + " cannot be a file name or a permalink: " +
                                *fault + "; rename the package",
                            "name"});
    }
    if (blank(package.description)) {
        findings.push_back({RuleId::kEmptyDescription,
                            std::string(package.description.empty() ? "description is empty"
                                                                    : "description is only white space") +
                                ": write one line that says what the package does",
                            "description"});
    }
}

}  // namespace pkgindex::check
