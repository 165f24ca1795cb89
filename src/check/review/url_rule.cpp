/*
 * Judges a package's url in a chain of checks that stops at the first fault, handed back as the
 * end of a sentence, and turns that fault into one finding. url_fault settles the scheme first,
 * then scans the whole text for characters no part may hold, and only then cuts out the authority
 * and splits it into host and port. host_fault passes a bracketed host or walks a dotted one label
 * by label. Nothing is kept between calls, and an empty optional means no fault.
 */
#include "check/review/url_rule.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "common/text_display.h"
#include "common/utf8.h"

namespace pkgindex::check {

namespace {

// ASCII only and independent of the locale, unlike std::tolower; other bytes come back unchanged.
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }

// A scheme as RFC 3986 writes one: a letter, then letters, digits, '+',
// '-' and '.'.
std::optional<std::string_view> scheme_of(std::string_view url) {
    const std::size_t colon = url.find(':');
    // A colon found past position 0 proves that url[0] exists, so an empty url is turned away
    // before it is indexed.
    if (colon == 0 || colon == std::string_view::npos || !is_alpha(url[0])) return std::nullopt;
    const std::string_view scheme = url.substr(0, colon);
    const bool plain = std::ranges::all_of(
        scheme, [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; });
    if (!plain) return std::nullopt;
    return scheme;
}

// Only `text` is folded, so `lower_text` must already be in lower case or nothing with a capital
// in it would match.
bool equal_lower(std::string_view text, std::string_view lower_text) {
    return text.size() == lower_text.size() &&
           std::ranges::equal(text, lower_text, [](char a, char b) { return lower(a) == b; });
}

std::optional<std::string> label_fault(std::string_view label) {
    if (label.empty()) return "its host has an empty label (two dots in a row, or a dot first)";
    if (label.size() > 63) return "a label of its host is longer than 63 characters";
    // front() and back() need a character, which the empty test above guarantees.
    if (label.front() == '-' || label.back() == '-') return "a label of its host begins or ends with '-'";
    static constexpr auto kLabel = [] {
        std::array<bool, 256> in_label{};
        for (std::size_t c = 0; c < 256; ++c) {
            in_label[c] = is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '-';
        }
        return in_label;
    }();
    // The cast matters where char is signed: a byte from 0x80 up would otherwise be a negative
    // index.
    const bool plain = std::ranges::all_of(label, [](char c) { return kLabel[static_cast<unsigned char>(c)]; });
    if (!plain) {
        return "its host holds a character other than ASCII letters, digits, '-' and '.' (write an "
               "internationalised name in its xn-- form)";
    }
    return std::nullopt;
}

std::optional<std::string> host_fault(std::string_view host) {
    if (host.empty()) return "it has no host";
    if (host.front() == '[') {
        if (host.back() != ']' || host.size() < 4) return "its bracketed IPv6 host is not closed";
        const std::string_view inside = host.substr(1, host.size() - 2);
        const bool plain = std::ranges::all_of(inside, [](char c) { return is_hex(c) || c == ':' || c == '.'; });
        if (!plain || inside.find(':') == std::string_view::npos) return "its bracketed host is no IPv6 address";
        return std::nullopt;
    }
    if (host.size() > 253) return "its host is longer than 253 characters";
    std::string_view rest = host;
    // Only one dot is dropped: "example.com." passes as "example.com", while "example.com.." still
    // ends in an empty label and "." leaves nothing but one.
    if (rest.back() == '.') rest.remove_suffix(1);  // the root's dot
    for (;;) {
        const std::size_t dot = rest.find('.');
        // Without a dot left, substr(0, npos) is the whole rest, so the last label is checked
        // before the loop ends.
        if (auto fault = label_fault(rest.substr(0, dot))) return fault;
        if (dot == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(dot + 1);
    }
}

std::optional<std::string> port_fault(std::string_view port) {
    if (port.empty()) return std::nullopt;  // "host:" is the default port
    // Five digits at most keep the value to 99999, so the sum below cannot overflow. "65536" gets
    // past here and fails the range test; "00080" counts as 80.
    if (port.size() > 5 || !std::ranges::all_of(port, is_digit)) return "its port is not a number from 1 to 65535";
    unsigned value = 0;
    for (const char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value == 0 || value > 65535) return "its port is not a number from 1 to 65535";
    return std::nullopt;
}

// The characters no part of an address may hold as they are.
std::optional<std::string> character_fault(std::string_view url) {
    for (std::size_t i = 0; i < url.size();) {
        // Most of an address is ASCII that stands as it is: one look-up a
        // byte.
        static constexpr auto kPlain = [] {
            // Marks '!' to '~' less the five characters that have a fault or a test of their own
            // below. '%' must stay out of the table, or its two digits would never be looked at.
            std::array<bool, 256> plain{};
            for (std::size_t c = '!'; c < 0x7F; ++c) plain[c] = true;
            for (const char c : std::string_view("\\\"<>%")) plain[static_cast<unsigned char>(c)] = false;
            return plain;
        }();
        if (kPlain[static_cast<unsigned char>(url[i])]) {
            ++i;
            continue;
        }
        // Decoding comes before the tests because U+0080 to U+009F take two bytes in UTF-8 and
        // show only as code points. Characters above them pass here, so "é" may stand in a path,
        // but label_fault refuses it in a host.
        const Utf8Char c = decode_utf8_at(url, i);
        if (c.length == 0) return "it is not valid UTF-8";
        const std::uint32_t code = c.code_point;
        if (code == ' ') return "it holds a space (write it as %20)";
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return "it holds a control character";
        if (code == '\\') return "it holds a backslash, which browsers read as '/'";
        if (code == '"' || code == '<' || code == '>') return "it holds '\"', '<' or '>'";
        // The bound is tested first, so neither digit is read past the end: in a url of 10 bytes a
        // '%' at 8 is a fault at once, one at 7 has bytes 8 and 9 to check.
        if (code == '%' && (i + 2 >= url.size() || !is_hex(url[i + 1]) || !is_hex(url[i + 2]))) {
            return "a '%' is not followed by two hexadecimal digits";
        }
        i += c.length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> url_fault(std::string_view url) {
    const std::optional<std::string_view> scheme = scheme_of(url);
    if (!scheme) return "it has no scheme";
    if (!equal_lower(*scheme, "https") && !equal_lower(*scheme, "http")) {
        return "its scheme is \"" + display_text(*scheme, {}) + ":\", not https: or http:";
    }
    // Runs over the whole url before it is split, so a bad character in the path or fragment is
    // told ahead of a fault in the host.
    if (auto fault = character_fault(url)) return fault;
    std::string_view rest = url.substr(scheme->size() + 1);
    if (!rest.starts_with("//")) return "it has no \"//\" after the scheme";
    rest.remove_prefix(2);
    // Not find_first_of, which asks memchr of the three once a byte.
    const auto authority_end = std::ranges::find_if(rest, [](char c) { return c == '/' || c == '?' || c == '#'; });
    const std::string_view authority = rest.substr(0, static_cast<std::size_t>(authority_end - rest.begin()));
    if (authority.find('@') != std::string_view::npos) {
        return "it names a user before '@', which hides the real host from a reader";
    }
    // The port follows the last ':' outside an IPv6 address's brackets.
    const std::size_t bracket = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    // "[::1]:8080" has its bracket at 4 and last colon at 5, so the port is "8080"; in "[::1]" the
    // last colon is at 2, inside the brackets, and there is no port.
    const bool has_port = colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
    const std::string_view host = has_port ? authority.substr(0, colon) : authority;
    if (auto fault = host_fault(host)) return fault;
    if (has_port) return port_fault(authority.substr(colon + 1));
    return std::nullopt;
}

namespace {

// Cold: nearly every url has no fault.
[[gnu::cold]] void report_url(std::string_view url, const std::string& fault, std::vector<Finding>& findings) {
    findings.push_back({RuleId::kInvalidUrl,
                        "url " + quoted_literal(url) + " is no absolute http(s) address: " + fault +
                            "; give the project's https:// address, or leave url empty",
                        "url"});
}

}  // namespace

void review_url(const PackageInfo& package, std::vector<Finding>& findings) {
    // An empty url is allowed, but url_fault would say that it has no scheme.
    if (package.url.empty()) return;
    const std::optional<std::string> fault = url_fault(package.url);
    if (fault) report_url(package.url, *fault, findings);
}

}  // namespace pkgindex::check
