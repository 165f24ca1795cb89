/*
 * Holds the list in one heap block that grow enlarges when append finds no room, and that write
 * copies out whole without changing it. The two static checks look only at the path, so they need
 * no list.
 */
#include "outputs/flat_list.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "common/file_io.h"

namespace pkgindex {

namespace {

constexpr std::string_view kCreateFailed = "Failed to create flat db";
constexpr std::string_view kWriteFailed = "Failed to write flat db";

constexpr std::size_t kFirstCapacity = 4096;

}  // namespace

void FlatNameList::grow(std::size_t more) {
    if (more > SIZE_MAX - size_) throw std::bad_alloc();
    const std::size_t needed = size_ + more;
    // Doubling keeps reallocations few: a first name of 5000 bytes needs 5001, so 4096 becomes
    // 8192. Near SIZE_MAX the exact need is taken, since doubling would wrap.
    std::size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_;
    while (capacity < needed) capacity = capacity > SIZE_MAX / 2 ? needed : capacity * 2;
    // A failed realloc leaves the old block valid, so data_ is replaced only after the check.
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
}

void FlatNameList::release() {
    std::free(data_);
    data_ = nullptr;
    // With both sizes zero, a later append starts a new block.
    size_ = 0;
    capacity_ = 0;
}

std::expected<void, Failure> FlatNameList::write(const char* path) const {
    auto file = create_truncated(path);
    if (!file) return std::unexpected(Failure{kCreateFailed, std::move(file.error())});
    if (auto written = write_all(file->get(), text()); !written) {
        return std::unexpected(Failure{kWriteFailed, std::move(written.error())});
    }
    return {};  // the file is closed here; a failure to close is ignored
}

std::expected<void, Failure> FlatNameList::check_target(const char* path) {
    if (auto refused = refused_output(path)) return std::unexpected(Failure{kCreateFailed, std::move(*refused)});
    return {};
}

std::expected<void, Failure> FlatNameList::foresee_failure(const char* path) {
    struct stat info{};
    // lstat does not follow links, so a link to a folder passes here.
    if (::lstat(path, &info) == 0 && S_ISDIR(info.st_mode)) {
        return std::unexpected(Failure{kCreateFailed, os_error(EISDIR)});
    }
    return {};
}

}  // namespace pkgindex
