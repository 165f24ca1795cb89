// Helpers for the discovery tests: building trees that std::filesystem
// cannot (paths beyond PATH_MAX), listing a tree independently with find,
// and watching the process's open descriptors.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/test_support.h"

namespace pkgindex::testing {

// Changes the current directory for the lifetime of the object.
class ScopedChdir {
public:
    explicit ScopedChdir(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedChdir() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }
    ScopedChdir(const ScopedChdir&) = delete;
    ScopedChdir& operator=(const ScopedChdir&) = delete;

private:
    std::filesystem::path previous_;
};

// `find packages/ <args>` run in `dir`: find lists depth first, each
// directory before its contents, in the order the system lists them.
inline std::vector<std::string> find_in(const std::filesystem::path& dir, const std::string& args) {
    return command_lines("cd '" + dir.string() + "' && find packages/ " + args);
}

// How many descriptors of this process refer to objects beneath `prefix`,
// counting directories or non-directories.
inline std::size_t open_fds_under(const std::filesystem::path& prefix, bool directories) {
    const std::string want = prefix.string() + "/";
    std::size_t count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) throw std::runtime_error("cannot list /proc/self/fd");
    while (const dirent* d = ::readdir(fds)) {
        if (d->d_name[0] == '.') continue;
        const std::string link = std::string("/proc/self/fd/") + d->d_name;
        char target[8192];
        const ssize_t len = ::readlink(link.c_str(), target, sizeof target);
        if (len <= 0) continue;
        const std::string where(target, static_cast<std::size_t>(len));
        if (where.compare(0, want.size(), want) != 0) continue;
        struct stat st;
        if (::stat(link.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode) == directories) ++count;
    }
    ::closedir(fds);
    return count;
}

// Removes `name` in the directory `dirfd` with everything beneath it,
// working relative to descriptors so that no path grows beyond PATH_MAX.
inline void remove_tree_at(int dirfd, const char* name) {
    struct stat st;
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            std::vector<std::string> names;
            if (DIR* dir = ::fdopendir(::dup(fd))) {
                while (const dirent* d = ::readdir(dir)) {
                    const std::string child = d->d_name;
                    if (child != "." && child != "..") names.push_back(child);
                }
                ::closedir(dir);
            }
            for (const auto& child : names) remove_tree_at(fd, child.c_str());
            ::close(fd);
        }
        ::unlinkat(dirfd, name, AT_REMOVEDIR);
    } else {
        ::unlinkat(dirfd, name, 0);
    }
}

// A chain of directories with 200-byte names beneath `packages`, down to
// the first whose path is PATH_MAX bytes or more. Its parent lists it, but
// it cannot be opened by path: a directory that cannot be opened, without
// relying on permission bits (the tests run as root). The last directory's
// name begins with `first_char`; it holds "inner.SRCINFO". Removed again
// on destruction, working relative to descriptors.
class TooLongChain {
public:
    TooLongChain(const std::filesystem::path& packages, char first_char) : packages_(packages) {
        std::filesystem::create_directories(packages);
        int fd = ::open(packages.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot open " + packages.string());
        std::string path = packages.string();
        const std::string name_tail(200, 'n');
        while (path.size() < PATH_MAX) {
            const bool last = path.size() + 1 + name_tail.size() + 1 >= PATH_MAX;
            const std::string name = (last ? std::string(1, first_char) : "d") + name_tail;
            const int sub = ::mkdirat(fd, name.c_str(), 0755) == 0
                                ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                : -1;
            ::close(fd);
            if (sub < 0) throw std::runtime_error("cannot build the chain");
            fd = sub;
            path += "/" + name;
            chain_.push_back(path);
        }
        const int file = ::openat(fd, "inner.SRCINFO", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (file >= 0) ::close(file);
        ::close(fd);
    }
    ~TooLongChain() {
        const int fd = ::open(packages_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        remove_tree_at(fd, chain_.front().substr(packages_.string().size() + 1).c_str());
        ::close(fd);
    }
    TooLongChain(const TooLongChain&) = delete;
    TooLongChain& operator=(const TooLongChain&) = delete;

    // The directories' paths from the top down; the last cannot be opened.
    const std::vector<std::string>& chain() const { return chain_; }
    const std::string& too_long() const { return chain_.back(); }

private:
    std::filesystem::path packages_;
    std::vector<std::string> chain_;
};

}  // namespace pkgindex::testing
