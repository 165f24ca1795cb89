// How a floating value appears in an invalid-type message: shortest
// round-trip digits, laid out by where the decimal point falls. Each row is
// a number token put where the record refuses it as the wrong type, and so
// shows it: as the whole document, a text field, an item of a list field
// and the integer field.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manifest/manifest_reader.h"

namespace pkgindex {
namespace {

struct LayoutCase {
    const char* token;
    const char* shown;
};

// Where a number is refused, and what was wanted there.
struct Holder {
    const char* before;
    const char* after;
    const char* wanted;
};

TEST(FloatingLayout, ShowsShortestDigitsLaidOutByPointPosition) {
    const std::vector<LayoutCase> cases = {
        // Zeros.
        {"0.0", "0.0"},
        {"-0", "-0.0"},
        {"0e500", "0.0"},
        {"-0.0e-5", "-0.0"},
        // Whole numbers up to sixteen digits before the point.
        {"1.0", "1.0"},
        {"1e3", "1000.0"},
        {"-25E1", "-250.0"},
        {"1e15", "1000000000000000.0"},
        {"1234567890123456.0", "1234567890123456.0"},
        // The point inside the digits.
        {"1.5", "1.5"},
        {"12.25", "12.25"},
        {"123.456e1", "1234.56"},
        {"-0.5e1", "-5.0"},
        // Small values down to four zeros after the point.
        {"0.1", "0.1"},
        {"0.001", "0.001"},
        {"0.00001", "0.00001"},
        {"-0.000012345", "-0.000012345"},
        // Exponent form for everything else.
        {"0.000001", "1e-6"},
        {"1e-7", "1e-7"},
        {"1e16", "1e16"},
        {"1e30", "1e30"},
        {"-1.5e300", "-1.5e300"},
        {"0.0000012345", "1.2345e-6"},
        {"12345678901234567890.0", "1.2345678901234567e19"},
        {"18446744073709551616", "1.8446744073709552e19"},
        {"1.7976931348623157e308", "1.7976931348623157e308"},
        {"5e-324", "5e-324"},
        // Rounded to the nearest double; below the smallest one, zero.
        {"0.30000000000000001", "0.3"},
        {"9007199254740993.0", "9007199254740992.0"},
        {"1e-400", "0.0"},
        {"-1e-400", "-0.0"},
    };
    const Holder holders[] = {
        {"", "", "struct PackageInfo"},
        {R"({"name":)", "}", "a string"},
        {R"({"groups":["a",)", "]}", "a string"},
        {R"({"upstream":)", "}", "i32"},
    };
    for (const auto& holder : holders) {
        for (const auto& c : cases) {
            const std::string manifest = std::string(holder.before) + c.token + holder.after;
            SCOPED_TRACE(manifest);
            const auto result = parse_manifest(manifest);
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message,
                      std::string("invalid type: floating point `") + c.shown + "`, expected " + holder.wanted);
        }
    }
}

}  // namespace
}  // namespace pkgindex
