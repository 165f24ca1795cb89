// DirectoryWalk: the raw walk of a directory tree, every entry and every
// refusal of the file system in walk order. It knows nothing of manifests,
// hidden names or UTF-8; ManifestWalk (manifest_walk.h) builds on it.
//
// Depth first, each directory's entry before its contents, each directory
// in the order the operating system lists it (no sorting). Symbolic links
// below the root are entries of their own and never followed, so no loop
// can be met. At most kMaxOpenListings directory handles are open at once.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"

namespace pkgindex {

// The most directory listings a walk keeps open at one time.
inline constexpr std::size_t kMaxOpenListings = 10;

// The object's own type; a symbolic link below the root is a link whatever
// it leads to.
enum class EntryType { kDirectory, kRegularFile, kSymlink, kOther };

// One file-system object met by the walk.
struct WalkEntry {
    // The root as given ("packages/"); below it the parent's path, "/"
    // (none after a path that already ends in one) and the name.
    std::string path;
    // The last component of the path: "packages" for the root "packages/".
    std::string name;
    std::size_t depth = 0;  // 0 for the root
    EntryType type = EntryType::kOther;
};

// A step the file system refused: the root cannot be examined, a directory
// cannot be opened for listing, reading a listing failed, or a listed
// entry's type cannot be determined. `path` names the object concerned.
struct WalkError {
    std::string path;
    Error error;
};

// The arguments of an openat(2) that opens a walk entry.
struct OpenTarget {
    int dir_fd;        // a directory handle, or AT_FDCWD
    const char* name;  // relative to dir_fd
};

class DirectoryWalk {
public:
    // Opens nothing: the root is examined by the first next(), without
    // following a final symbolic link. Give the root a trailing "/" (as
    // "packages/" has) and a link to a directory is examined as that
    // directory; a root that is a link to a directory is walked either way.
    explicit DirectoryWalk(std::string root = "packages/");
    ~DirectoryWalk();  // closes every directory handle still open
    DirectoryWalk(DirectoryWalk&&) noexcept;
    DirectoryWalk& operator=(DirectoryWalk&&) noexcept;

    // The next entry, std::nullopt once the walk has ended, or a walk
    // error; the walk goes on after an error.
    //
    // A directory's listing is opened at the moment its entry is produced,
    // and an error opening it comes right after that entry, once. When a
    // directory is to be opened while kMaxOpenListings listings are open,
    // the earliest-opened one still open is first read to its end into
    // memory and its handle closed; the order of the walk does not change,
    // and no listing is read ahead otherwise.
    std::expected<std::optional<WalkEntry>, WalkError> next();

    // Abandons, unread, the listing opened for the entry that next() has
    // just produced: nothing beneath it is visited, and an error opening it
    // is never produced. Does nothing when that entry opened no listing.
    void skip_current_dir();

    // Where to open `entry`, the entry next() has just produced: its name
    // relative to the open handle of the directory that listed it, or its
    // path from the current directory where there is no such handle (the
    // root, or a listing moved into memory) or the path is PATH_MAX bytes
    // or more. The target is valid until the next call of next().
    OpenTarget open_target(const WalkEntry& entry) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pkgindex
