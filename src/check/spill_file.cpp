/*
 * Opens the unnamed temporary file and moves whole byte ranges to and from it at given offsets.
 * Each call names its offset, so the descriptor's own file position is neither used nor moved.
 */
#include "check/spill_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace pkgindex::check {

std::expected<FileHandle, Error> spill_file() {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = "/tmp";
    return open_unnamed_temporary(dir);
}

std::expected<void, Error> write_at(int fd, std::uint64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error(errno));
        // No errno comes with a count of 0; without an error here the loop would never end.
        if (n == 0) return std::unexpected(os_error(EIO));
        // A short write goes on where it stopped: 4 of 10 bytes written at 100 leave 6 for 104.
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

std::expected<void, Error> read_at(int fd, std::uint64_t offset, char* buffer, std::size_t size,
                                   const Error& damaged) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error(errno));
        // 0 is the end of the file, reached with bytes still owed.
        if (n == 0) return std::unexpected(damaged);
        buffer += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

}  // namespace pkgindex::check
