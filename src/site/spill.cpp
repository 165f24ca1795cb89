/*
 * Stores records in numbered buckets, first in memory and, past a budget, in one temporary file.
 * Record writes its fields as variable-length numbers and length-prefixed texts; add() puts one
 * more length before the whole record, and RecordReader takes the fields apart again. spill()
 * appends whole buckets to the file and notes each stretch as a segment. read() visits a bucket's
 * segments and then what it still has in memory, which is the order added, because a bucket's
 * records in memory are newer than its segments.
 */
#include "site/spill.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>

namespace pkgindex::site {

namespace {

// Seven bits a byte, lowest first, with the high bit set on all but the last byte: 300 is written
// as AC 02, and a value below 128 takes one byte.
void put_number(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>(0x80 | (value & 0x7F));
        value >>= 7;
    }
    out += static_cast<char>(value);
}

// Takes at most ten bytes, enough for 64 bits; false if the input ends first or the tenth byte
// still announces another. The bytes read are gone from `in` even then.
bool get_number(std::string_view& in, std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (in.empty()) return false;
        const auto byte = static_cast<unsigned char>(in.front());
        in.remove_prefix(1);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

Error damaged() { return Error{"a temporary file does not read back as written"}; }

// Each record of `bytes` (length first), until one is cut short.
std::size_t visit_records(std::string_view bytes, const std::function<void(std::string_view)>& visit) {
    std::size_t used = 0;
    for (;;) {
        std::string_view rest = bytes.substr(used);
        std::uint64_t length = 0;
        // `rest` is a copy, so a record cut short leaves `used` at its start, and the caller can
        // try again with more bytes.
        if (!get_number(rest, length) || rest.size() < length) return used;
        visit(rest.substr(0, length));
        // Prefix and record together: with 10 bytes and a first record of 3, `rest` holds 9 after
        // the prefix, so `used` becomes 10 - 9 + 3 = 4.
        used = bytes.size() - rest.size() + length;
    }
}

}  // namespace

Record& Record::number(std::uint64_t value) {
    put_number(bytes_, value);
    return *this;
}

Record& Record::text(std::string_view value) {
    put_number(bytes_, value.size());
    bytes_ += value;
    return *this;
}

std::uint64_t RecordReader::number() {
    std::uint64_t value = 0;
    if (!get_number(rest_, value)) {
        damaged_ = true;
        // Dropping the rest makes later fields fail too, instead of being read from a wrong
        // position.
        rest_ = {};
        return 0;
    }
    return value;
}

std::string_view RecordReader::text() {
    const std::uint64_t length = number();
    if (length > rest_.size()) {
        damaged_ = true;
        rest_ = {};
        return {};
    }
    const std::string_view value = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return value;
}

SpillBuckets::SpillBuckets(std::size_t buckets, std::size_t budget)
    : memory_(buckets), segments_(buckets), budget_(budget) {}

std::expected<void, Error> SpillBuckets::add(std::size_t bucket, const Record& record) {
    std::string& out = memory_[bucket];
    const std::size_t before = out.size();
    put_number(out, record.bytes().size());
    out += record.bytes();
    held_ += out.size() - before;
    if (held_ > budget_) return spill();
    return {};
}

std::expected<void, Error> SpillBuckets::spill() {
    if (!file_.is_open()) {
        const char* dir = std::getenv("TMPDIR");
        if (dir == nullptr || *dir == '\0') dir = "/tmp";
        auto file = open_unnamed_temporary(dir);
        if (!file) return std::unexpected(Error{"cannot create a temporary file: " + file.error().description});
        file_ = std::move(*file);
    }
    // The largest buckets first, until half the budget is free: a bucket
    // that fills slowly stays in memory, and the segments stay few.
    std::vector<std::size_t> order;
    for (std::size_t b = 0; b < memory_.size(); ++b) {
        if (!memory_[b].empty()) order.push_back(b);
    }
    std::ranges::sort(order, [&](std::size_t x, std::size_t y) {
        return memory_[x].size() != memory_[y].size() ? memory_[x].size() > memory_[y].size() : x < y;
    });
    for (const std::size_t b : order) {
        // With a budget of 100, a spill starts once more than 100 bytes are held and stops at 50
        // or fewer.
        if (held_ <= budget_ / 2) break;
        std::string& bytes = memory_[b];
        if (auto written = write_all(file_.get(), bytes); !written) {
            return std::unexpected(Error{"cannot write a temporary file: " + written.error().description});
        }
        segments_[b].push_back({file_size_, bytes.size()});
        file_size_ += bytes.size();
        held_ -= bytes.size();
        bytes.clear();
        // clear() alone may keep the allocation, and the memory would stay in use while held_ no
        // longer counts it.
        bytes.shrink_to_fit();
    }
    return {};
}

std::expected<void, Error> SpillBuckets::read(std::size_t bucket, const std::function<void(std::string_view)>& visit) {
    std::string chunk;
    for (const Segment& segment : segments_[bucket]) {
        // Whole records of a segment, a chunk at a time.
        std::uint64_t at = segment.offset;
        const std::uint64_t end = segment.offset + segment.length;
        std::string carried;
        while (at < end) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, 1 << 20));
            chunk.resize(want);
            std::size_t got = 0;
            // pread may return less than asked. It leaves the file position alone, so a spill
            // after a read still appends at the end.
            while (got < want) {
                const ssize_t n = ::pread(file_.get(), chunk.data() + got, want - got, static_cast<off_t>(at + got));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return std::unexpected(Error{"cannot read a temporary file: " + os_error(errno).description});
                if (n == 0) return std::unexpected(damaged());
                got += static_cast<std::size_t>(n);
            }
            at += want;
            // A record may cross the end of a chunk: its first part waits in `carried` until later
            // chunks complete it.
            carried += chunk;
            const std::size_t used = visit_records(carried, visit);
            carried.erase(0, used);
        }
        if (!carried.empty()) return std::unexpected(damaged());
    }
    const std::string& held = memory_[bucket];
    if (visit_records(held, visit) != held.size()) return std::unexpected(damaged());
    return {};
}

std::size_t bucket_of(std::string_view text, std::size_t buckets) {
    // FNV-1a: fixed, so that the same input always lands in the same bucket.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        // Without the cast, a byte above 0x7F would be sign-extended where char is signed, and the
        // bucket would depend on the platform.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    // `buckets` must not be zero, as it is the divisor.
    return static_cast<std::size_t>(hash % buckets);
}

}  // namespace pkgindex::site
