// Thin wrappers over the POSIX file calls the run needs, returning errors
// as values. Opening a file and writing a whole buffer repeat a call that a
// signal interrupted. There is no read here, because the readers differ:
// a manifest's read (manifest_walk.cpp) repeats an interrupted call, and
// the digest's (outputs/digest_file.cpp) does not.
#pragma once

#include <expected>
#include <string_view>

#include "common/error.h"

namespace pkgindex {

// An owned file descriptor, closed on destruction; a failure to close is
// ignored.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { reset(); }

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    int release();
    void reset();

private:
    int fd_ = -1;
};

// open(path, O_RDONLY | O_CLOEXEC), repeated while interrupted by a signal.
std::expected<FileHandle, Error> open_read_only(const char* path);

// The same, with `path` relative to the directory handle `dir_fd` (or to
// the current directory for AT_FDCWD).
std::expected<FileHandle, Error> open_read_only_at(int dir_fd, const char* path);

// A directory to list: openat(dir_fd, path, O_RDONLY | O_DIRECTORY |
// O_CLOEXEC | O_NONBLOCK), the flags opendir(3) opens one with, repeated
// while interrupted.
std::expected<FileHandle, Error> open_directory_at(int dir_fd, const char* path);

// open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), repeated while
// interrupted. An existing file keeps its owner and permissions.
std::expected<FileHandle, Error> create_truncated(const char* path);

// open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666), repeated while
// interrupted: every write lands at the file's end, after what others
// wrote before.
std::expected<FileHandle, Error> open_for_append(const char* path);

// Writes every byte of `bytes`: a partial write goes on with the rest, a
// write interrupted before it transferred anything is repeated, and a write
// that transfers 0 bytes is a failure. An empty buffer makes no write call.
std::expected<void, Error> write_all(int fd, std::string_view bytes);

}  // namespace pkgindex
