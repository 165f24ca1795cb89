/*
 * Lists the public key files of an open folder and reads one of them by name. Both functions work
 * from a folder descriptor that stays the caller's. The reader opens the file, checks what it
 * opened, reads a bounded amount and only then hands the text to the minisign parser.
 */
#include "common/key_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include "common/file_io.h"

namespace pkgindex {

namespace {

constexpr std::string_view kKeySuffix = ".pub";

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

Error unreadable(int errnum) { return Error{"it cannot be read: " + os_error(errnum).description}; }

}  // namespace

std::vector<std::string> public_key_names(int dir_fd) {
    std::vector<std::string> names;
    // Opening "." gives the listing a descriptor of its own, so closedir does not close `dir_fd`.
    auto opened = open_directory_at(dir_fd, ".");
    if (!opened) return names;
    // fdopendir takes the descriptor over only when it succeeds. Until then `opened` still owns it
    // and closes it on the early return; afterwards it must let go, or it would be closed twice.
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(opened->get()));
    if (!dir) return names;
    (void)opened->release();
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        // The strict size test leaves out a file named just ".pub".
        if (name.size() > kKeySuffix.size() && name.ends_with(kKeySuffix)) names.emplace_back(name);
    }
    std::ranges::sort(names);
    return names;
}

std::expected<PublicKeyFile, Error> read_public_key_file_at(int dir_fd, const std::string& name) {
    int fd = -1;
    do {
        fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ELOOP) return std::unexpected(Error{"it is a symbolic link; a public key is a plain file"});
        return std::unexpected(unreadable(errno));
    }
    const FileHandle file(fd);
    struct stat info{};
    if (::fstat(fd, &info) != 0) return std::unexpected(unreadable(errno));
    if (S_ISDIR(info.st_mode)) return std::unexpected(Error{"it is a folder"});
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(Error{"it is not a regular file: " + std::string(special_file_kind(info.st_mode))});
    }
    std::string text(kMaxPublicKeyFileBytes + 1, '\0');
    std::size_t have = 0;
    while (have < text.size()) {
        const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(unreadable(errno));
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > kMaxPublicKeyFileBytes) return std::unexpected(Error{"it is too large to be a public key file"});
    text.resize(have);
    auto key = parse_public_key_file(text);
    if (!key) return std::unexpected(key.error());
    // The text has parsed by now, so its key line exists and the string cannot be empty for want
    // of one.
    return PublicKeyFile{*key, std::string(public_key_base64(text))};
}

}  // namespace pkgindex
