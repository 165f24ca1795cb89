// ManifestWalk: finds the manifests beneath "packages/" and hands over
// their texts one at a time, in walk order.
//
// The walk is depth first, each directory's entry before its contents, in
// the order the operating system lists each directory. Symbolic links below
// the root are never followed, hidden entries (and everything beneath a
// hidden directory) are dropped, and the refusals of the file system met on
// the way are dropped without a trace, unless a listener asks for them. At most kMaxOpenListings directory
// handles are open at once, however deep the tree (directory_walk.h has
// the walk and the constant).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "discovery/directory_walk.h"

namespace pkgindex {

// One manifest read whole: its walk path and its contents, valid UTF-8.
// The walk reads every manifest into the same buffer, so `text` is valid
// until the next call of next_manifest, or until the walk is destroyed or
// moved.
struct Manifest {
    std::string path;
    std::string_view text;
};

// A fault that ends the run: an entry name that is not valid UTF-8 (the
// error's description is then empty), or a manifest that cannot be read or
// is not valid UTF-8. The walk stays usable after it, so a caller that
// wants every fault may go on calling next_manifest.
struct WalkFailure {
    // Which of the three it is, so a caller can tell them apart without
    // reading the description.
    enum class Kind : std::uint8_t { kNameNotUtf8, kUnreadable, kContentsNotUtf8 };

    std::string path;
    Error error;
    Kind kind = Kind::kUnreadable;
};

// How both programs describe a WalkFailure whose error has no description.
inline constexpr std::string_view kNameNotUtf8 = "the name is not valid UTF-8";

// The largest manifest either program reads, in bytes: far above any real
// manifest (a few kilobytes) and far below the longest text SQLite stores,
// so a huge or endless file is refused by its size instead of filling
// memory. A larger file is refused before it is read, and a file that
// grows past it while it is read is refused there.
inline constexpr std::uint64_t kMaxManifestSize = 64ULL << 20;

// True when the entry's final name component is valid UTF-8 and begins
// with ".". A name that is not valid UTF-8 is never hidden.
bool is_hidden(const WalkEntry& entry);

// True when `name` is at least 8 bytes long and its last 8 bytes are
// ".SRCINFO", compared byte for byte (so the case matters).
bool is_manifest_name(std::string_view name);

// Reads the manifest at `path` whole, as the walk reads each one it finds
// (a final symbolic link followed, at most kMaxManifestSize bytes, the
// contents valid UTF-8), into `text`:
// for a manifest named on its own rather than found. A failure's path is
// `path`; after a kContentsNotUtf8 failure `text` holds the contents read.
std::expected<void, WalkFailure> read_manifest_file(const std::string& path, std::string& text);

class ManifestWalk {
public:
    // Opens nothing: the root is first examined by the first next_manifest.
    explicit ManifestWalk(std::string root = "packages/");
    ~ManifestWalk();  // closes every directory handle still open
    ManifestWalk(ManifestWalk&&) noexcept;
    ManifestWalk& operator=(ManifestWalk&&) noexcept;

    // The next manifest, std::nullopt at the end of the walk, or a failure.
    // Walk errors and hidden entries are skipped silently; every other
    // entry's name must be valid UTF-8, and every entry named like a
    // manifest is read, whatever its type. Only one is read per call, so
    // the walk never runs ahead of its caller.
    std::expected<std::optional<Manifest>, WalkFailure> next_manifest();

    // Hands the read buffer, which holds the text last handed over, to
    // `into`, and reads on into `into`'s buffer: a caller that keeps texts
    // saves a copy of each. The last Manifest's `text` is then no longer
    // valid; `into` holds its bytes.
    void take_text(std::string& into) { text_.swap(into); }

    // Called by next_manifest with each entry it passes over for its name
    // alone: not hidden, named in UTF-8, not a directory, and not named
    // like a manifest. The entry is valid only during the call. Unset by
    // default, when passing over costs nothing more.
    void on_passed_over(std::function<void(const WalkEntry&)> listener);

    // Called with each refusal of the file system that next_manifest skips
    // (a folder that cannot be listed, an entry that cannot be examined),
    // valid only during the call. Unset by default: the refusals are then
    // dropped at no cost.
    void on_walk_error(std::function<void(const WalkError&)> listener);

    // Called with each entry named like a manifest that is a symbolic link,
    // before it is read through the link. Unset by default.
    void on_manifest_link(std::function<void(const WalkEntry&)> listener);

private:
    DirectoryWalk walk_;
    std::function<void(const WalkEntry&)> passed_over_;
    std::function<void(const WalkError&)> walk_error_;
    std::function<void(const WalkEntry&)> manifest_link_;
    std::string text_;  // the read buffer; holds the text last handed over
};

}  // namespace pkgindex
