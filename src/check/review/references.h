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
// manifest's path once per manifest. Every provides entry's name is kept
// too, with a reference to its manifest in the name table. Both are held
// in memory up to a small budget each, then in an unnamed temporary file
// (check/spill_file.h), so that a tree of many entries takes no more
// memory than one of few (where no such file can be had, they stay in
// memory).
//
// After the walk the provides names are read back once: each is looked up
// in the name table (provides-other-package, exact), and, when entries
// wait, taken by 64-bit hash in sorted chunks of a bounded size, against
// which the waiting entries are read back; a last pass over them reports
// those that neither the table nor any chunk holds, in the order met. Only
// the manifests with a finding are read again, to place it and to look at
// it exactly. A hash shared by two names may hide an unresolved entry
// (here and among the names found known, remembered by hash): with 64
// bits, about one chance in 10^7 for a million names; a
// provides-other-package finding is always exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "check/lint.h"
#include "check/name_table.h"
#include "check/review/check_config.h"
#include "check/review/seen_hashes.h"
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
    // `held_bytes`: about how much memory the waiting entries, and apart
    // from them the provides names, may take before they are written out.
    // `chunk_entries`: how many provides names are taken at once against
    // the waiting entries after the walk.
    References(const ReviewConfig& config, bool whole_tree, std::size_t held_bytes = kHeldBytes,
               std::size_t chunk_entries = kChunkEntries);

    static constexpr std::size_t kHeldBytes = 256U << 10;
    static constexpr std::size_t kChunkEntries = 64U << 10;  // 512 KiB of hashes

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

private:
    // The head of a record: a manifest's path, an entry that waits, or a
    // provides entry's name (references.cpp).
    struct RecordHead {
        std::uint32_t length = 0;  // of the text that follows
        std::uint32_t item = 0;    // a waiting entry's item; a provides entry's manifest (a NameTable::Ref)
        std::uint8_t is_path = 0;
        std::uint8_t rule = 0;   // a RuleId
        std::uint8_t field = 0;  // index in kPackageInfoFields
        std::uint8_t unused = 0;
    };

    // Records held in memory up to a budget, and past it written to an
    // unnamed temporary file (check/spill_file.h); read back in the order
    // put, as often as asked. Where no such file can be had they stay in
    // memory.
    class Records {
    public:
        explicit Records(std::size_t budget) : budget_(budget) {}
        void put(const RecordHead& head, std::string_view text);
        // Called between manifests only, so that the file ends where a
        // manifest's records do.
        void settle();
        bool empty() const { return file_end_ == 0 && held_.empty(); }
        // Calls `each(head, text)` with every record in order; fails when
        // the file does not read back as written.
        std::expected<void, Error> for_each(const std::function<void(const RecordHead&, std::string_view)>& each) const;
        void clear();

    private:
        std::string held_;  // the records not written out
        std::size_t budget_;
        FileHandle file_;  // the records written out, from offset 0 on
        std::uint64_t file_end_ = 0;
        bool failed_ = false;
    };

    // Whether an entry names a package of the index or a name provided from
    // outside, and whether by its name (`key`) or only as a whole.
    enum class Known : std::uint8_t { kNo, kByKey, kByEntry };
    Known known(std::string_view entry, std::string_view key, std::uint64_t key_hash, const NameTable& names) const;

    const ReviewConfig& config_;
    bool whole_tree_ = true;
    bool entries_ = false;   // any rule on names in depends, conflicts or replaces
    bool provides_ = false;  // provides-other-package on
    // The names entries were found known by, read once each
    // (check/review/seen_hashes.h): 64 KiB.
    SeenHashes known_names_{8192};
    // Each manifest's path, then its entries that wait.
    Records waiting_;
    std::uint64_t waiting_count_ = 0;  // entries, not paths
    std::size_t chunk_entries_;
    // Every provides entry's name, with its manifest.
    Records provided_;
};

}  // namespace pkgindex::check
