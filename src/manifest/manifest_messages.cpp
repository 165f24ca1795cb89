// The fixed texts of the manifest faults and the assembly of the data-model
// messages. Every word a manifest fault can show is in this file, so that
// checking the wording is one read.

#include "manifest/manifest_messages.h"

#include <charconv>
#include <cmath>
#include <string>
#include <utility>

#include "common/text_display.h"

namespace pkgindex::manifest {

namespace {

// Each text beside its enumerator. This switch and the one in
// syntax_message have no default, so an enumerator added without its text
// fails to compile (-Wswitch, an error in every build).
constexpr std::string_view wanted_text(Wanted wanted) {
    switch (wanted) {
        case Wanted::kRecord: return "struct PackageInfo";
        case Wanted::kText: return "a string";
        case Wanted::kInt32: return "i32";
        case Wanted::kList: return "a sequence";
    }
    // Reached only by a value that is none of the enumerators, which is undefined behaviour;
    // callers must pass a declared one.
    std::unreachable();
}

constexpr std::string_view kInvalidType = "invalid type: ";
constexpr std::string_view kInvalidValue = "invalid value: ";
constexpr std::string_view kExpected = ", expected ";
constexpr std::string_view kMissingField = "missing field `";
constexpr std::string_view kDuplicateField = "duplicate field `";
constexpr std::string_view kInvalidLength = "invalid length ";
// The element count is part of the text, so it does not follow a change to the record by itself.
constexpr std::string_view kRecordLength = "struct PackageInfo with 14 elements";
constexpr std::string_view kBoolean = "boolean `";
constexpr std::string_view kInteger = "integer `";
constexpr std::string_view kFloating = "floating point `";
constexpr std::string_view kString = "string ";
constexpr std::string_view kBacktick = "`";

// Joins parts that convert to std::string_view. The sizes are summed first so that the result is
// allocated at most once; at least one part is needed, as a sum over none does not compile.
template <typename... Parts>
std::string concat(const Parts&... parts) {
    std::string out;
    out.reserve((std::string_view(parts).size() + ...));
    (out.append(std::string_view(parts)), ...);
    return out;
}

// A 64-bit float as invalid-type messages show it: the shortest digits that
// read back as the same value, laid out as 1.0, 0.001, 1e30 or 1.5e300.
std::string floating_text(double value) {
    // Negative zero compares equal to 0.0, so only its sign bit tells the two apart.
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits in the form [-]d[.ddd]e(+|-)xx; only the
    // layout below is ours.
    char buf[64];
    // `value` must be finite: the steps below rely on an 'e' in the result, which infinity and NaN
    // lack. The longest finite form is 24 bytes, so the buffer always suffices.
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
    const std::size_t e = sci.find('e');

    std::string out;
    std::size_t i = 0;
    if (sci[0] == '-') {
        out += '-';
        i = 1;
    }
    // The significant digits without their point: "1.5e+300" leaves "15".
    std::string digits;
    for (; i < e; ++i) {
        if (sci[i] != '.') digits += sci[i];
    }
    std::size_t exp_at = e + 1;
    const bool exp_negative = sci[exp_at] == '-';
    // std::from_chars does not accept a leading '+', so the sign is stepped over here and a minus
    // applied afterwards.
    if (sci[exp_at] == '+' || sci[exp_at] == '-') ++exp_at;
    long exponent = 0;
    std::from_chars(sci.data() + exp_at, sci.data() + sci.size(), exponent);
    if (exp_negative) exponent = -exponent;

    // The value is 0.<digits> times ten to the n.
    const long n = exponent + 1;
    const long count = static_cast<long>(digits.size());
    // A whole number of at most 16 digits is padded with zeros: 1e15 has digits "1" and n = 16,
    // giving fifteen zeros and ".0". 1e16 has n = 17 and falls through to the exponent form.
    if (count <= n && n <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(n - count), '0');
        out += ".0";
    } else if (0 < n && n < count) {
        // The point falls inside the digits: 12.5 has digits "125" and n = 2, so "12" goes before
        // it and "5" after.
        out.append(digits, 0, static_cast<std::size_t>(n));
        out += '.';
        out.append(digits, static_cast<std::size_t>(n));
    } else if (-5 < n && n <= 0) {
        // Small fractions get -n zeros after the point: 0.001 has digits "1" and n = -2, giving
        // "0.001". The smallest n taken here is -4, as in 0.00001; 1e-6 has n = -5 and keeps its
        // exponent.
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        // One digit goes before the point, and n - 1 restores the scientific exponent, written
        // without a plus sign or padding: digits "15" with n = 301 give "1.5e300". A single digit
        // gets no point, as in "1e30".
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(n - 1);
    }
    return out;
}

}  // namespace

// The views returned refer to string literals, so they stay valid for the whole run and nothing is
// allocated.
std::string_view syntax_message(SyntaxFault fault) {
    switch (fault) {
        case SyntaxFault::kEofValue: return "EOF while parsing a value";
        case SyntaxFault::kEofObject: return "EOF while parsing an object";
        case SyntaxFault::kEofList: return "EOF while parsing a list";
        case SyntaxFault::kEofString: return "EOF while parsing a string";
        case SyntaxFault::kExpectedValue: return "expected value";
        case SyntaxFault::kExpectedIdent: return "expected ident";
        case SyntaxFault::kExpectedColon: return "expected `:`";
        case SyntaxFault::kExpectedCommaOrBrace: return "expected `,` or `}`";
        case SyntaxFault::kExpectedCommaOrBracket: return "expected `,` or `]`";
        case SyntaxFault::kKeyMustBeString: return "key must be a string";
        case SyntaxFault::kTrailingComma: return "trailing comma";
        case SyntaxFault::kTrailingCharacters: return "trailing characters";
        case SyntaxFault::kInvalidEscape: return "invalid escape";
        case SyntaxFault::kInvalidNumber: return "invalid number";
        case SyntaxFault::kNumberOutOfRange: return "number out of range";
        // The doubled backslashes put the escapes into the message as visible text, not as control
        // characters.
        case SyntaxFault::kControlCharacter: return "control character (\\u0000-\\u001F) found while parsing a string";
        case SyntaxFault::kLoneLeadingSurrogate: return "lone leading surrogate in hex escape";
        case SyntaxFault::kUnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    }
    std::unreachable();
}

std::string found_boolean(bool value) {
    return concat(kBoolean, value ? "true" : "false", kBacktick);
}

// Separate unsigned and signed overloads let both the top half of the unsigned range and negative
// numbers print exactly.
std::string found_integer(std::uint64_t value) {
    return concat(kInteger, std::to_string(value), kBacktick);
}

std::string found_integer(std::int64_t value) {
    return concat(kInteger, std::to_string(value), kBacktick);
}

std::string found_floating(double value) {
    return concat(kFloating, floating_text(value), kBacktick);
}

std::string found_text(std::string_view decoded) {
    return concat(kString, quoted_literal(decoded));
}

// `found` is a fragment made by one of the functions above: found_boolean(true) with Wanted::kText
// gives "invalid type: boolean `true`, expected a string".
std::string invalid_type_message(std::string_view found, Wanted wanted) {
    return concat(kInvalidType, found, kExpected, wanted_text(wanted));
}

// For a value of the right type that does not suit an i32, hence "invalid value": the fragment for
// 3000000000 gives "invalid value: integer `3000000000`, expected i32".
std::string invalid_i32_message(std::string_view found) {
    return concat(kInvalidValue, found, kExpected, wanted_text(Wanted::kInt32));
}

// The key goes between the backticks as it stands, with no escaping.
std::string missing_field_message(std::string_view key) {
    return concat(kMissingField, key, kBacktick);
}

std::string duplicate_field_message(std::string_view key) {
    return concat(kDuplicateField, key, kBacktick);
}

// A count of 3 gives "invalid length 3, expected struct PackageInfo with 14 elements"; unlike the
// integer fragments, the number has no backticks.
std::string invalid_length_message(std::size_t count) {
    return concat(kInvalidLength, std::to_string(count), kExpected, kRecordLength);
}

}  // namespace pkgindex::manifest
