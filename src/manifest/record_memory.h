// RecordMemory: where one manifest's record at a time keeps its texts.
//
// A record holds some forty texts and lists; from the heap each would be an
// allocation and a free per package. Here they come from an arena over a
// block of its own, and release() gives back all of them at once. A typical
// record, with the joined lists of its row, takes about 5 KiB; a larger one
// borrows from the heap until the next release().
#pragma once

#include <array>
#include <cstddef>
#include <memory_resource>

namespace pkgindex {

class RecordMemory {
public:
    RecordMemory() = default;
    RecordMemory(const RecordMemory&) = delete;
    RecordMemory& operator=(const RecordMemory&) = delete;

    // For parse_manifest. Valid until release().
    std::pmr::memory_resource* resource() { return &arena_; }

    // Every text taken since the last release is gone: call it only once
    // the record made from it has been destroyed.
    void release() { arena_.release(); }

private:
    static constexpr std::size_t kBlockBytes = 16 * 1024;

    std::array<std::byte, kBlockBytes> block_;
    std::pmr::monotonic_buffer_resource arena_{block_.data(), block_.size()};
};

}  // namespace pkgindex
