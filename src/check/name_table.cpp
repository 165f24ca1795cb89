/*
 * Packs names into one growing block and path patterns into another, and finds a name through an
 * open-addressing index of slots with a tag beside each. add() first gets a pattern offset, then
 * writes the entry at the end of the block, and last points the name's slot at it. find() runs the
 * same slot_of() probe and returns a Ref, from which the accessors decode the entry's bytes. A Ref
 * counts units from the block's start, so it outlives a move of the block, while a pointer or view
 * into the block does not outlive an add() that moves it.
 */
#include "check/name_table.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "check/name_hash.h"

namespace pkgindex::check {

namespace {

// Stands for the name in a path pattern. A path never holds a NUL byte.
constexpr char kNameMark = '\0';

// Set by add() on the earlier of two same-named entries. The entry keeps its place, because
// for_each() walks the block by entry sizes and has to step over it.
constexpr unsigned char kReplaced = 1;
constexpr unsigned char kStored = 2;

// An entry: the digest, the pattern's offset, the flags, the name's length
// (7 bits a byte, low bits first) and the name's bytes, padded to a unit.
constexpr std::size_t kDigestAt = 0;
// Four bytes, an offset into patterns_ rather than a pointer, since that block may move too.
constexpr std::size_t kPatternAt = 8;
constexpr std::size_t kFlagsAt = 12;
constexpr std::size_t kLengthAt = 13;

constexpr std::size_t kMinBlock = 64 * 1024;

// Writes at most 10 bytes for a 64-bit length and returns how many. 300 becomes AC 02: the low
// seven bits 0x2C with the top bit set for "more follows", then 2. A length of 0 still takes one
// byte, which is why the test comes last.
std::size_t put_length(unsigned char* out, std::size_t length) {
    std::size_t n = 0;
    do {
        const auto low = static_cast<unsigned char>(length & 0x7F);
        length >>= 7;
        out[n++] = static_cast<unsigned char>(low | (length != 0 ? 0x80 : 0));
    } while (length != 0);
    return n;
}

// The length at `in` and the bytes it took.
std::pair<std::size_t, std::size_t> get_length(const unsigned char* in) {
    std::size_t length = 0;
    std::size_t n = 0;
    // Stops at the first byte whose top bit is clear, which put_length() writes last. AC 02 reads
    // back as 0x2C | (2 << 7) = 300.
    for (int shift = 0;; shift += 7) {
        const unsigned char byte = in[n++];
        length |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return {length, n};
    }
}

// `path` with each occurrence of `name` replaced by kNameMark.
std::string pattern(std::string_view name, std::string_view path) {
    // An empty name would be found at every position without moving `at` forward, and the loop
    // below would never end.
    if (name.empty()) return std::string(path);
    std::string out;
    out.reserve(path.size());
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t found = path.find(name, at);
        if (found == std::string_view::npos) {
            out += path.substr(at);
            break;
        }
        out += path.substr(at, found - at);
        out += kNameMark;
        // Goes on behind the match, so occurrences never overlap: "aa" in "aaa" gives one mark and
        // then "a".
        at = found + name.size();
    }
    return out;
}

// Whether `shape` with `name` for each marker is `path`, as path() puts it
// together.
bool spells(std::string_view shape, std::string_view name, std::string_view path) {
    // Each turn consumes the literal up to the next mark, then the name. For the name "foo",
    // "packages/", mark, "/", mark, ".SRCINFO" spells "packages/foo/foo.SRCINFO".
    for (;;) {
        const std::size_t mark = shape.find(kNameMark);
        const std::string_view literal = shape.substr(0, mark);
        if (!path.starts_with(literal)) return false;
        path.remove_prefix(literal.size());
        // After the last mark the path has to be used up, or a shape that spells just the
        // beginning of it would pass.
        if (mark == std::string_view::npos) return path.empty();
        if (!path.starts_with(name)) return false;
        path.remove_prefix(name.size());
        shape.remove_prefix(mark + 1);
    }
}

// Has to stay the same value as the name_hash() that find() takes from its caller, or the two
// would probe from different slots.
std::size_t hash_of(std::string_view name) { return static_cast<std::size_t>(name_hash(name)); }

// The tag of a hash: bits the slot number does not use.
std::uint8_t tag_of(std::size_t hash) { return static_cast<std::uint8_t>((hash >> 57) | 0x80); }

}  // namespace

NameTable::Block::~Block() {
    if (data_ != nullptr) ::munmap(data_, capacity_);
}

void NameTable::Block::reserve(std::size_t used, std::size_t more) {
    // `used` is never more than the capacity, so the subtraction cannot wrap.
    if (more <= capacity_ - used) return;
    // Doubles until the bytes fit: with 65530 of 65536 bytes used, room for 20 more takes the
    // block to 131072.
    std::size_t wanted = capacity_ == 0 ? kMinBlock : capacity_;
    while (wanted - used < more) wanted *= 2;
    void* moved = data_ == nullptr
                      ? ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                      : ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
    // Out of memory: ends the check as an allocation that fails anywhere
    // else does, with status 2 rather than an abort.
    if (moved == MAP_FAILED) throw std::bad_alloc();
    // Set only once the mapping has succeeded; a failed mremap leaves the old block mapped and
    // both fields as they were. Pointers taken from data() before this may now be stale.
    data_ = static_cast<unsigned char*>(moved);
    capacity_ = wanted;
}

// The slot count has to be a power of two, since slots are picked with `size - 1` as a mask, and
// both vectors must have the same length.
NameTable::NameTable() : index_(1024, 0), tags_(1024, 0) {}

NameTable::~NameTable() = default;

bool NameTable::replaced(Ref ref) const { return (entry(ref)[kFlagsAt] & kReplaced) != 0; }

// Must round exactly as add() does, because for_each() reaches the next entry by adding this size.
std::size_t NameTable::entry_size(Ref ref) const {
    const auto [length, bytes] = get_length(entry(ref) + kLengthAt);
    const std::size_t size = kLengthAt + bytes + length;
    return (size + kUnit - 1) / kUnit * kUnit;
}

std::uint64_t NameTable::digest(Ref ref) const {
    std::uint64_t value;
    // Copied out because entries start at multiples of 4, which need not suit an 8-byte integer.
    std::memcpy(&value, entry(ref) + kDigestAt, sizeof value);
    return value;
}

// The view points into the block, so a later add() that grows the block can leave it dangling.
std::string_view NameTable::name(Ref ref) const {
    const auto [length, bytes] = get_length(entry(ref) + kLengthAt);
    return {reinterpret_cast<const char*>(entry(ref) + kLengthAt + bytes), length};
}

// Undoes pattern(): follows the entry's offset to its shape and puts the entry's own name at each
// mark.
std::string NameTable::path(Ref ref) const {
    std::uint32_t at;
    std::memcpy(&at, entry(ref) + kPatternAt, sizeof at);
    const auto [length, bytes] = get_length(patterns_.data() + at);
    const std::string_view shape(reinterpret_cast<const char*>(patterns_.data() + at + bytes), length);
    const std::string_view name_text = name(ref);
    std::string out;
    for (const char c : shape) {
        if (c == kNameMark) {
            out += name_text;
        } else {
            out += c;
        }
    }
    return out;
}

void NameTable::mark_stored(Ref ref) { entry(ref)[kFlagsAt] |= kStored; }

bool NameTable::stored(Ref ref) const { return (entry(ref)[kFlagsAt] & kStored) != 0; }

std::uint32_t NameTable::pattern_of(std::string_view name, std::string_view path) {
    // Any pattern that spells the path with this name gives it back, so
    // the newest one serves whenever it does, without making another.
    if (have_pattern_) {
        const auto [length, bytes] = get_length(patterns_.data() + last_pattern_);
        if (spells(std::string_view(reinterpret_cast<const char*>(patterns_.data() + last_pattern_ + bytes), length),
                   name, path)) {
            return last_pattern_;
        }
    }
    const std::string shape = pattern(name, path);
    // Offsets are 32 bits: a table that large counts as out of memory.
    if (patterns_used_ + shape.size() + 10 > UINT32_MAX) throw std::bad_alloc();
    // Ten bytes is the most put_length() writes for a 64-bit size. The write position is taken
    // after this call, since the block may move in it.
    patterns_.reserve(patterns_used_, shape.size() + 10);
    last_pattern_ = static_cast<std::uint32_t>(patterns_used_);
    unsigned char* out = patterns_.data() + patterns_used_;
    const std::size_t bytes = put_length(out, shape.size());
    std::memcpy(out + bytes, shape.data(), shape.size());
    patterns_used_ += bytes + shape.size();
    have_pattern_ = true;
    return last_pattern_;
}

// The slot that holds `name`, or the empty slot where it would go. The probe ends because add()
// keeps a quarter of the slots empty.
std::size_t NameTable::slot_of(std::string_view name, std::size_t hash) const {
    const std::size_t mask = index_.size() - 1;
    const std::uint8_t tag = tag_of(hash);
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        // A real tag has its top bit set, so 0 can only mean an empty slot.
        if (tags_[slot] == 0) return slot;
        if (tags_[slot] == tag && this->name(index_[slot] - 1) == name) return slot;
    }
}

// Rebuilds the index at twice the size. Entries and their Refs stay as they are.
void NameTable::grow_index() {
    std::vector<std::uint32_t> old(index_.size() * 2, 0);
    old.swap(index_);
    tags_.assign(index_.size(), 0);
    const std::size_t mask = index_.size() - 1;
    for (const std::uint32_t held : old) {
        if (held == 0) continue;
        // The index holds no full hash, so it is computed again from the name in the entry.
        const std::size_t hash = hash_of(name(held - 1));
        // The names held are distinct, so the first empty slot will do without comparing any.
        std::size_t slot = hash & mask;
        while (index_[slot] != 0) slot = (slot + 1) & mask;
        index_[slot] = held;
        tags_[slot] = tag_of(hash);
    }
}

// Growing comes first, since it changes slot numbers: 1024 slots take 768 names, and the 769th
// doubles them. `name` must not be a view from name(), as the block may move before its bytes are
// copied.
std::optional<std::string> NameTable::add(std::string_view name, std::string_view path, std::uint64_t digest) {
    // At most three quarters full, so a probe ends soon.
    if ((count_ + 1) * 4 > index_.size() * 3) grow_index();

    const std::uint32_t shape = pattern_of(name, path);
    unsigned char length[10];
    const std::size_t length_bytes = put_length(length, name.size());
    // Rounded up to whole units: a 5-byte name takes 13 + 1 + 5 = 19 bytes, so 20, or 5 units.
    const std::size_t size = (kLengthAt + length_bytes + name.size() + kUnit - 1) / kUnit * kUnit;
    // Keeps every ref below UINT32_MAX, so that ref + 1 in the index never wraps to 0, the mark of
    // an empty slot.
    if ((used_ + size) / kUnit >= UINT32_MAX) throw std::bad_alloc();  // as above
    entries_.reserve(used_, size);
    // entry() works from this copy of the address, so it is refreshed after every reserve().
    block_ = entries_.data();
    const auto ref = static_cast<Ref>(used_ / kUnit);
    unsigned char* out = block_ + used_;
    std::memcpy(out + kDigestAt, &digest, sizeof digest);
    std::memcpy(out + kPatternAt, &shape, sizeof shape);
    out[kFlagsAt] = 0;
    std::memcpy(out + kLengthAt, length, length_bytes);
    std::memcpy(out + kLengthAt + length_bytes, name.data(), name.size());
    std::memset(out + kLengthAt + length_bytes + name.size(), 0, size - (kLengthAt + length_bytes + name.size()));
    used_ += size;

    const std::size_t hash = hash_of(name);
    const std::size_t slot = slot_of(name, hash);
    std::optional<std::string> earlier;
    if (index_[slot] != 0) {
        const Ref old = index_[slot] - 1;
        earlier = this->path(old);
        // The name keeps its one slot, which moves to the new entry below, so count_ does not
        // change here.
        entry(old)[kFlagsAt] |= kReplaced;
    } else {
        ++count_;
    }
    index_[slot] = ref + 1;
    tags_[slot] = tag_of(hash);
    newest_ = ref;
    return earlier;
}

// Fetches the slot where the probe starts; a probe that runs further reads on from there.
void NameTable::prefetch(std::string_view name) const {
    const std::size_t slot = hash_of(name) & (index_.size() - 1);
    __builtin_prefetch(&tags_[slot]);
    __builtin_prefetch(&index_[slot]);
}

std::optional<NameTable::Ref> NameTable::find(std::string_view name) const { return find(name, name_hash(name)); }

// `hash` must be name_hash(name): with another value the probe starts elsewhere and can miss a
// name that is in the table.
std::optional<NameTable::Ref> NameTable::find(std::string_view name, std::uint64_t hash) const {
    const std::uint32_t held = index_[slot_of(name, static_cast<std::size_t>(hash))];
    if (held == 0) return std::nullopt;
    return held - 1;
}

}  // namespace pkgindex::check
