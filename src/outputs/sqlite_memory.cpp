// Every block starts with an 8-byte header holding its usable size, which
// tells release and size_of everything they need: a size up to
// kLargestSmallBlock means a slab block of that class, a larger one a block
// of its own from malloc. Slab blocks are never given back to malloc before
// the pool itself goes; a released one waits on its class's free list.
#include "outputs/sqlite_memory.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace pkgindex {

namespace {

constexpr std::size_t kHeader = sizeof(std::size_t);
// The slab's link to the slab before it; 16 keeps the blocks 8-byte aligned.
constexpr std::size_t kSlabHeader = 16;
constexpr std::size_t kSizeLimit = std::numeric_limits<std::size_t>::max() - 64;

std::size_t& header_of(const void* block) {
    return *reinterpret_cast<std::size_t*>(static_cast<char*>(const_cast<void*>(block)) - kHeader);
}

void*& link_of(void* block) { return *static_cast<void**>(block); }

}  // namespace

SmallBlockPool::~SmallBlockPool() {
    while (slabs_ != nullptr) {
        void* next = link_of(slabs_);
        std::free(slabs_);
        slabs_ = next;
    }
}

std::size_t SmallBlockPool::round_up(std::size_t size) {
    if (size <= kLargestSmallBlock) return (std::max<std::size_t>(size, 1) + kGrain - 1) / kGrain * kGrain;
    return (std::min(size, kSizeLimit) + 7) / 8 * 8;
}

std::size_t SmallBlockPool::size_of(const void* block) { return header_of(block); }

void* SmallBlockPool::allocate(std::size_t size) {
    if (size > kSizeLimit) return nullptr;
    const std::size_t usable = round_up(size);
    if (usable > kLargestSmallBlock) {
        char* raw = static_cast<char*>(std::malloc(kHeader + usable));
        if (raw == nullptr) return nullptr;
        header_of(raw + kHeader) = usable;
        return raw + kHeader;
    }
    void*& head = free_[usable / kGrain];
    if (head != nullptr) {
        void* block = head;
        head = link_of(block);
        return block;
    }
    return carve(usable);
}

void* SmallBlockPool::carve(std::size_t usable) {
    const std::size_t need = kHeader + usable;
    if (unused_size_ < need) {
        // The rest of the old slab, under 4 KiB, stays unused.
        void* slab = std::malloc(kSlabSize);
        if (slab == nullptr) return nullptr;
        link_of(slab) = slabs_;
        slabs_ = slab;
        unused_ = static_cast<char*>(slab) + kSlabHeader;
        unused_size_ = kSlabSize - kSlabHeader;
    }
    char* block = unused_ + kHeader;
    header_of(block) = usable;
    unused_ += need;
    unused_size_ -= need;
    return block;
}

void SmallBlockPool::release(void* block) {
    const std::size_t usable = size_of(block);
    if (usable > kLargestSmallBlock) {
        std::free(static_cast<char*>(block) - kHeader);
        return;
    }
    void*& head = free_[usable / kGrain];
    link_of(block) = head;
    head = block;
}

void* SmallBlockPool::resize(void* block, std::size_t size) {
    if (size > kSizeLimit) return nullptr;
    const std::size_t old_usable = size_of(block);
    const std::size_t new_usable = round_up(size);
    if (new_usable == old_usable) return block;
    if (old_usable > kLargestSmallBlock && new_usable > kLargestSmallBlock) {
        char* raw = static_cast<char*>(std::realloc(static_cast<char*>(block) - kHeader, kHeader + new_usable));
        if (raw == nullptr) return nullptr;
        header_of(raw + kHeader) = new_usable;
        return raw + kHeader;
    }
    void* moved = allocate(size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, std::min(old_usable, new_usable));
    release(block);
    return moved;
}

namespace {

SmallBlockPool* g_sqlite_pool = nullptr;

// SQLite's side of the pool. It asks in ints, never for 0 bytes or more
// than about 2 GiB, so the casts lose nothing.
void* pool_malloc(int size) { return g_sqlite_pool->allocate(static_cast<std::size_t>(size)); }
void pool_free(void* block) { g_sqlite_pool->release(block); }
void* pool_realloc(void* block, int size) { return g_sqlite_pool->resize(block, static_cast<std::size_t>(size)); }
int pool_size(void* block) { return static_cast<int>(SmallBlockPool::size_of(block)); }
int pool_roundup(int size) { return static_cast<int>(SmallBlockPool::round_up(static_cast<std::size_t>(size))); }
int pool_init(void*) { return SQLITE_OK; }
void pool_shutdown(void*) {}

}  // namespace

bool use_pooled_sqlite_memory() {
    if (g_sqlite_pool == nullptr) g_sqlite_pool = new (std::nothrow) SmallBlockPool;
    if (g_sqlite_pool == nullptr) return false;
    static const sqlite3_mem_methods methods = {
        pool_malloc, pool_free, pool_realloc, pool_size, pool_roundup, pool_init, pool_shutdown, nullptr,
    };
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
}

}  // namespace pkgindex
