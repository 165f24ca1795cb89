// The flat name list "ps4.flat": the names stored in this run, one per
// line, in the order they were stored.
//
// The driver fills the buffer while the manifests are stored and writes it
// once, after the commit, so a run that fails earlier leaves an existing
// "ps4.flat" untouched.
#pragma once

#include <cstddef>
#include <cstring>
#include <expected>
#include <string_view>

#include "common/error.h"

namespace pkgindex {

// The buffer grows by realloc, not as a std::string does (a new block, a
// copy, then the old one freed): once large, glibc moves its pages with
// mremap instead of copying them, so the list never holds more than its own
// bytes plus the unused tail of its last page, where a copy would briefly
// hold twice what it had (16 MiB for a million names).
class FlatNameList {
public:
    static constexpr const char* kPath = "ps4.flat";

    FlatNameList() = default;
    ~FlatNameList() { release(); }
    FlatNameList(const FlatNameList&) = delete;
    FlatNameList& operator=(const FlatNameList&) = delete;

    // Appends the name and a line feed, as they stand: not escaped, sorted
    // or merged with an earlier equal name. Throws std::bad_alloc when the
    // memory runs out, as a std::string would.
    void append(std::string_view name) {
        if (name.size() >= capacity_ - size_) grow(name.size() + 1);
        if (!name.empty()) std::memcpy(data_ + size_, name.data(), name.size());
        data_[size_ + name.size()] = '\n';
        size_ += name.size() + 1;
    }

    std::string_view text() const { return {data_, size_}; }

    // Releases the buffer's memory.
    void release();

    // Creates or truncates the file and writes the whole buffer to it.
    // Fails with "Failed to create flat db" or "Failed to write flat db".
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
    // Makes room for `more` bytes after the list's.
    void grow(std::size_t more);

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace pkgindex
