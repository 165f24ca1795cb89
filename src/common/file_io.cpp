#include "common/file_io.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <unistd.h>

namespace pkgindex {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int FileHandle::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileHandle::reset() {
    if (fd_ >= 0) {
        ::close(fd_);  // nothing sensible to do about a failed close
        fd_ = -1;
    }
}

namespace {

std::expected<FileHandle, Error> open_retrying(int dir_fd, const char* path, int flags, mode_t mode) {
    for (;;) {
        int fd = ::openat(dir_fd, path, flags, mode);
        if (fd >= 0) return FileHandle(fd);
        if (errno != EINTR) return std::unexpected(os_error(errno));
    }
}

// The description of a write that transferred nothing.
Error write_zero_error() {
    return Error{"write zero: failed to write whole buffer"};
}

}  // namespace

std::expected<FileHandle, Error> open_read_only(const char* path) {
    return open_retrying(AT_FDCWD, path, O_RDONLY | O_CLOEXEC, 0);
}

std::expected<FileHandle, Error> open_read_only_at(int dir_fd, const char* path) {
    return open_retrying(dir_fd, path, O_RDONLY | O_CLOEXEC, 0);
}

std::expected<FileHandle, Error> open_directory_at(int dir_fd, const char* path) {
    return open_retrying(dir_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK, 0);
}

std::expected<FileHandle, Error> create_truncated(const char* path) {
    return open_retrying(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

std::expected<FileHandle, Error> open_for_append(const char* path) {
    return open_retrying(AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

std::expected<void, Error> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (n == 0) return std::unexpected(write_zero_error());
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace pkgindex
