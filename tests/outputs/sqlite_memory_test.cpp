// The pool behind SQLite's allocations. The whole run goes through it in the
// end-to-end tests; here it is held to the allocator contract SQLite relies
// on: sizes as promised, alignment, contents kept across resize, and no two
// live blocks sharing a byte.
#include "outputs/sqlite_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace pkgindex {
namespace {

void fill(void* block, std::size_t size, unsigned char seed) {
    auto* bytes = static_cast<unsigned char*>(block);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
}

bool holds(const void* block, std::size_t size, unsigned char seed) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != static_cast<unsigned char>(seed + i * 7)) return false;
    }
    return true;
}

TEST(SmallBlockPool, HandsOutTheRoundedSizeEightByteAligned) {
    struct Case {
        std::size_t asked;
        std::size_t usable;
    };
    const Case cases[] = {
        {1, 16},      {16, 16},     {17, 32},     {100, 112},     {4095, 4096},
        {4096, 4096}, {4097, 4104}, {5000, 5000}, {70001, 70008},
    };
    SmallBlockPool pool;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(SmallBlockPool::round_up(c.asked), c.usable);
        void* block = pool.allocate(c.asked);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0u);
        EXPECT_EQ(SmallBlockPool::size_of(block), c.usable);
        fill(block, c.usable, 1);  // every promised byte is writable
        pool.release(block);
    }
}

TEST(SmallBlockPool, AReleasedBlockServesTheNextRequestOfItsClassOnly) {
    SmallBlockPool pool;
    void* first = pool.allocate(40);
    pool.release(first);
    void* other_class = pool.allocate(64);
    EXPECT_NE(other_class, first);
    void* same_class = pool.allocate(33);  // 33 and 40 both round to 48
    EXPECT_EQ(same_class, first);
    pool.release(other_class);
    pool.release(same_class);
}

TEST(SmallBlockPool, ResizeKeepsTheContents) {
    struct Case {
        std::size_t from;
        std::size_t to;
        bool in_place;
    };
    const Case cases[] = {
        {20, 30, true},        // same class
        {20, 40, false},       // a larger class
        {200, 24, false},      // a smaller class
        {4090, 4096, true},    // the largest class
        {100, 5000, false},    // small to large
        {5000, 9000, false},   // large to large, through realloc
        {9000, 5000, false},
        {9000, 100, false},    // large to small
        {5001, 5004, true},    // large, same rounded size
    };
    SmallBlockPool pool;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
        void* block = pool.allocate(c.from);
        ASSERT_NE(block, nullptr);
        fill(block, c.from, 5);
        void* resized = pool.resize(block, c.to);
        ASSERT_NE(resized, nullptr);
        if (c.in_place) {
            EXPECT_EQ(resized, block);
        }
        EXPECT_EQ(SmallBlockPool::size_of(resized), SmallBlockPool::round_up(c.to));
        EXPECT_TRUE(holds(resized, std::min(c.from, c.to), 5));
        pool.release(resized);
    }
}

TEST(SmallBlockPool, LiveBlocksNeverOverlapUnderAMixedLoad) {
    struct Live {
        void* block;
        std::size_t size;
        unsigned char seed;
    };
    SmallBlockPool pool;
    std::vector<Live> live;
    std::mt19937_64 rng(7);
    auto random_size = [&] {
        // Mostly small, as SQLite's are, with the odd page-sized block.
        return rng() % 10 == 0 ? 4000 + rng() % 12000 : 1 + rng() % 600;
    };
    for (int step = 0; step < 40000; ++step) {
        const auto op = rng() % 3;
        if (op == 0 || live.empty()) {
            const std::size_t size = random_size();
            const auto seed = static_cast<unsigned char>(step);
            void* block = pool.allocate(size);
            ASSERT_NE(block, nullptr);
            fill(block, size, seed);
            live.push_back({block, size, seed});
        } else {
            const std::size_t at = rng() % live.size();
            Live& l = live[at];
            ASSERT_TRUE(holds(l.block, l.size, l.seed)) << "step " << step;
            if (op == 1) {
                pool.release(l.block);
                l = live.back();
                live.pop_back();
            } else {
                const std::size_t size = random_size();
                void* resized = pool.resize(l.block, size);
                ASSERT_NE(resized, nullptr);
                ASSERT_TRUE(holds(resized, std::min(l.size, size), l.seed)) << "step " << step;
                fill(resized, size, l.seed);
                l.block = resized;
                l.size = size;
            }
        }
    }
    for (const Live& l : live) {
        EXPECT_TRUE(holds(l.block, l.size, l.seed));
        pool.release(l.block);
    }
}

}  // namespace
}  // namespace pkgindex
