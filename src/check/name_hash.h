// The hash of a package or dependency name for the checker's own tables
// (the name table, the settings' provided names, the provides entries,
// the look-alike rule's shown forms): eight bytes at a time, since the
// dependency rules hash millions of short names. The
// tables are the repository's own, so nothing is gained by a keyed hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pkgindex::check {

inline std::uint64_t name_hash(std::string_view name) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
    const auto mix = [](std::uint64_t hash, std::uint64_t word) {
        hash = (hash ^ word) * kMultiplier;
        return hash ^ (hash >> 29);
    };
    const auto load = [](const char* at, auto word) {
        std::memcpy(&word, at, sizeof word);
        return std::uint64_t{word};
    };
    const char* bytes = name.data();
    const std::size_t size = name.size();
    std::uint64_t hash = (size + 1) * kMultiplier;
    if (size >= 8) {
        std::size_t at = 0;
        for (; at + 8 < size; at += 8) hash = mix(hash, load(bytes + at, std::uint64_t{}));
        // The last eight bytes, overlapping the word before when the size
        // is not a multiple of eight: the size is in the hash already.
        hash = mix(hash, load(bytes + size - 8, std::uint64_t{}));
    } else if (size >= 4) {
        hash = mix(hash, load(bytes, std::uint32_t{}) | (load(bytes + size - 4, std::uint32_t{}) << 32));
    } else if (size > 0) {
        const auto byte = [&](std::size_t at) { return std::uint64_t{static_cast<unsigned char>(bytes[at])}; };
        hash = mix(hash, byte(0) | (byte(size / 2) << 8) | (byte(size - 1) << 16));
    }
    hash ^= hash >> 32;
    hash *= kMultiplier;
    return hash ^ (hash >> 31);
}

}  // namespace pkgindex::check
