// The hashes (check/name_hash.h) of texts a rule has already found good,
// so that it reads each one once: a repository names the same few
// licences and dependencies thousands of times. Eight bytes a slot, so
// that the table stays in the processor's cache while the walk's reads go
// through it. A text counts as held when its 64-bit hash is: two texts
// that share one (for a million texts, about one chance in 10^7 that any
// two do) are taken for each other. A fixed number of slots, each the
// last hash that led there, so the memory is bounded whatever the tree
// holds; a text pushed out is only read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pkgindex::check {

class SeenHashes {
public:
    // `slots`: a power of two. Nothing is taken until a hash is added.
    explicit SeenHashes(std::size_t slots) : mask_(slots - 1) {}

    bool contains(std::uint64_t hash) const { return !slots_.empty() && slots_[hash & mask_] == held(hash); }

    void add(std::uint64_t hash) {
        if (slots_.empty()) slots_.assign(mask_ + 1, 0);
        slots_[hash & mask_] = held(hash);
    }

private:
    // 0 marks an empty slot.
    static std::uint64_t held(std::uint64_t hash) { return hash == 0 ? 1 : hash; }

    std::size_t mask_;
    std::vector<std::uint64_t> slots_;
};

}  // namespace pkgindex::check
