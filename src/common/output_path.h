// Which paths a program may write. No program writes a file that it or
// another program of the project reads or publishes: the index files
// (ps4.db, ps4.hash, ps4.flat), a signature (*.minisig), a key file (*.pub,
// *.key, anything in a .pkgindex/ folder), a manifest (*.SRCINFO), or
// anything inside a repository's packages/ folder.
//
// A path is judged by what it names, not by how it is spelled: it is made
// absolute, the folder it is in resolved through its links, and "." and
// ".." taken away; a link at the path itself is judged by what it leads to
// too, and a file that exists is compared by device and inode with the
// index files and signatures of each repository folder, so that a hard
// link to ps4.db is ps4.db.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace pkgindex {

// What a program writes at the path; each role may write the protected
// files its own job makes, and no other.
enum class OutputRole : std::uint8_t {
    kReport,     // a report, a summary, a state file, a site folder: nothing protected
    kKeyFile,    // a new key file: *.pub, *.key and .pkgindex/ allowed
    kSignature,  // a signature: "<index file>.minisig" in a repository folder, and no other
};

// Why `path` may not be written in `role`, or nothing when it may.
// `repositories` are the repository folders the program works on (the
// current folder when empty). The description is one line: the path as
// given (through display_path), what it is, and what to do instead.
std::optional<Error> refused_output_path(std::string_view path, OutputRole role,
                                         std::span<const std::string> repositories = {});

}  // namespace pkgindex
