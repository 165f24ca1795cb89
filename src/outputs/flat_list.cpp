#include "outputs/flat_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace pkgindex {

namespace {

constexpr std::string_view kCreateFailed = "Failed to create flat db";
constexpr std::string_view kWriteFailed = "Failed to write flat db";

// The piece of the unnamed file read back and written at a time.
constexpr std::size_t kCopyChunk = 64 * 1024;

// Reads bytes [offset, offset + size) of `fd` into `into`, whole.
std::expected<void, Error> read_back(int fd, char* into, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, into, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        // The file is this process's alone and never shortened: nothing
        // but a fault of the system ends it early.
        if (n == 0) return std::unexpected(Error{"the names kept in a temporary file ended early"});
        into += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return {};
}

}  // namespace

void FlatNameList::append_past_buffer(std::string_view name) {
    if (name.size() >= SIZE_MAX - size_) throw std::bad_alloc();
    if (!memory_only_) {
        if (data_ == nullptr) {
            data_ = static_cast<char*>(std::malloc(kBufferSize));
            if (data_ == nullptr) throw std::bad_alloc();
            capacity_ = kBufferSize;
        } else if (move_buffer_to_file() && name.size() >= capacity_) {
            // A name longer than the whole buffer goes to the file as it
            // stands, its line feed into the buffer.
            if (append_to_file(name)) {
                data_[0] = '\n';
                size_ = 1;
                return;
            }
        }
    }
    if (name.size() >= capacity_ - size_) grow(name.size() + 1);
    if (!name.empty()) std::memcpy(data_ + size_, name.data(), name.size());
    data_[size_ + name.size()] = '\n';
    size_ += name.size() + 1;
}

bool FlatNameList::move_buffer_to_file() {
    if (!spill_.is_open()) {
        auto file = open_unnamed_temporary(spill_directory_.c_str());
        if (!file) {
            memory_only_ = true;
            return false;
        }
        spill_ = std::move(*file);
    }
    if (!append_to_file({data_, size_})) return false;
    size_ = 0;
    return true;
}

bool FlatNameList::append_to_file(std::string_view bytes) {
    // A write that fails part way may leave bytes past `spilled_` in the
    // file; they are never read, since nothing is written to it again.
    if (!write_all(spill_.get(), bytes)) {
        memory_only_ = true;
        return false;
    }
    spilled_ += bytes.size();
    return true;
}

void FlatNameList::grow(std::size_t more) {
    if (more > SIZE_MAX - size_) throw std::bad_alloc();
    const std::size_t needed = size_ + more;
    std::size_t capacity = capacity_ == 0 ? kBufferSize : capacity_;
    while (capacity < needed) capacity = capacity > SIZE_MAX / 2 ? needed : capacity * 2;
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
}

void FlatNameList::release() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    spill_.reset();
    spilled_ = 0;
}

std::expected<void, Failure> FlatNameList::write(const char* path) const {
    auto file = create_truncated(path);
    if (!file) return std::unexpected(Failure{kCreateFailed, std::move(file.error())});
    if (spilled_ > 0) {
        const auto chunk = std::make_unique_for_overwrite<char[]>(kCopyChunk);
        for (std::size_t offset = 0; offset < spilled_;) {
            const std::size_t n = std::min(kCopyChunk, spilled_ - offset);
            if (auto read = read_back(spill_.get(), chunk.get(), n, static_cast<off_t>(offset)); !read) {
                return std::unexpected(Failure{kWriteFailed, std::move(read.error())});
            }
            if (auto written = write_all(file->get(), {chunk.get(), n}); !written) {
                return std::unexpected(Failure{kWriteFailed, std::move(written.error())});
            }
            offset += n;
        }
    }
    if (auto written = write_all(file->get(), {data_, size_}); !written) {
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
