// The flat name list "ps4.flat": the names stored in this run, one per
// line, in the order they were stored.
//
// The driver appends to the list while the manifests are stored and writes
// it once, after the commit, so a run that fails earlier leaves an existing
// "ps4.flat" untouched.
#pragma once

#include <cstddef>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file_io.h"

namespace pkgindex {

// The list costs the run no more than one buffer of memory, however many
// names it holds: whenever the buffer is full its bytes go to a file with
// no name in the folder of "ps4.flat" (open_unnamed_temporary), opened when
// the buffer first fills, which disappears with the process even when it
// is killed. The write after the commit copies that file, then the
// buffer, into "ps4.flat" through the same open, truncation and writes as
// a list held whole in memory, so what a failure leaves is the same.
//
// Where no such file can be made or written (a file system without them,
// a full disk), the names that follow stay in memory instead, in a buffer
// grown by realloc, not as a std::string grows (a new block, a copy, then
// the old one freed): once large, glibc moves its pages with mremap, so the
// list never holds more than its own bytes plus the unused tail of its last
// page.
class FlatNameList {
public:
    static constexpr const char* kPath = "ps4.flat";

    // The bytes kept in memory before they go to the file.
    static constexpr std::size_t kBufferSize = 64 * 1024;

    // `spill_directory` is the folder the unnamed file is made in: that of
    // the "ps4.flat" the list is written to, so it takes room on the disk
    // the list is bound for.
    explicit FlatNameList(std::string spill_directory = ".") : spill_directory_(std::move(spill_directory)) {}
    ~FlatNameList() { release(); }
    FlatNameList(const FlatNameList&) = delete;
    FlatNameList& operator=(const FlatNameList&) = delete;

    // Appends the name and a line feed, as they stand: not escaped, sorted
    // or merged with an earlier equal name. Throws std::bad_alloc when the
    // memory runs out, as a std::string would.
    void append(std::string_view name) {
        if (name.size() >= capacity_ - size_) {
            append_past_buffer(name);
            return;
        }
        if (!name.empty()) std::memcpy(data_ + size_, name.data(), name.size());
        data_[size_ + name.size()] = '\n';
        size_ += name.size() + 1;
    }

    // True once names are being kept in memory past the buffer, because
    // the unnamed file could not be made or written: from then on the list
    // grows with every name.
    bool held_in_memory() const { return memory_only_; }

    // Releases the buffer's memory and the unnamed file.
    void release();

    // Creates or truncates the file and writes the whole list to it.
    // Fails with "Failed to create flat db" or "Failed to write flat db"
    // (also when the names kept in the unnamed file cannot be read back).
    // A symbolic link at `path` is refused, never written through.
    std::expected<void, Failure> write(const char* path = kPath) const;

    // Fails with "Failed to create flat db" when `path` is a symbolic link,
    // a FIFO, a socket or a device, which write would refuse or block on:
    // looked at before the transaction, so such a run commits nothing.
    static std::expected<void, Failure> check_target(const char* path = kPath);

    // The failure write() would meet creating `path`, found without
    // creating or changing anything: a folder there cannot be opened for
    // writing. Nothing when nothing stands in the way as far as can be seen.
    static std::expected<void, Failure> foresee_failure(const char* path = kPath);

private:
    // The slow path of append: the buffer made, moved to the file, or
    // grown.
    void append_past_buffer(std::string_view name);

    // Moves the buffer's bytes to the unnamed file; false, with the list
    // switched to memory, when that cannot be done.
    bool move_buffer_to_file();

    // Appends to the unnamed file; false, with the list switched to memory,
    // when that cannot be done.
    bool append_to_file(std::string_view bytes);

    // Makes room in memory for `more` bytes after the buffer's.
    void grow(std::size_t more);

    std::string spill_directory_;
    FileHandle spill_;          // the unnamed file, once opened
    std::size_t spilled_ = 0;   // the list's first bytes, in the file
    bool memory_only_ = false;  // the file is not written again

    char* data_ = nullptr;  // the list's bytes after the first `spilled_`
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace pkgindex
