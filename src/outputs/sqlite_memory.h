// SQLite's small allocations, served from free lists by size class.
//
// Debian's SQLite is built without its own small-block (lookaside)
// allocator, so compiling one INSERT makes well over a hundred calls to
// malloc and free, nearly all for a few dozen bytes that live only until
// the statement is finalized. A free list per 16-byte size class turns each
// of those into a handful of instructions, and hands the next statement the
// same few pages again.
//
// The pool is not thread-safe: the run is a single thread, and nothing else
// in the process uses SQLite.
#pragma once

#include <cstddef>

namespace pkgindex {

class SmallBlockPool {
public:
    // Blocks up to this size come from the pool's slabs; larger ones (the
    // page cache's pages, for one) go straight to malloc.
    static constexpr std::size_t kLargestSmallBlock = 4096;

    SmallBlockPool() = default;
    ~SmallBlockPool();  // gives every slab back, with the blocks in it
    SmallBlockPool(const SmallBlockPool&) = delete;
    SmallBlockPool& operator=(const SmallBlockPool&) = delete;

    // A block of at least `size` bytes, 8-byte aligned, or nullptr when
    // memory is exhausted.
    void* allocate(std::size_t size);
    // Takes back a block from allocate or resize of this pool.
    void release(void* block);
    // Like realloc: the contents up to the smaller size are kept; nullptr
    // means out of memory and leaves `block` as it was.
    void* resize(void* block, std::size_t size);

    // The usable size of a block: round_up of the size it was asked for.
    static std::size_t size_of(const void* block);
    // What allocate(size) really hands out.
    static std::size_t round_up(std::size_t size);

private:
    static constexpr std::size_t kGrain = 16;
    static constexpr std::size_t kClasses = kLargestSmallBlock / kGrain + 1;
    static constexpr std::size_t kSlabSize = 64 * 1024;

    void* carve(std::size_t usable);

    void* free_[kClasses] = {};  // per class: the last released block, each linking the one before
    void* slabs_ = nullptr;      // every slab, each linking the one before
    char* unused_ = nullptr;     // the newest slab's part not yet carved
    std::size_t unused_size_ = 0;
};

// Makes SQLite allocate through one process-wide pool, which is never
// destroyed (SQLite keeps some blocks until the process exits). Takes effect
// only before SQLite starts; afterwards it returns false and changes nothing.
bool use_pooled_sqlite_memory();

}  // namespace pkgindex
