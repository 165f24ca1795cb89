// Tests of the UTF-8 check that the walk applies to every name and every
// manifest, and of the decoding of one character that the display of text
// relies on: fixed cases, then many generated strings against a decoder
// written out from the definition, so that the fast paths (ASCII skipped
// sixteen and eight bytes at a time) are crossed at every offset.
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace pkgindex {
namespace {

// The character whose sequence starts at s[i], decoded from the
// definition: well-formed when it has its continuation bytes, is the
// shortest form of its value, and names a scalar value (not a surrogate,
// not above U+10FFFF); a length of 0 otherwise.
Utf8Char reference_decode(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (b0 < 0x80) {
        len = 1, cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1Fu;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0Fu;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07u;
    } else {
        return {};
    }
    if (s.size() - i < len) return {};
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (b & 0x3Fu);
    }
    static constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kShortest[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return {};
    return {cp, len};
}

// Decodes code point by code point with the reference.
bool reference_valid(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t len = reference_decode(s, i).length;
        if (len == 0) return false;
        i += len;
    }
    return true;
}

TEST(Utf8, FixedCases) {
    const std::string ascii16(16, 'a');
    const std::string ascii17(17, 'a');
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {std::string("\0", 1), true},
        {"plain ascii", true},
        {"caf\xC3\xA9", true},
        {"\xE2\x82\xAC", true},                   // U+20AC
        {"\xF0\x9F\x98\x80", true},               // U+1F600
        {"\xF4\x8F\xBF\xBF", true},               // U+10FFFF
        {"\xC0\x80", false},                      // overlong NUL
        {"\xC1\xBF", false},                      // overlong
        {"\xE0\x80\xAF", false},                  // overlong
        {"\xF0\x8F\xBF\xBF", false},              // overlong
        {"\xED\xA0\x80", false},                  // surrogate U+D800
        {"\xED\xBF\xBF", false},                  // surrogate U+DFFF
        {"\xF4\x90\x80\x80", false},              // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},                          // lone continuation
        {"\xFF", false},
        {"\xC3", false},                          // cut short at the end
        {"\xE2\x82", false},
        {"\xF0\x9F\x98", false},
        {"\xC3(", false},                         // continuation missing
        {ascii16 + "\xFF", false},                // just past a 16-byte block
        {ascii16 + "\xC3\xA9", true},
        {ascii17 + "\xC3", false},
        {"\xC3\xA9" + ascii16 + "\xE2\x82\xAC" + ascii17, true},
        {ascii16 + ascii16 + "\xED\xA0\x80" + ascii16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(reference_valid(c.bytes), c.valid);  // the reference agrees
    }
}

TEST(Utf8, DecodesOneCharacterOrNothing) {
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t at;
        std::uint32_t code_point;  // 0 with a length of 0: ill-formed
        std::size_t length;
    };
    const Case cases[] = {
        {"ASCII", "a", 0, 'a', 1},
        {"NUL", std::string("\0", 1), 0, 0, 1},
        {"DEL", "\x7F", 0, 0x7F, 1},
        {"lowest two-byte", "\xC2\x80", 0, 0x80, 2},
        {"highest two-byte", "\xDF\xBF", 0, 0x7FF, 2},
        {"lowest three-byte", "\xE0\xA0\x80", 0, 0x800, 3},
        {"just below the surrogates", "\xED\x9F\xBF", 0, 0xD7FF, 3},
        {"just above the surrogates", "\xEE\x80\x80", 0, 0xE000, 3},
        {"byte order mark", "\xEF\xBB\xBF", 0, 0xFEFF, 3},
        {"lowest four-byte", "\xF0\x90\x80\x80", 0, 0x10000, 4},
        {"emoji", "\xF0\x9F\x98\x80", 0, 0x1F600, 4},
        {"highest", "\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},
        {"in the middle of a text", "ab\xC3\xA9" "cd", 2, 0xE9, 2},
        {"stops at its own length", "\xC3\xA9\xC3\xA9", 0, 0xE9, 2},
        {"overlong NUL", "\xC0\x80", 0, 0, 0},
        {"overlong slash", "\xC1\xAF", 0, 0, 0},
        {"overlong three-byte", "\xE0\x9F\xBF", 0, 0, 0},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0, 0, 0},
        {"surrogate", "\xED\xA0\x80", 0, 0, 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0, 0},
        {"lead byte beyond F4", "\xF5\x80\x80\x80", 0, 0, 0},
        {"stray continuation", "\xC3\xA9", 1, 0, 0},
        {"cut short by the end", "a\xE2\x82", 1, 0, 0},
        {"cut short by ASCII", "\xE2\x82z", 0, 0, 0},
        {"FF", "\xFF", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const Utf8Char got = decode_utf8_at(c.bytes, c.at);
        EXPECT_EQ(got.code_point, c.code_point) << c.what;
        EXPECT_EQ(got.length, c.length) << c.what;
    }
}

TEST(Utf8, AgreesWithTheReferenceOnGeneratedStrings) {
    // Pieces to join: ASCII runs of every length around the block sizes,
    // valid characters of each length, and every kind of fault.
    std::vector<std::string> pieces;
    for (std::size_t n = 1; n <= 40; ++n) pieces.emplace_back(n, 'x');
    for (const char* p : {"\xC3\xA9", "\xDF\xBF", "\xE2\x82\xAC", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80",
                          "\xF4\x8F\xBF\xBF", "\x80", "\xBF", "\xC0\xAF", "\xC1", "\xE0\x9F\xBF",
                          "\xED\xA0\x80", "\xF0\x8F\x80\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80",
                          "\xFF", "\xC3", "\xE2\x82", "\xF0\x9F\x98"}) {
        pieces.emplace_back(p);
    }
    std::mt19937 random(20261216);
    int valid = 0;
    int invalid = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        const auto count = random() % 8;
        for (unsigned k = 0; k < count; ++k) s += pieces[random() % pieces.size()];
        const bool expected = reference_valid(s);
        ASSERT_EQ(is_valid_utf8(s), expected) << testing::PrintToString(s);
        // Decoding agrees at every offset, not only where a character
        // begins, so stray continuation bytes are met too.
        for (std::size_t i = 0; i < s.size(); ++i) {
            const Utf8Char want = reference_decode(s, i);
            const Utf8Char got = decode_utf8_at(s, i);
            ASSERT_EQ(got.length, want.length) << testing::PrintToString(s) << " at " << i;
            ASSERT_EQ(got.code_point, want.code_point) << testing::PrintToString(s) << " at " << i;
        }
        ++(expected ? valid : invalid);
    }
    // Both outcomes were met often enough for the comparison to mean much.
    EXPECT_GT(valid, 2000);
    EXPECT_GT(invalid, 2000);
}

}  // namespace
}  // namespace pkgindex
