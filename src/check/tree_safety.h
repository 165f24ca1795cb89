// What a tree from a stranger can do to the programs that run on it, told
// before pkgindex runs there: an output it would refuse to write, a link
// that leads out of the repository, a part of the tree the walk could not
// read. check_run reports these; the builder itself says nothing of the
// last two.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "check/lint.h"

namespace pkgindex::check {

// A finding about one file, named as the user would open it.
struct PathFinding {
    std::string path;
    Finding finding;
};

// The outputs beside `dir`'s packages/ that pkgindex refuses to write
// (kUnsafeOutput): ps4.db, ps4.flat and ps4.hash when one is a symbolic
// link, a FIFO, a socket or a device. Examined with lstat(2) only, so
// nothing is opened or followed. A missing file, a regular file and a
// directory give nothing. `dir` is empty for the current folder.
std::vector<PathFinding> unsafe_outputs(const std::string& dir);

// Where the symbolic link at `link_path` leads, when that is outside the
// repository folder `dir` (empty for the current folder): its target is
// absolute, climbs with ".." above the repository folder from `level`
// folders below it (the folder that holds the link), or resolves, through
// whatever other links it meets, to a path outside the repository's. The
// finding (kLinkOutsideRepository) quotes the target. Nothing when the link
// stays inside or cannot be read.
std::optional<Finding> link_outside_repository(const std::string& dir, const std::string& link_path,
                                               std::size_t level);

}  // namespace pkgindex::check
