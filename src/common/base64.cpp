/*
 * Turns base64 text into bytes in one pass: a table built at compile time maps a character to its
 * 6-bit value, and an accumulator gathers the values and gives out a byte once 8 bits are there.
 * The fixed-size variant touches its output only after the whole text has decoded to the right
 * length.
 */
#include "common/base64.h"

#include <algorithm>
#include <array>

namespace pkgindex {

namespace {

constexpr int kNotBase64 = -1;

constexpr std::array<int, 256> make_values() {
    std::array<int, 256> values{};
    values.fill(kNotBase64);
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    return values;
}

constexpr std::array<int, 256> kValues = make_values();

}  // namespace

std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    const std::string_view digits = text.substr(0, text.size() - padding);
    std::vector<unsigned char> bytes;
    bytes.reserve(digits.size() / 4 * 3 + 2);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (const char c : digits) {
        const int value = kValues[static_cast<unsigned char>(c)];
        if (value == kNotBase64) return std::nullopt;
        // For "TWE=", T (19) and W (22) make 12 bits: 1238 >> 4 is 77, 'M', with 4 bits kept. E
        // (4) brings 10: the next byte is 97, 'a', and the 2 bits left are zero, as they must be.
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<unsigned char>((accumulator >> bits) & 0xFF));
        }
    }
    // What the last character holds beyond the last whole byte must be zero.
    if ((accumulator & ((1U << bits) - 1)) != 0) return std::nullopt;
    return bytes;
}

bool decode_base64_exact(std::string_view text, std::span<unsigned char> out) {
    const auto bytes = decode_base64(text);
    if (!bytes || bytes->size() != out.size()) return false;
    std::ranges::copy(*bytes, out.begin());
    return true;
}

}  // namespace pkgindex
