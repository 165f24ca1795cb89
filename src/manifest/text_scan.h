// Finding the end of the plain part of a JSON string body.
//
// Most of a manifest's bytes sit inside texts, and most texts hold no
// escape, so the reader spends its time here. The scan looks at sixteen
// bytes at a time where SSE2 is available (every x86-64), eight at a time
// otherwise, and never reads past `end`.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pkgindex::manifest {

// True for the bytes that end the plain run of a string body: the closing
// quote, a backslash, and the raw control bytes 0x00 to 0x1F.
inline bool ends_plain_run(unsigned char c) {
    return c == '"' || c == '\\' || c < 0x20;
}

// The first byte in [p, end) that ends a plain run, or `end`.
inline const char* scan_plain_run(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control_max = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // v <= 0x1F, unsigned, exactly when max(v, 0x1F) == 0x1F.
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, control_max), control_max);
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) return p + __builtin_ctz(mask);
        p += 16;
    }
#else
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        // Classic "has a zero byte" tests, exact when no byte has its high
        // bit set; a false hit only sends us to the byte loop below.
        const std::uint64_t q = w ^ (kOnes * '"');
        const std::uint64_t b = w ^ (kOnes * '\\');
        const std::uint64_t hit = ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w);
        if ((hit & kHighs) != 0) break;
        p += 8;
    }
#endif
    while (p < end && !ends_plain_run(static_cast<unsigned char>(*p))) ++p;
    return p;
}

}  // namespace pkgindex::manifest
