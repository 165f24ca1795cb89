// NameTable: each package name the check has met, with the path of the
// manifest that gives it (the later of two same-named ones, as in a run)
// and the digest of the row that manifest would store, held in little
// memory: a repository of a million packages fits in a few tens of MiB.
//
// Entries are packed one after another in one growing block (the digest,
// the name's length and bytes, a reference to the path); the path is kept
// with each occurrence of the name replaced by a marker, and consecutive
// entries share that pattern, so "packages/x/NAME/NAME.SRCINFO" costs a
// few bytes. An open-addressing index of entry offsets finds a name. The
// block grows without being copied (the pages are moved, not read), so the
// table never holds two copies of itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pkgindex::check {

class NameTable {
public:
    // Where an entry lives; valid until the table is destroyed.
    using Ref = std::uint32_t;

    NameTable();
    ~NameTable();
    NameTable(const NameTable&) = delete;
    NameTable& operator=(const NameTable&) = delete;

    // Records that the manifest at `path` gives `name` with a row of
    // `digest`. When the name was met before, the later manifest replaces
    // the earlier one and the earlier path is returned.
    std::optional<std::string> add(std::string_view name, std::string_view path, std::uint64_t digest);

    // The entry of `name`, if it was met; `hash` is its name_hash()
    // (check/name_hash.h), when the caller has it already.
    std::optional<Ref> find(std::string_view name) const;
    std::optional<Ref> find(std::string_view name, std::uint64_t hash) const;
    // Asks for the memory that add(name, ...) or find(name) will read
    // first, ahead of the call.
    void prefetch(std::string_view name) const;

    // The entry the last add() made (the table must not be empty).
    Ref newest() const { return newest_; }

    std::uint64_t digest(Ref ref) const;
    std::string_view name(Ref ref) const;
    std::string path(Ref ref) const;

    // Marks the entry as met among the stored rows; whether it was.
    void mark_stored(Ref ref);
    bool stored(Ref ref) const;

    // Calls `visit` with every current entry (a replaced one left out), in
    // the order of the manifests that give them.
    template <typename Visit>
    void for_each(Visit&& visit) const {
        for (std::size_t at = 0; at < used_;) {
            const Ref ref = static_cast<Ref>(at / kUnit);
            if (!replaced(ref)) visit(ref);
            at += entry_size(ref);
        }
    }

    std::size_t size() const { return count_; }

private:
    static constexpr std::size_t kUnit = 4;  // entries start at multiples of this

    const unsigned char* entry(Ref ref) const { return block_ + static_cast<std::size_t>(ref) * kUnit; }
    unsigned char* entry(Ref ref) { return block_ + static_cast<std::size_t>(ref) * kUnit; }
    bool replaced(Ref ref) const;
    std::size_t entry_size(Ref ref) const;
    std::uint32_t pattern_of(std::string_view name, std::string_view path);
    void grow_index();
    std::size_t slot_of(std::string_view name, std::size_t hash) const;

    // Anonymous memory that grows in place or by moving its pages.
    class Block {
    public:
        Block() = default;
        ~Block();
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;
        // Room for `more` bytes after `used`; the address may change.
        void reserve(std::size_t used, std::size_t more);
        unsigned char* data() const { return data_; }

    private:
        unsigned char* data_ = nullptr;
        std::size_t capacity_ = 0;
    };

    unsigned char* block_ = nullptr;  // entries_.data()
    Block entries_;                   // the entries, packed
    std::size_t used_ = 0;
    std::size_t count_ = 0;             // current entries
    std::vector<std::uint32_t> index_;  // entry ref + 1; 0 for an empty slot
    // Beside each slot, seven bits of its name's hash (and the top bit
    // set): most probes end here, without reading the entry.
    std::vector<std::uint8_t> tags_;
    Block patterns_;                    // the path patterns, each with its length in front
    std::size_t patterns_used_ = 0;
    std::uint32_t last_pattern_ = 0;  // the offset of the newest one
    bool have_pattern_ = false;
    Ref newest_ = 0;
};

}  // namespace pkgindex::check
