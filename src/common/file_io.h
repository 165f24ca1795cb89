// Thin wrappers over the POSIX file calls the run needs, returning errors
// as values. Opening a file and writing a whole buffer repeat a call that a
// signal interrupted. There is no read here, because the readers differ:
// a manifest's read (manifest_walk.cpp) repeats an interrupted call, and
// the digest's (outputs/digest_file.cpp) does not.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

struct stat;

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

// A file to read that may be anything a tree can hold: the same, with
// O_NONBLOCK, so that opening a FIFO never waits for a writer.
std::expected<FileHandle, Error> open_read_only_nonblocking_at(int dir_fd, const char* path);

// open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW): a file the run wrote itself
// and reads back, never through a link put in its place.
std::expected<FileHandle, Error> open_read_only_no_follow(const char* path);

// A file to read that must be a regular file, with its status in `info`:
// open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK), so that a
// link is never followed and a FIFO never blocks the open; a link, a
// folder or a special file is refused ("is a symbolic link; ...", "is a
// folder, not a file", "is not a regular file: a FIFO").
std::expected<FileHandle, Error> open_regular_input(const char* path, struct stat& info);

// The whole of a small file to read, opened by open_regular_input (and
// refused as it refuses), or nullopt when it holds more than `max` bytes:
// refused by its size before it is read, or once it grows past `max` while
// it is read, so that no more than `max` + 1 bytes are ever held.
std::expected<std::optional<std::string>, Error> read_small_file(const char* path, std::size_t max);

// A folder below `dir_fd` (or the current folder for AT_FDCWD), never
// through a link: openat(dir_fd, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW
// | O_CLOEXEC), repeated while interrupted.
std::expected<FileHandle, Error> open_folder_no_follow_at(int dir_fd, const char* path);

// A new file below `dir_fd`: openat(dir_fd, path, O_WRONLY | O_CREAT |
// O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode), repeated while
// interrupted. Anything already at `path` (a file, a link, a FIFO) makes it
// fail with EEXIST; nothing is ever written through a link.
std::expected<FileHandle, Error> create_new_at(int dir_fd, const char* path, unsigned mode);

// A file to append to, never through a link and never blocking on a FIFO
// without a reader: open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC |
// O_NOFOLLOW | O_NONBLOCK, 0666), then back to blocking writes. A link at
// `path` is refused as refused_link_error says.
std::expected<FileHandle, Error> open_for_append_no_follow(const char* path);

// open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW |
// O_NONBLOCK, 0666), repeated while interrupted. An existing file keeps its
// owner and permissions. A symbolic link at `path` is refused, never written
// through (described as refused_link_error says), and a FIFO without a
// reader fails at once instead of blocking.
std::expected<FileHandle, Error> create_truncated(const char* path);

// open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666), repeated while
// interrupted: every write lands at the file's end, after what others
// wrote before.
std::expected<FileHandle, Error> open_for_append(const char* path);

// A file with no name in the folder `directory`: openat(AT_FDCWD,
// directory, O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600), repeated while
// interrupted. It can never be given a name (O_EXCL) and is gone with its
// last descriptor, also when the process is killed. Fails where the file
// system has no such files (EOPNOTSUPP, EISDIR on older kernels), as well
// as for the usual reasons.
std::expected<FileHandle, Error> open_unnamed_temporary(const char* directory);

// What a file type other than a regular file or a directory is called in a
// description: "a FIFO", "a socket", "a character device", "a block
// device", "a symbolic link"; "an unknown kind of file" otherwise.
std::string_view special_file_kind(unsigned mode);

// "<path> is a symbolic link; pkgindex does not write through links".
Error refused_link_error(std::string_view path);

// Why pkgindex refuses to write its output file `path`, or nothing when it
// may: a symbolic link, or a FIFO, socket or device, which could block the
// run or send the output elsewhere ("<path> is not a regular file: a
// FIFO"). A missing file, a regular file, a directory, and a path lstat(2)
// cannot examine are left to the step that opens it, so their outcome and
// diagnostic stay that step's.
std::optional<Error> refused_output(const char* path);

// Writes every byte of `bytes`: a partial write goes on with the rest, a
// write interrupted before it transferred anything is repeated, and a write
// that transfers 0 bytes is a failure. An empty buffer makes no write call.
std::expected<void, Error> write_all(int fd, std::string_view bytes);

// Puts `bytes` at `path` whole or not at all, so that a reader (a web
// server serving the folder) never sees half a file: they are written to a
// new temporary file beside it (".<name>.tmp-<pid>", created with O_EXCL
// and O_NOFOLLOW, mode 0666 less the umask), flushed, then renamed over
// `path`. A link or special file at `path` is refused first, as
// refused_output says; the temporary file is removed on every failure.
std::expected<void, Error> replace_file(const char* path, std::string_view bytes);

}  // namespace pkgindex
