// Manifest selection on top of the raw directory walk: hidden entries are
// dropped (a hidden directory's listing abandoned with it), walk errors are
// swallowed, every other name must be UTF-8, and entries named like a
// manifest are read whole. Nothing here decides what a failure does to the
// run; it is handed back to the caller as a WalkFailure.
#include "discovery/manifest_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/file_io.h"
#include "common/utf8.h"

namespace pkgindex {

namespace {

constexpr std::string_view kManifestSuffix = ".SRCINFO";

// The buffer of a manifest's first read. Manifests are small, so one read
// takes a typical one whole and the next reports the end.
constexpr std::size_t kFirstReadSize = 16 * 1024;

// The description of a manifest past kMaxManifestSize, by its size or as
// it grew while read.
Error too_large() {
    return invalid_data("the file is larger than " + std::to_string(kMaxManifestSize >> 20) + " MiB (" +
                        std::to_string(kMaxManifestSize) + " bytes), the most a manifest may hold");
}

// Reads `fd` to its end into `text`, which it replaces; `size` is the
// file's size when it was opened, which a file that grows outdoes. Room
// for the whole file and one buffer more is taken at once, so that a file
// that keeps its size is read without copying; past that the buffer grows
// by doubling, never beyond the limit and one buffer. Returns 0, the errno
// of the read that failed, or kPastLimit once the text is past the limit.
constexpr int kPastLimit = -1;

int read_to_end(int fd, std::uint64_t size, std::string& text) {
    constexpr std::size_t kMostHeld = kMaxManifestSize + kFirstReadSize;
    std::size_t capacity = size < kFirstReadSize ? kFirstReadSize : static_cast<std::size_t>(size) + kFirstReadSize;
    bool at_end = false;
    int read_errno = 0;
    while (!at_end && read_errno == 0) {
        const std::size_t have = text.size();
        text.resize_and_overwrite(capacity, [&](char* buffer, std::size_t room) {
            std::size_t len = have;
            while (len < room) {
                const ssize_t n = ::read(fd, buffer + len, room - len);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    read_errno = errno;
                    break;
                }
                if (n == 0) {
                    at_end = true;
                    break;
                }
                len += static_cast<std::size_t>(n);
            }
            return len;
        });
        if (text.size() > kMaxManifestSize) return kPastLimit;
        capacity = std::min(capacity * 2, kMostHeld);  // the buffer is full: keep going in bigger steps
    }
    return read_errno;
}

// The description of a file that cannot be opened: a socket refuses every
// open (ENXIO), so it is named as the other kinds that are not read are;
// any other failure keeps the open's own description.
Error unopened_kind(OpenTarget at, Error error) {
    struct stat st {};
    if (error.description == os_error(ENXIO).description && ::fstatat(at.dir_fd, at.name, &st, 0) == 0 &&
        S_ISSOCK(st.st_mode)) {
        return invalid_data("not a regular file: " + std::string(special_file_kind(st.st_mode)));
    }
    return error;
}

// Reads the file that `at` names whole into `text`, replacing what it held
// and following a final symbolic link; it must be a regular file and its
// contents valid UTF-8. The file is closed before this returns.
std::expected<void, WalkFailure> read_manifest_text(OpenTarget at, std::string& text) {
    text.clear();
    // Opened non-blocking, so that a FIFO cannot hold the open up; then
    // only a regular file is read, as a FIFO or a device may never end. A
    // directory is left to the read, which refuses it with EISDIR.
    auto file = open_read_only_nonblocking_at(at.dir_fd, at.name);
    if (!file) {
        return std::unexpected(
            WalkFailure{{}, unopened_kind(at, std::move(file.error())), WalkFailure::Kind::kUnreadable});
    }
    struct stat st {};
    if (::fstat(file->get(), &st) != 0) {
        return std::unexpected(WalkFailure{{}, os_error(errno), WalkFailure::Kind::kUnreadable});
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return std::unexpected(WalkFailure{
            {}, invalid_data("not a regular file: " + std::string(special_file_kind(st.st_mode))),
            WalkFailure::Kind::kUnreadable});
    }
    // Refused by its size before a byte is read, however large it claims
    // to be.
    const auto size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (size > kMaxManifestSize) return std::unexpected(WalkFailure{{}, too_large(), WalkFailure::Kind::kUnreadable});

    int read_errno = 0;
    // Even below the limit, memory may run short: a buffer that cannot
    // grow is this manifest's failure, not the end of the process.
    try {
        read_errno = read_to_end(file->get(), size, text);
    } catch (const std::bad_alloc&) {
        read_errno = ENOMEM;
    } catch (const std::length_error&) {
        read_errno = ENOMEM;
    }
    if (read_errno != 0) {
        std::string().swap(text);  // the memory back, for the caller's report
        return std::unexpected(WalkFailure{{}, read_errno == kPastLimit ? too_large() : os_error(read_errno),
                                           WalkFailure::Kind::kUnreadable});
    }
    if (!is_valid_utf8(text)) {
        return std::unexpected(WalkFailure{{}, invalid_data("the file's contents are not valid UTF-8"),
                                           WalkFailure::Kind::kContentsNotUtf8});
    }
    return {};
}

}  // namespace

bool is_hidden(const WalkEntry& entry) {
    return !entry.name.empty() && entry.name.front() == '.' && is_valid_utf8(entry.name);
}

bool is_manifest_name(std::string_view name) {
    return name.ends_with(kManifestSuffix);
}

std::expected<void, WalkFailure> read_manifest_file(const std::string& path, std::string& text) {
    auto read = read_manifest_text(OpenTarget{AT_FDCWD, path.c_str()}, text);
    if (!read) read.error().path = path;
    return read;
}

ManifestWalk::ManifestWalk(std::string root) : walk_(std::move(root)) {}
ManifestWalk::~ManifestWalk() = default;
ManifestWalk::ManifestWalk(ManifestWalk&&) noexcept = default;
ManifestWalk& ManifestWalk::operator=(ManifestWalk&&) noexcept = default;

std::expected<std::optional<Manifest>, WalkFailure> ManifestWalk::next_manifest() {
    // The caller is done with the last text. The buffer stays for the next
    // one unless an unusually large manifest grew it.
    text_.clear();
    if (text_.capacity() > kFirstReadSize) text_.shrink_to_fit();
    for (;;) {
        auto item = walk_.next();
        if (!item) {
            // Refusals of the file system are not the run's concern.
            if (walk_error_) walk_error_(item.error());
            continue;
        }
        if (!*item) return std::nullopt;
        WalkEntry& entry = **item;
        if (is_hidden(entry)) {
            if (entry.type == EntryType::kDirectory) walk_.skip_current_dir();
            continue;
        }
        if (!is_valid_utf8(entry.name)) {
            // No underlying error: the caller reports just its generic text.
            return std::unexpected(WalkFailure{std::move(entry.path), Error{}, WalkFailure::Kind::kNameNotUtf8});
        }
        if (!is_manifest_name(entry.name)) {
            if (passed_over_ && entry.type != EntryType::kDirectory) passed_over_(entry);
            continue;
        }
        if (manifest_link_ && entry.type == EntryType::kSymlink) manifest_link_(entry);
        auto read = read_manifest_text(walk_.open_target(entry), text_);
        if (!read) {
            read.error().path = std::move(entry.path);
            return std::unexpected(std::move(read.error()));
        }
        return Manifest{std::move(entry.path), text_};
    }
}

void ManifestWalk::on_passed_over(std::function<void(const WalkEntry&)> listener) {
    passed_over_ = std::move(listener);
}

void ManifestWalk::on_walk_error(std::function<void(const WalkError&)> listener) {
    walk_error_ = std::move(listener);
}

void ManifestWalk::on_manifest_link(std::function<void(const WalkEntry&)> listener) {
    manifest_link_ = std::move(listener);
}

}  // namespace pkgindex
