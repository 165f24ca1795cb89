/*
 * Builds the pieces of the search index: words, their keys, and compact lists of the places where
 * something occurs. append_words cuts a text into words, and term_keys reduces a word to short
 * keys of ASCII bytes, which term_bit maps to distinct bit numbers. encode_places packs an
 * ascending list of numbers in whichever of two forms is smaller. The remaining helpers turn bytes
 * into base64 or hexadecimal text.
 */
#include "site/search_index.h"

#include <algorithm>

#include "common/text_display.h"
#include "common/utf8.h"

namespace pkgindex::site {

namespace {

// Stands for any character outside ASCII in a key. It cannot be confused with a character of a
// word from append_words, where 0x01 is a separator.
constexpr char kMark = '\x01';

// JavaScript's \s beyond ASCII: a query is split there.
bool wide_space(std::uint32_t c) {
    return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// True for all of ASCII but letters and digits, so "lib_foo-2.0" becomes "lib", "foo", "2" and
// "0".
bool ascii_separator(unsigned char c) {
    return c <= 0x20 || c == 0x7F || (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// Writes seven bits per byte, lowest first, with the top bit set on all but the last byte: 300
// becomes 0xAC 0x02.
void put_number(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>(0x80 | (value & 0x7F));
        value >>= 7;
    }
    out += static_cast<char>(value);
}

}  // namespace

void append_words(std::string_view text, std::vector<std::string>& out) {
    std::string word;
    std::size_t length = 0;
    auto finish = [&] {
        if (!word.empty()) out.push_back(word);
        word.clear();
        length = 0;
    };
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            ++at;
            if (ascii_separator(byte)) {
                finish();
                continue;
            }
            // Characters past kWordMax are dropped but still belong to the same word, so a long
            // word is cut short and not split in two. Only ASCII letters are lowered here.
            if (length < kWordMax) word += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
            ++length;
            continue;
        }
        const Utf8Char c = decode_utf8_at(text, at);
        // A malformed byte has length 0; stepping over it as one byte keeps the loop moving, and
        // the byte stays in the word.
        const std::size_t size = c.length == 0 ? 1 : c.length;
        if (c.length != 0 && wide_space(c.code_point)) {
            at += size;
            finish();
            continue;
        }
        if (length < kWordMax) word.append(text.substr(at, size));
        ++length;
        at += size;
    }
    finish();
}

// The keys are the distinct pairs of neighbouring characters, sorted: "Abba" gives "ab", "ba",
// "bb". A word of one character gives that character alone, and an empty word gives no keys.
std::vector<std::string> term_keys(std::string_view word) {
    std::string folded;
    std::size_t at = 0;
    while (at < word.size()) {
        const auto byte = static_cast<unsigned char>(word[at]);
        if (byte < 0x80) {
            folded += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
            ++at;
            continue;
        }
        const Utf8Char c = decode_utf8_at(word, at);
        at += c.length == 0 ? 1 : c.length;
        // JavaScript lowers U+212A, the Kelvin sign, to a plain "k", and U+0130 to "i" followed by
        // a combining dot. Folding them the same way keeps the keys in line with a lowered query.
        if (c.length != 0 && c.code_point == 0x212A) {
            folded += 'k';
        } else if (c.length != 0 && c.code_point == 0x130) {
            folded += 'i';
            folded += kMark;
        } else {
            folded += kMark;
        }
    }
    std::vector<std::string> keys;
    if (folded.size() == 1) keys.push_back(folded);
    for (std::size_t i = 0; i + 1 < folded.size(); ++i) keys.push_back(folded.substr(i, 2));
    std::ranges::sort(keys);
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// `places` must ascend, or a gap wraps around, and stay below `count`, or the bitmap is overrun.
// The first byte tells the forms apart: 0 for gaps, 1 for a bitmap. With a count of 16, places 0,
// 1 and 9 need 4 bytes as gaps but 3 as a bitmap: 01 03 02.
std::string encode_places(const std::vector<std::uint32_t>& places, std::uint32_t count) {
    std::string gaps(1, '\0');
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < places.size(); ++i) {
        put_number(gaps, i == 0 ? places[i] : places[i] - last);
        last = places[i];
    }
    const std::size_t bitmap_size = 1 + (static_cast<std::size_t>(count) + 7) / 8;
    if (gaps.size() <= bitmap_size) return gaps;
    std::string bitmap(bitmap_size, '\0');
    bitmap[0] = '\1';
    for (const std::uint32_t place : places) bitmap[1 + place / 8] = static_cast<char>(bitmap[1 + place / 8] | (1 << (place % 8)));
    return bitmap;
}

// Single characters take 0 to 127 and pairs 128 to 16511, so the two kinds do not collide: "a" is
// 97 and "ab" is 128 + 128 * 97 + 98 = 12642. The key must not be empty.
std::size_t term_bit(std::string_view key) {
    const auto a = static_cast<unsigned char>(key[0]) & 0x7FU;
    if (key.size() == 1) return a;
    return 128 + 128 * a + (static_cast<unsigned char>(key[1]) & 0x7FU);
}

std::string base64_text(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over its
        // neighbours. Missing bytes of the last group count as zero and show as "=": "M" gives
        // "TQ==".
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(group >> 18) & 63];
        out += kDigits[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
    }
    return out;
}

std::string hex_name(std::string_view text) {
    return to_hex({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

}  // namespace pkgindex::site
