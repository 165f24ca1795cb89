// ManifestWalk: finds the manifests beneath "packages/" and hands over
// their texts one at a time, in walk order.
//
// The walk is depth first, each directory's entry before its contents, in
// the order the operating system lists each directory. Symbolic links below
// the root are never followed, hidden entries (and everything beneath a
// hidden directory) are dropped, and the refusals of the file system met on
// the way are dropped without a trace. At most 10 directory handles are
// open at once, however deep the tree.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"

namespace pkgindex {

// One manifest read whole: its walk path and its contents, valid UTF-8.
struct Manifest {
    std::string path;
    std::string text;
};

// A fault that ends the run: an entry name that is not valid UTF-8 (the
// error's description is then empty), or a manifest that cannot be read or
// is not valid UTF-8. The walk stays usable after it, so a caller that
// wants every fault may go on calling next_manifest.
struct WalkFailure {
    std::string path;
    Error error;
};

class ManifestWalk {
public:
    // Opens nothing: the root is first examined by the first next_manifest.
    explicit ManifestWalk(std::string root = "packages/");
    ~ManifestWalk();  // closes every directory handle still open
    ManifestWalk(ManifestWalk&&) noexcept;
    ManifestWalk& operator=(ManifestWalk&&) noexcept;

    // The next manifest, std::nullopt at the end of the walk, or a failure.
    std::expected<std::optional<Manifest>, WalkFailure> next_manifest();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pkgindex
