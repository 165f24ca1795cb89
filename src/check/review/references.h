// The dependency rules, which need the whole tree: every name a package's
// depends, optional_depends, conflicts and replaces entries name is a
// package of this index (by name or through another's provides) or is
// provided from outside the repository (.pkgindex/check.toml); no package
// names itself there; no provides entry names another package of the
// index. An entry is read as the catalogue page reads it
// (common/dependency_entry.h): the whole entry, blanks trimmed, or the name
// before its ':' or version comparison.
//
// The walk hands over each manifest in turn, and an entry may name a
// package met only later, so what cannot be settled at once waits. An
// entry that names a package already met, or a name provided from
// outside, costs nothing; one that does not waits as its text, with its
// manifest's path once per manifest: in memory up to a small budget, then
// in an unnamed temporary file (check/spill_file.h), so that a tree of
// many unresolved entries takes no more memory than one of few (where no
// such file can be had, they stay in memory). Every provides entry is
// kept as a 64-bit hash of its name and a reference to the manifest's
// name in the name table (12 bytes). After the walk the provides entries
// are sorted by hash, and the waiting entries read back once, in the
// order met, each looked up in the table and among those hashes; the
// provides entries are read once against the names of the table (by a
// 32-bit part of the hash, a few bytes a name for that moment), and only
// the manifests with a finding are read again, to place it and to look at
// it exactly. A hash shared by two names may hide an unresolved entry:
// with 64 bits, about one chance in 10^7 for a million names; a
// provides-other-package finding is always exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "check/lint.h"
#include "check/name_table.h"
#include "check/review/check_config.h"
#include "check/review/seen_texts.h"
#include "common/error.h"
#include "common/file_io.h"
#include "manifest/package_info.h"

namespace pkgindex::check {

class References {
public:
    // Which of the rules to gather for; a rule turned off costs nothing.
    // Without `whole_tree` (files given alone, as pre-commit gives the
    // staged ones) only self-reference is told: the rest of the tree is
    // not seen, so no entry can be said to name nothing.
    // `held_bytes`: about how much memory the waiting entries may take
    // before they are written out.
    References(const ReviewConfig& config, bool whole_tree, std::size_t held_bytes = kHeldBytes);

    static constexpr std::size_t kHeldBytes = 256U << 10;

    // One manifest, read from `path` and just added to `names` (so
    // `names` holds every manifest met so far, and names.newest() is
    // this one's). The self-reference
    // findings, which need nothing else, are appended to `findings`.
    void add(const PackageInfo& package, std::string_view path, const NameTable& names,
             std::vector<Finding>& findings);

    // After the walk: each finding that needed the whole tree, with the
    // path of its manifest, the waiting entries' in walk order, then the
    // provides-other-package ones (each manifest read again to find the
    // item; one changed meanwhile gives none). Forgets what it held.
    // Fails when the waiting entries written out cannot be read back: the
    // findings of those before are reported, and the
    // provides-other-package ones.
    using Report = std::function<void(const std::string& path, Finding finding)>;
    std::expected<void, Error> finish(const NameTable& names, const Report& report);

    // 12 bytes a provides entry: the hash in two halves, so that nothing
    // pads it.
    struct Provided {
        std::uint32_t hash_high = 0;
        std::uint32_t hash_low = 0;
        NameTable::Ref owner = 0;  // the providing manifest's name
        std::uint64_t hash() const { return (std::uint64_t{hash_high} << 32) | hash_low; }
    };

private:
    // Writes the held records out at the file's end; called between
    // manifests only, so that the file ends where a manifest's entries do.
    void spill();
    // Calls `each` with every waiting entry in the order met.
    template <typename Each>
    std::expected<void, Error> for_each_waiting(Each&& each);

    bool known(std::string_view entry, std::string_view key, const NameTable& names) const;

    const ReviewConfig& config_;
    bool whole_tree_ = true;
    bool entries_ = false;   // any rule on names in depends, conflicts or replaces
    bool provides_ = false;  // provides-other-package on
    // The waiting entries not written out, as records (references.cpp):
    // each manifest's path, then its entries.
    std::string held_;
    std::size_t held_budget_;
    FileHandle file_;  // the records written out, from offset 0 on
    std::uint64_t file_end_ = 0;
    bool spill_failed_ = false;
    // Entries found known, read once each (check/review/seen_texts.h).
    SeenTexts known_entries_{4096};
    // A deque: it grows without copying itself, so it never holds twice
    // its size. Sorted by hash after the walk.
    std::deque<Provided> provided_;
};

}  // namespace pkgindex::check
