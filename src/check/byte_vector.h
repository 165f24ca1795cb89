// Sixteen bytes of a text at a time, in the vector type GCC and Clang
// share: plain operators (v == ',', v < 0x20) compiled to the machine's
// own instructions. The checker asks such questions of every text and
// list item of every manifest, and most are shorter than sixteen bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pkgindex::check {

using Bytes16 = unsigned char __attribute__((vector_size(16)));

inline Bytes16 load16(const char* bytes) {
    Bytes16 v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// A text shorter than sixteen bytes, with `filler` for the rest. Its
// bytes are read in at most two loads that may overlap, so some may come
// twice: fit for asking whether any byte is of a kind, not where. A loop
// over the length would be mispredicted at its end.
inline Bytes16 load_short(std::string_view text, unsigned char filler) {
    const char* bytes = text.data();
    const std::size_t n = text.size();
    const auto load = [](const char* at, auto word) {
        std::memcpy(&word, at, sizeof word);
        return std::uint64_t{word};
    };
    const std::uint64_t fill = 0x0101010101010101ULL * filler;
    std::uint64_t first = fill;
    std::uint64_t second = fill;
    if (n >= 8) {
        first = load(bytes, std::uint64_t{});
        second = load(bytes + n - 8, std::uint64_t{});
    } else if (n >= 4) {
        first = load(bytes, std::uint32_t{}) | (fill << 32);
        second = load(bytes + n - 4, std::uint32_t{}) | (fill << 32);
    } else if (n > 0) {
        const auto byte = [&](std::size_t at) { return std::uint64_t{static_cast<unsigned char>(bytes[at])}; };
        first = byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16) | (fill << 24);
    }
    // Put together in registers: two stores read back as one load would
    // wait for both.
    using Words16 = std::uint64_t __attribute__((vector_size(16)));
    const Words16 words = {first, second};
    return std::bit_cast<Bytes16>(words);
}

// Whether any byte of a comparison's result (a vector of sixteen signed
// bytes, each 0 or -1) is set.
template <typename Vector>
bool any_set(Vector v) {
    static_assert(sizeof v == 16);
    std::uint64_t halves[2];
    std::memcpy(halves, &v, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// Where the first set byte of a comparison's result stands; 16 when none
// is.
template <typename Vector>
std::size_t first_set(Vector v) {
    static_assert(sizeof v == 16);
    std::uint64_t halves[2];
    std::memcpy(halves, &v, sizeof halves);
    // The first byte in memory is the low one on a little-endian machine.
    const auto first_in = [](std::uint64_t word) {
        const int bit = std::endian::native == std::endian::little ? std::countr_zero(word) : std::countl_zero(word);
        return static_cast<std::size_t>(bit) / 8;
    };
    if (halves[0] != 0) return first_in(halves[0]);
    if (halves[1] != 0) return 8 + first_in(halves[1]);
    return 16;
}

// Whether a byte of `text` is one `is_of_kind` (a test on a Bytes16,
// giving 0xFF in each byte that is of the kind) finds.
template <typename IsOfKind>
bool any_byte(std::string_view text, unsigned char filler, IsOfKind is_of_kind) {
    if (text.size() < 16) return any_set(is_of_kind(load_short(text, filler)));
    std::size_t at = 0;
    for (; at + 16 < text.size(); at += 16) {
        if (any_set(is_of_kind(load16(text.data() + at)))) return true;
    }
    // The last sixteen, overlapping the ones before.
    return any_set(is_of_kind(load16(text.data() + text.size() - 16)));
}

}  // namespace pkgindex::check
