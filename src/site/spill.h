// Records kept in numbered buckets, in the order they were added, in a
// bounded amount of memory: past the budget, every bucket's records are
// written to one unnamed temporary file in TMPDIR, and read back from there
// bucket by bucket. How much memory is given never changes what is read
// back, only where it was kept meanwhile.
//
// A record is a few fields, each a number or a text (Record and
// RecordReader), so a bucket's records can be read back one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/file_io.h"

namespace pkgindex::site {

// Appends fields to a record.
class Record {
public:
    Record& number(std::uint64_t value);
    Record& text(std::string_view value);
    std::string_view bytes() const { return bytes_; }
    void clear() { bytes_.clear(); }

private:
    std::string bytes_;
};

// Reads the fields of a record back, in the order they were written. A
// record that ends early reads as zeros and empty texts, and says so.
class RecordReader {
public:
    explicit RecordReader(std::string_view bytes) : rest_(bytes) {}
    std::uint64_t number();
    std::string_view text();
    bool damaged() const { return damaged_; }

private:
    std::string_view rest_;
    bool damaged_ = false;
};

class SpillBuckets {
public:
    // `buckets` buckets sharing `budget` bytes of memory.
    SpillBuckets(std::size_t buckets, std::size_t budget);

    std::size_t buckets() const { return memory_.size(); }

    std::expected<void, Error> add(std::size_t bucket, const Record& record);

    // Calls `visit` with each record of `bucket`, in the order added.
    std::expected<void, Error> read(std::size_t bucket, const std::function<void(std::string_view)>& visit);

private:
    std::expected<void, Error> spill();

    struct Segment {
        std::uint64_t offset;
        std::uint64_t length;
    };
    std::vector<std::string> memory_;
    std::vector<std::vector<Segment>> segments_;
    std::size_t held_ = 0;
    std::size_t budget_;
    std::uint64_t file_size_ = 0;
    FileHandle file_;
};

// A bucket for a text, the same in every run.
std::size_t bucket_of(std::string_view text, std::size_t buckets);

}  // namespace pkgindex::site
