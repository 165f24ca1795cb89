// ProblemOrder: the problems of a check, handed back by path, line, column
// and message (then in the order they were found), whatever order the
// file system listed the entries in.
//
// Problems are few on most trees and are then held and sorted in memory.
// Past a budget of memory they are sorted in runs, each written to an
// unnamed temporary file in TMPDIR (gone as soon as the program ends, even
// when killed), and the runs are merged as they are handed back: the
// memory stays flat however many problems a broken tree holds. Where no
// such file can be made or written, the problems stay in memory instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <vector>

#include "check/reporter.h"
#include "common/error.h"
#include "common/file_io.h"

namespace pkgindex::check {

class ProblemOrder {
public:
    // `held_bytes`: about how much memory the problems may take before a
    // run is written out.
    explicit ProblemOrder(std::size_t held_bytes = kHeldBytes);

    // The budget of the checker's problems in memory.
    static constexpr std::size_t kHeldBytes = 2U << 20;

    void add(Problem problem);

    std::size_t size() const { return count_; }

    // Calls `each` with every problem in order until it returns false;
    // empties the order. Fails only when a run written out cannot be read
    // back, after the problems before it were handed over.
    std::expected<void, Error> drain(const std::function<bool(const Problem&)>& each);

private:
    // A sorted run in the file: where it starts and how many bytes it has.
    struct Run {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    // Sorts what is held and writes it out as a run; false, with the
    // problems still held, when no file can take it.
    bool spill();
    // The indices of the held problems, in order.
    std::vector<std::uint32_t> held_order() const;
    // Merges the `count` runs from runs_[first] on into one run written at
    // the file's end.
    std::expected<Run, Error> merge_runs(std::size_t first, std::size_t count);

    std::size_t held_budget_;
    std::deque<Problem> held_;  // grows without moving what it holds
    std::size_t held_size_ = 0;
    std::size_t count_ = 0;
    FileHandle file_;
    std::uint64_t file_end_ = 0;
    std::vector<Run> runs_;  // in the order written: earlier problems first
    bool spill_failed_ = false;
};

}  // namespace pkgindex::check
