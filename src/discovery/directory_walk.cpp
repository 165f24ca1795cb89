// The hand-written tree walk behind ManifestWalk, over Linux's openat and
// getdents64. It is written by hand rather than taken from a library
// because its rules are exact: the listing order as the system gives it,
// links below the root never followed, an opening error produced right
// after the directory's own entry, and a hard cap on open directory handles
// that moves the oldest listing into memory instead of reading anything
// ahead.
#include "discovery/directory_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file_io.h"

namespace pkgindex {

namespace {

EntryType type_of_mode(mode_t mode) {
    if (S_ISDIR(mode)) return EntryType::kDirectory;
    if (S_ISREG(mode)) return EntryType::kRegularFile;
    if (S_ISLNK(mode)) return EntryType::kSymlink;
    return EntryType::kOther;
}

// `parent` + "/" + `name`, without doubling a "/" that `parent` ends in.
std::string join_path(const std::string& parent, std::string_view name) {
    std::string path;
    path.reserve(parent.size() + 1 + name.size());
    path = parent;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

// The last component of a root path as given: "packages/" -> "packages".
// Where there is no such component ("/", "..") the whole path stands in.
std::string final_component(const std::string& path) {
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const std::size_t slash = p.rfind('/');
    if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
    if (p.empty() || p == ".." || p == "/") return path;
    return std::string(p);
}

// One item of a listing: a child's name and type, or a refusal. A refusal
// with an empty name is the listing's own (opening it, reading it); one
// with a name is that child's (its type could not be determined).
struct Child {
    std::string name;
    EntryType type;
};
struct ChildError {
    std::string name;
    Error error;
};
using Item = std::expected<Child, ChildError>;

// The read buffers of the open listings. A listing takes one when it opens
// and gives it back when its handle closes, so a walk allocates at most
// kMaxOpenListings of them, however many directories it lists.
class ChunkPool {
public:
    // Large enough for a few hundred entries per read, as readdir's own.
    static constexpr std::size_t kChunkSize = 32 * 1024;

    std::unique_ptr<char[]> take() {
        if (spare_.empty()) return std::make_unique_for_overwrite<char[]>(kChunkSize);
        std::unique_ptr<char[]> chunk = std::move(spare_.back());
        spare_.pop_back();
        return chunk;
    }
    void give(std::unique_ptr<char[]> chunk) { spare_.push_back(std::move(chunk)); }

private:
    std::vector<std::unique_ptr<char[]>> spare_;
};

// One directory's listing in one of three states: open (a handle being
// read), buffered (its remaining items in memory, handle closed) or failed
// (holding the error of opening it until that error is produced).
//
// The handle is read with getdents64 into a pooled chunk rather than
// through fdopendir/readdir (the way to list a directory opened with
// openat), which would add an fstat, two fcntl calls and a 32 KiB
// allocation to every directory, and a repository has one directory per
// package.
class Listing {
public:
    // Opens `open_name` relative to `at_fd` (AT_FDCWD, or the parent's
    // handle); `path` is the directory's walk path, as errors report it.
    Listing(int at_fd, const char* open_name, std::string path, std::size_t depth, ChunkPool& pool)
        : path_(std::move(path)), depth_(depth), pool_(&pool) {
        auto handle = open_directory_at(at_fd, open_name);
        if (!handle) {
            open_error_ = std::move(handle.error());
            return;
        }
        handle_ = std::move(*handle);
        chunk_ = pool_->take();
    }
    // A moved-from listing holds no handle, so its destructor gives no
    // chunk back.
    Listing(Listing&&) noexcept = default;
    Listing& operator=(Listing&&) = delete;
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    ~Listing() { close_handle(); }

    const std::string& path() const { return path_; }
    std::size_t depth() const { return depth_; }
    bool is_open() const { return handle_.is_open(); }
    int fd() const { return handle_.get(); }

    // The next item, or std::nullopt at the end of the listing. A failure
    // to read the listing is produced once and ends it.
    std::optional<Item> next() {
        if (open_error_) {
            Error error = std::move(*open_error_);
            open_error_.reset();
            return std::unexpected(ChildError{{}, std::move(error)});
        }
        if (is_open()) {
            std::optional<Item> item = read_one();
            if (item && !*item && item->error().name.empty()) close_handle();
            return item;
        }
        if (next_item_ < items_.size()) return std::move(items_[next_item_++]);
        return std::nullopt;
    }

    // Reads what is left of an open listing into memory and closes its
    // handle; the items come out of next() exactly as they would have.
    void buffer() {
        if (!is_open()) return;
        std::vector<Item> rest;
        while (std::optional<Item> item = read_one()) {
            const bool listing_failed = !*item && item->error().name.empty();
            rest.push_back(std::move(*item));
            if (listing_failed) break;
        }
        close_handle();
        items_ = std::move(rest);
        next_item_ = 0;
    }

private:
    std::optional<Item> read_one() {
        for (;;) {
            if (chunk_next_ == chunk_end_) {
                const ssize_t n = ::getdents64(handle_.get(), chunk_.get(), ChunkPool::kChunkSize);
                // A directory removed while open may report ENOENT: that is
                // its end, as readdir has it.
                if (n == 0 || (n < 0 && errno == ENOENT)) return std::nullopt;
                if (n < 0) return std::unexpected(ChildError{{}, os_error(errno)});
                chunk_next_ = 0;
                chunk_end_ = static_cast<std::size_t>(n);
            }
            // The kernel aligns every record for its struct.
            const auto* d = reinterpret_cast<const dirent64*>(chunk_.get() + chunk_next_);
            chunk_next_ += d->d_reclen;
            const std::string_view name = d->d_name;
            if (name == "." || name == "..") continue;
            switch (d->d_type) {
                case DT_DIR: return Child{std::string(name), EntryType::kDirectory};
                case DT_REG: return Child{std::string(name), EntryType::kRegularFile};
                case DT_LNK: return Child{std::string(name), EntryType::kSymlink};
                case DT_UNKNOWN: break;
                default: return Child{std::string(name), EntryType::kOther};
            }
            // The file system does not say: look at the object itself,
            // without following a link.
            struct stat st;
            if (::fstatat(handle_.get(), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return std::unexpected(ChildError{std::string(name), os_error(errno)});
            }
            return Child{std::string(name), type_of_mode(st.st_mode)};
        }
    }

    // The chunk goes back to the pool as the handle closes, and only then.
    void close_handle() {
        if (handle_.is_open()) {
            handle_.reset();  // a failed close changes nothing for the walk
            pool_->give(std::move(chunk_));
            chunk_next_ = chunk_end_ = 0;
        }
    }

    std::string path_;
    std::size_t depth_;
    ChunkPool* pool_;
    FileHandle handle_;
    std::unique_ptr<char[]> chunk_;  // only while open
    std::size_t chunk_next_ = 0;     // the next record in the chunk
    std::size_t chunk_end_ = 0;      // the end of what the last read filled
    std::vector<Item> items_;
    std::size_t next_item_ = 0;
    std::optional<Error> open_error_;
};

}  // namespace

struct DirectoryWalk::State {
    static constexpr std::size_t kNoListing = static_cast<std::size_t>(-1);

    std::string root;
    bool root_examined = false;
    ChunkPool chunks;  // declared before the listings, which give chunks back
    // One listing per directory from the root down to the current position.
    std::vector<Listing> stack;
    // Every listing below this index is not open (buffered or failed).
    std::size_t oldest_open = 0;
    // The entry produced last opened the listing on top of the stack.
    bool just_opened = false;
    // The stack index of the listing that produced the last entry.
    std::size_t entry_listing = kNoListing;

    std::expected<std::optional<WalkEntry>, WalkError> examine_root();
    OpenTarget open_target(const WalkEntry& entry) const;
    void open_listing(const WalkEntry& entry);
    void make_room();
    void pop();
};

std::expected<std::optional<WalkEntry>, WalkError> DirectoryWalk::State::examine_root() {
    // lstat on "packages/" resolves a link named "packages" because of the
    // trailing "/", so such a root is examined as the directory it leads to.
    struct stat st;
    if (::lstat(root.c_str(), &st) != 0) return std::unexpected(WalkError{root, os_error(errno)});
    WalkEntry entry{root, final_component(root), 0, type_of_mode(st.st_mode)};
    bool walk_into = entry.type == EntryType::kDirectory;
    if (entry.type == EntryType::kSymlink) {
        // The root is walked even when it is a link, if it leads to a
        // directory; only links below it are never followed.
        struct stat target;
        if (::stat(root.c_str(), &target) != 0) {
            return std::unexpected(WalkError{root, os_error(errno)});
        }
        walk_into = S_ISDIR(target.st_mode);
    }
    entry_listing = kNoListing;
    if (walk_into) open_listing(entry);
    return entry;
}

// By name from the parent's open handle, the kernel looks up one component
// instead of the whole path. A path of PATH_MAX bytes or more is opened as
// a path all the same, and fails (ENAMETOOLONG): an entry whose listing was
// moved into memory under the handle cap can only be opened by its path,
// and whether an entry opens must not depend on which listings happen to
// be open.
OpenTarget DirectoryWalk::State::open_target(const WalkEntry& entry) const {
    if (entry_listing < stack.size() && stack[entry_listing].is_open() && entry.path.size() < PATH_MAX) {
        return {stack[entry_listing].fd(), entry.name.c_str()};
    }
    return {AT_FDCWD, entry.path.c_str()};
}

void DirectoryWalk::State::open_listing(const WalkEntry& entry) {
    make_room();
    const OpenTarget target = open_target(entry);
    stack.emplace_back(target.dir_fd, target.name, entry.path, entry.depth, chunks);
    just_opened = true;
}

// Before a directory is opened: if kMaxOpenListings are open already, the
// earliest-opened of them is read into memory and closed. Listings below
// `oldest_open` hold no handle, so the search starts there.
void DirectoryWalk::State::make_room() {
    std::size_t open = 0;
    for (std::size_t i = oldest_open; i < stack.size(); ++i) {
        if (stack[i].is_open()) ++open;
    }
    if (open < kMaxOpenListings) return;
    for (std::size_t i = oldest_open; i < stack.size(); ++i) {
        if (stack[i].is_open()) {
            stack[i].buffer();
            oldest_open = i + 1;
            return;
        }
    }
}

void DirectoryWalk::State::pop() {
    stack.pop_back();
    oldest_open = std::min(oldest_open, stack.size());
}

DirectoryWalk::DirectoryWalk(std::string root) : state_(std::make_unique<State>()) {
    state_->root = std::move(root);
}

DirectoryWalk::~DirectoryWalk() = default;
DirectoryWalk::DirectoryWalk(DirectoryWalk&&) noexcept = default;
DirectoryWalk& DirectoryWalk::operator=(DirectoryWalk&&) noexcept = default;

std::expected<std::optional<WalkEntry>, WalkError> DirectoryWalk::next() {
    if (!state_) return std::nullopt;  // moved from
    State& s = *state_;
    s.just_opened = false;
    if (!s.root_examined) {
        s.root_examined = true;
        return s.examine_root();
    }
    while (!s.stack.empty()) {
        Listing& top = s.stack.back();
        std::optional<Item> item = top.next();
        if (!item) {
            s.pop();
            continue;
        }
        if (!*item) {
            ChildError& failed = item->error();
            std::string path = failed.name.empty() ? top.path() : join_path(top.path(), failed.name);
            return std::unexpected(WalkError{std::move(path), std::move(failed.error)});
        }
        Child& child = **item;
        WalkEntry entry;
        entry.path = join_path(top.path(), child.name);
        entry.name = std::move(child.name);
        entry.depth = top.depth() + 1;
        entry.type = child.type;
        s.entry_listing = s.stack.size() - 1;
        // `top` may move once another listing is pushed; it is not used after.
        if (entry.type == EntryType::kDirectory) s.open_listing(entry);
        return entry;
    }
    return std::nullopt;
}

OpenTarget DirectoryWalk::open_target(const WalkEntry& entry) const {
    if (!state_) return {AT_FDCWD, entry.path.c_str()};
    return state_->open_target(entry);
}

void DirectoryWalk::skip_current_dir() {
    if (!state_ || !state_->just_opened) return;
    state_->just_opened = false;
    state_->pop();
}

}  // namespace pkgindex
