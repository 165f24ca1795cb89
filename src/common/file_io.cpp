/*
 * Opens, reads and writes files through POSIX calls, handing failures back as Error values. The
 * openers share one retry loop and differ in their flags: whether a link is followed, whether a
 * FIFO may block, whether the file must be new. What they open is owned by a FileHandle, which
 * closes it unless release gives it away. read_small_file builds on the regular-file opener;
 * replace_file joins the link check, the retry loop and write_all, and ends in a rename.
 */
#include "common/file_io.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace pkgindex {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Without this test a self-move would close the descriptor in reset and leave the handle
    // empty.
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

// Gives the descriptor up without closing it: the handle holds -1 afterwards, its destructor does
// nothing, and closing becomes the caller's task.
int FileHandle::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// Storing -1 after the close makes a second reset harmless; otherwise it could close a number the
// system has since given to another file.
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

std::expected<FileHandle, Error> open_read_only_nonblocking_at(int dir_fd, const char* path) {
    return open_retrying(dir_fd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
}

std::expected<FileHandle, Error> open_read_only_no_follow(const char* path) {
    return open_retrying(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
}

std::expected<FileHandle, Error> open_regular_input(const char* path, struct stat& info) {
    auto file = open_retrying(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
    if (!file) {
        struct stat link {};
        // An Error holds text, not a number, so ELOOP is recognised by its description. ELOOP can
        // also come from links among the folders of the path, so lstat confirms that the last name
        // itself is a link before the message says so.
        if (file.error().description == os_error(ELOOP).description && ::lstat(path, &link) == 0 &&
            S_ISLNK(link.st_mode)) {
            return std::unexpected(Error{"is a symbolic link; pkgindex does not read through links"});
        }
        return file;
    }
    // Asked of the open descriptor rather than the path, so the status belongs to the very file
    // that will be read, even if the path is replaced in between.
    if (::fstat(file->get(), &info) != 0) return std::unexpected(os_error(errno));
    if (S_ISDIR(info.st_mode)) return std::unexpected(Error{"is a folder, not a file"});
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(Error{"is not a regular file: " + std::string(special_file_kind(info.st_mode))});
    }
    return file;
}

std::expected<std::optional<std::string>, Error> read_small_file(const char* path, std::size_t max) {
    struct stat info {};
    auto file = open_regular_input(path, info);
    if (!file) return std::unexpected(std::move(file.error()));
    // A file over the bound ends here, before a buffer is made. The sign is tested first because
    // the cast would turn a negative size into a huge one.
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > max) return std::nullopt;
    // One byte more than the bound, to see a file that grew meanwhile.
    std::string text(max + 1, '\0');
    std::size_t have = 0;
    while (have < text.size()) {
        const ssize_t n = ::read(file->get(), text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error(errno));
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    // With `max` 4096 the buffer has 4097 bytes: a file of exactly 4096 stops at end of file with
    // `have` 4096 and passes, while one that grew to 5000 fills all 4097 and is refused.
    if (have > max) return std::nullopt;
    text.resize(have);
    return text;
}

std::expected<FileHandle, Error> open_folder_no_follow_at(int dir_fd, const char* path) {
    return open_retrying(dir_fd, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
}

std::expected<FileHandle, Error> create_new_at(int dir_fd, const char* path, unsigned mode) {
    return open_retrying(dir_fd, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                         static_cast<mode_t>(mode));
}

std::expected<FileHandle, Error> open_for_append_no_follow(const char* path) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    auto file = open_retrying(AT_FDCWD, path, kFlags, 0666);
    if (!file) {
        struct stat st {};
        if (file.error().description == os_error(ELOOP).description && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
            return std::unexpected(refused_link_error(path));
        }
        return file;
    }
    // Opened without waiting; the writes wait as any other's would.
    const int flags = ::fcntl(file->get(), F_GETFL);
    // F_SETFL replaces the status flags as a set, so the current ones are fetched first and only
    // O_NONBLOCK is cleared; passing 0 would also drop O_APPEND.
    if (flags < 0 || ::fcntl(file->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(os_error(errno));
    return file;
}

std::expected<FileHandle, Error> create_truncated(const char* path) {
    // O_TRUNC empties an existing file at the open itself, before a byte is written. Where readers
    // must keep the old content until the new is whole, replace_file is the call to use.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    auto file = open_retrying(AT_FDCWD, path, kFlags, 0666);
    if (!file && file.error().description == os_error(ELOOP).description) {
        // O_NOFOLLOW's refusal: say what it is rather than "too many links".
        struct stat st {};
        if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) return std::unexpected(refused_link_error(path));
    }
    return file;
}

std::expected<FileHandle, Error> open_unnamed_temporary(const char* directory) {
    return open_retrying(AT_FDCWD, directory, O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600);
}

std::string_view special_file_kind(unsigned mode) {
    // The mask strips the permission bits: mode 010644 becomes 010000, which is S_IFIFO.
    switch (mode & S_IFMT) {
        case S_IFIFO: return "a FIFO";
        case S_IFSOCK: return "a socket";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFLNK: return "a symbolic link";
        default: return "an unknown kind of file";
    }
}

Error refused_link_error(std::string_view path) {
    return Error{std::string(path) + " is a symbolic link; pkgindex does not write through links"};
}

std::optional<Error> refused_output(const char* path) {
    struct stat st {};
    if (::lstat(path, &st) != 0) return std::nullopt;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return refused_link_error(path);
    return Error{std::string(path) + " is not a regular file: " + std::string(special_file_kind(st.st_mode))};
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
        // A write of 0 bytes would leave the view as long as it was, so going on could loop
        // without end.
        if (n == 0) return std::unexpected(write_zero_error());
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, Error> replace_file(const char* path, std::string_view bytes) {
    if (auto refused = refused_output(path)) return std::unexpected(std::move(*refused));
    const std::string_view whole(path);
    const std::size_t slash = whole.rfind('/');
    // The temporary file goes in the folder of `path`, since rename works only within one file
    // system. With process 42, "out/ps4.db" gives "out/.ps4.db.tmp-42"; a path without a slash
    // gives a name in the current folder.
    const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
    std::string temporary(whole.substr(0, name_at));
    temporary += '.';
    temporary += whole.substr(name_at);
    temporary += ".tmp-" + std::to_string(::getpid());

    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    auto file = open_retrying(AT_FDCWD, temporary.c_str(), kFlags, 0666);
    // No unlink here: when O_EXCL finds the name taken, the file there was not made by this call
    // and is left alone.
    if (!file) return std::unexpected(std::move(file.error()));
    // Takes the error number by value, so it is fixed before the close and the unlink can change
    // errno.
    auto failed = [&](int errnum) {
        file->reset();
        ::unlink(temporary.c_str());
        return std::unexpected(os_error(errnum));
    };
    if (auto written = write_all(file->get(), bytes); !written) {
        file->reset();
        ::unlink(temporary.c_str());
        return std::unexpected(std::move(written.error()));
    }
    // The content is flushed before the rename; in the other order a crash could leave `path`
    // naming a file whose bytes never reached the disk.
    if (::fsync(file->get()) != 0) return failed(errno);
    // Closed by hand because a close can still report a failed write, which reset would ignore.
    // Releasing first leaves the handle empty, so `failed` cannot close the same number twice.
    if (::close(file->release()) != 0) return failed(errno);
    if (::rename(temporary.c_str(), path) != 0) return failed(errno);
    return {};
}

}  // namespace pkgindex
