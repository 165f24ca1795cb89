// Texts a rule has already found good, so that it reads each one once: a
// repository names the same few licences and dependencies thousands of
// times. A fixed number of slots, each holding the last such text (of at
// most kLongest bytes) whose hash led there, so the memory is bounded
// whatever the tree holds; a text pushed out is only read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "check/name_hash.h"

namespace pkgindex::check {

class SeenTexts {
public:
    static constexpr std::size_t kLongest = 47;

    // `slots`: a power of two. Nothing is taken until a text is added.
    explicit SeenTexts(std::size_t slots) : mask_(slots - 1) {}

    // Inline, with a short text compared in two loads that may overlap: a
    // rule asks this of every dependency entry of every manifest.
    bool contains(std::string_view text) const {
        // An empty slot holds length 0, which no text added has.
        const std::size_t n = text.size();
        if (n == 0 || n > kLongest || slots_.empty()) return false;
        const char* slot = slot_of(text);
        if (static_cast<unsigned char>(slot[0]) != n) return false;
        const char* held = slot + 1;
        const char* bytes = text.data();
        const auto same = [&](std::size_t at, auto word) {
            decltype(word) a;
            decltype(word) b;
            std::memcpy(&a, held + at, sizeof a);
            std::memcpy(&b, bytes + at, sizeof b);
            return a == b;
        };
        if (n >= 8 && n <= 16) return same(0, std::uint64_t{}) && same(n - 8, std::uint64_t{});
        if (n >= 4 && n < 8) return same(0, std::uint32_t{}) && same(n - 4, std::uint32_t{});
        if (n < 4) return held[0] == bytes[0] && held[n / 2] == bytes[n / 2] && held[n - 1] == bytes[n - 1];
        return std::memcmp(held, bytes, n) == 0;
    }

    void add(std::string_view text);

private:
    // A slot: the text's length, then its bytes.
    static constexpr std::size_t kSlotBytes = kLongest + 1;
    const char* slot_of(std::string_view text) const {
        return slots_.data() + (static_cast<std::size_t>(name_hash(text)) & mask_) * kSlotBytes;
    }

    std::size_t mask_;
    std::vector<char> slots_;
};

}  // namespace pkgindex::check
