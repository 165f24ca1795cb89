// The hashes (check/name_hash.h) of texts a rule has already found good,
// so that it reads each one once: a repository names the same few
// licences and dependencies thousands of times. Eight bytes a slot, so
// that the table stays in the processor's cache while the walk's reads go
// through it. A text counts as held when its 64-bit hash is: two texts
// that share one (for a million texts, about one chance in 10^7 that any
// two do) are taken for each other. A fixed number of slots, in sets of
// two side by side, each set the last two hashes that led there: the
// memory is bounded whatever the tree holds, a text pushed out is only
// read again, and a few thousand names in 8,192 slots are nearly all
// held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pkgindex::check {

class SeenHashes {
public:
    // `slots`: a power of two, at least 2. Nothing is taken until a hash
    // is added.
    explicit SeenHashes(std::size_t slots) : set_mask_(slots / 2 - 1) {}

    bool contains(std::uint64_t hash) const {
        if (slots_.empty()) return false;
        const std::uint64_t* set = set_of(hash);
        // Both slots compared, then one branch: which of the two holds a
        // hash cannot be foreseen, whether one does mostly can.
        return (static_cast<int>(set[0] == held(hash)) | static_cast<int>(set[1] == held(hash))) != 0;
    }

    // The newest of its set; the older of the two goes.
    void add(std::uint64_t hash) {
        if (slots_.empty()) slots_.assign((set_mask_ + 1) * 2, 0);
        std::uint64_t* set = slots_.data() + (hash & set_mask_) * 2;
        if (set[0] == held(hash)) return;
        set[1] = set[0];
        set[0] = held(hash);
    }

private:
    // 0 marks an empty slot.
    static std::uint64_t held(std::uint64_t hash) { return hash == 0 ? 1 : hash; }
    const std::uint64_t* set_of(std::uint64_t hash) const { return slots_.data() + (hash & set_mask_) * 2; }

    std::size_t set_mask_;
    std::vector<std::uint64_t> slots_;
};

}  // namespace pkgindex::check
