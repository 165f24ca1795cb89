/*
 * Builds a new folder beside the output path and puts it in place by renaming. prepare() checks
 * the output path and makes the temporary folder, the caller writes through dir(), and commit()
 * adds the marker and renames; the destructor deletes the temporary folder unless committed_ is
 * set. commit() checks the output path again before it replaces what is there, since it may have
 * changed while the site was written.
 */
#include "site/site_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "common/text_display.h"

namespace pkgindex::site {

namespace {

// The parent folder of `path` and its last component; "site" → (".", "site").
std::pair<std::string, std::string> split_path(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // "a/b/" gives ("a", "b") and "/site" gives ("/", "site"); "/" keeps its slash and gives an
    // empty name, which prepare() does not accept.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    if (slash == 0) return {"/", path.substr(1)};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

Error about(std::string_view path, std::string_view what) {
    return Error{display_path(path) + " " + std::string(what)};
}

Error about(std::string_view path, std::string_view what, int errnum) {
    return Error{display_path(path) + " " + std::string(what) + ": " + os_error(errnum).description};
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

int rename_exchange(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
}

// What stands at `path` may be replaced: nothing, an empty folder, or a
// folder holding the marker.
std::expected<void, Error> check_target(const std::string& path) {
    // lstat(2) looks at a link itself, so a link to a folder is refused here and not taken for the
    // folder it names.
    struct stat info{};
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) return std::unexpected(about(path, "is a symbolic link; pkgindex-site does not write through links"));
        if (!S_ISDIR(info.st_mode)) return std::unexpected(about(path, "is not a folder"));
        // A folder of ours, or an empty one.
        const std::string marker = path + "/" + kMarkerName;
        struct stat marker_info{};
        if (::lstat(marker.c_str(), &marker_info) != 0 || !S_ISREG(marker_info.st_mode)) {
            auto opened = open_folder_no_follow_at(AT_FDCWD, path.c_str());
            if (!opened) return std::unexpected(about(path, "cannot be opened: " + opened.error().description));
            // The handle gives up the descriptor, and fdopendir(3) takes it over only when it
            // succeeds, so the failure branch closes it by hand.
            const int fd = opened->release();
            std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
            if (!dir) {
                ::close(fd);
                return std::unexpected(about(path, "cannot be listed", errno));
            }
            bool empty = true;
            while (const dirent* entry = ::readdir(dir.get())) {
                const std::string_view name = entry->d_name;
                if (name != "." && name != "..") empty = false;
            }
            if (!empty) {
                return std::unexpected(about(path, "is a folder that pkgindex-site did not write (it has no " +
                                                       std::string(kMarkerName) +
                                                       "); it is left as it is: choose another --output, or "
                                                       "remove the folder first"));
            }
        }
    } else if (errno != ENOENT) {
        return std::unexpected(about(path, "cannot be examined", errno));
    }

    return {};
}

}  // namespace

std::expected<void, Error> write_new_file(int dir_fd, const char* name, std::string_view bytes) {
    auto file = create_new_at(dir_fd, name, 0644);
    if (!file) return std::unexpected(std::move(file.error()));
    return write_all(file->get(), bytes);
}

// Works depth first, each level keeping its folder open and removing entries relative to that
// descriptor. The limit is tested before the folder is opened: with the default of 64, the 65th
// level fails, counting the top folder as the first. What was removed until then stays removed.
std::expected<void, Error> remove_tree(int dir_fd, const char* name, int depth_left) {
    if (depth_left == 0) return std::unexpected(Error{"folders nested too deep"});
    auto opened = open_folder_no_follow_at(dir_fd, name);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const int fd = opened->release();
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        // Saved first, as close(2) may change errno.
        const int errnum = errno;
        ::close(fd);
        return std::unexpected(os_error(errnum));
    }
    // Names first, then removals: removing while listing may skip entries.
    std::vector<std::pair<std::string, bool>> entries;
    for (;;) {
        // readdir(3) returns null both at the end and on an error, and errno alone tells the two
        // apart, so it is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(os_error(errno));
            break;
        }
        const std::string_view entry_name = entry->d_name;
        if (entry_name == "." || entry_name == "..") continue;
        bool is_dir = entry->d_type == DT_DIR;
        // Some file systems do not give the type while listing. A link is not taken for a folder
        // either way, so it is unlinked below.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info{};
            if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(os_error(errno));
            is_dir = S_ISDIR(info.st_mode);
        }
        entries.emplace_back(entry_name, is_dir);
    }
    for (const auto& [entry_name, is_dir] : entries) {
        if (is_dir) {
            if (auto removed = remove_tree(fd, entry_name.c_str(), depth_left - 1); !removed) return removed;
        } else if (::unlinkat(fd, entry_name.c_str(), 0) != 0) {
            return std::unexpected(os_error(errno));
        }
    }
    // The stream is kept open until here because fd belongs to it and the removals above go
    // through fd.
    dir.reset();
    if (::unlinkat(dir_fd, name, AT_REMOVEDIR) != 0) return std::unexpected(os_error(errno));
    return {};
}

// The path passes its checks before the temporary folder is made. Once temp_path_ is set, each
// early return destroys `folder`, and its destructor removes the temporary folder.
std::expected<SiteFolder, Error> SiteFolder::prepare(std::string path) {
    if (path.empty()) return std::unexpected(Error{"the output path is empty"});
    // "site/" is "site": with the slash, lstat(2) and rename(2) would follow
    // a link there.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (auto target = check_target(path); !target) return std::unexpected(std::move(target.error()));

    const auto [parent, base] = split_path(path);
    if (base.empty() || base == "." || base == "..") return std::unexpected(about(path, "does not name a new folder"));
    // In the same parent, because rename(2) does not work across file systems. "out/site" gives
    // "out/.site.new-" and six characters that mkdtemp(3) writes over the X's in place.
    std::string temp = parent + "/." + base + ".new-XXXXXX";
    if (::mkdtemp(temp.data()) == nullptr) {
        return std::unexpected(about(parent, "cannot take a new folder", errno));
    }
    SiteFolder folder;
    folder.path_ = std::move(path);
    folder.temp_path_ = std::move(temp);
    auto opened = open_folder_no_follow_at(AT_FDCWD, folder.temp_path_.c_str());
    if (!opened) return std::unexpected(about(folder.temp_path_, "cannot be opened: " + opened.error().description));
    folder.dir_ = std::move(*opened);
    const int fd = folder.dir_.get();
    // mkdtemp makes the folder private; a site is for a web server to read.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // umask(2) can be read only by setting it, hence the two calls above. A mask of 022 leaves
    // 0755, one of 077 gives 0700.
    if (::fchmod(fd, 0755 & ~mask) != 0) return std::unexpected(about(folder.temp_path_, "cannot be opened to readers", errno));
    return folder;
}

SiteFolder::SiteFolder(SiteFolder&& other) noexcept
    : path_(std::move(other.path_)),
      temp_path_(std::move(other.temp_path_)),
      dir_(std::move(other.dir_)),
      committed_(other.committed_) {
    // The moved-from object must not remove the folder that now belongs to the new one.
    other.committed_ = true;
}

SiteFolder::~SiteFolder() {
    if (committed_ || temp_path_.empty()) return;
    dir_.reset();
    (void)remove_tree(AT_FDCWD, temp_path_.c_str());
}

// To be called once, after the files are written: dir_ is closed on the way, so dir() is of no use
// afterwards. After an error before the renames, committed_ is still false and the destructor
// clears up.
std::expected<std::optional<std::string>, Error> SiteFolder::commit() {
    // The marker goes in before the rename, so a site has it from the moment it is in place and a
    // later run may replace it.
    if (auto marker = write_new_file(dir_.get(), kMarkerName, "This folder was written by pkgindex-site.\n");
        !marker) {
        return std::unexpected(about(temp_path_ + "/" + kMarkerName, "cannot be written: " + marker.error().description));
    }
    dir_.reset();
    // A new folder: renamed in, unless something appeared there meanwhile.
    if (::renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0) {
        committed_ = true;
        return std::nullopt;
    }
    // EEXIST means that something stands at the path; EINVAL and ENOSYS mean that the flag is not
    // supported here. These three lead on to the second check and the swap.
    if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) {
        return std::unexpected(about(path_, "cannot be created", errno));
    }
    // Check again what stands there now: only a folder is swapped.
    auto again = check_target(path_);
    if (!again) return std::unexpected(std::move(again.error()));
    if (rename_exchange(temp_path_.c_str(), path_.c_str()) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return std::unexpected(about(path_, "cannot be replaced", errno));
        // No exchange here: the old folder renamed away, then the new one in.
        const std::string old_path = temp_path_ + ".old";
        if (::rename(path_.c_str(), old_path.c_str()) != 0) return std::unexpected(about(path_, "cannot be replaced", errno));
        if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
            // Kept for the message, since putting the old folder back may change errno.
            const int errnum = errno;
            (void)::rename(old_path.c_str(), path_.c_str());
            return std::unexpected(about(path_, "cannot be replaced", errnum));
        }
        committed_ = true;
        if (auto removed = remove_tree(AT_FDCWD, old_path.c_str()); !removed) {
            return "the old site, moved to " + display_path(old_path) + ", could not be removed: " + removed.error().description;
        }
        return std::nullopt;
    }
    // The old site now stands at the temporary path.
    committed_ = true;
    // committed_ is set first, so the destructor leaves this path alone; the removal is done here,
    // where its failure can be returned as a warning.
    if (auto removed = remove_tree(AT_FDCWD, temp_path_.c_str()); !removed) {
        return "the old site, moved to " + display_path(temp_path_) + ", could not be removed: " + removed.error().description;
    }
    return std::nullopt;
}

}  // namespace pkgindex::site
