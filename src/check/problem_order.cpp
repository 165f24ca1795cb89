// Problems held in memory up to a budget, then sorted runs in an unnamed
// temporary file, merged when they are handed back. A run is a sequence
// of records, each its length (8 bytes) then the problem's fields; the
// file is only ever read by this process.
#include "check/problem_order.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <utility>

#include "check/spill_file.h"

namespace pkgindex::check {

namespace {

// The bytes read or written at a time for one run.
constexpr std::size_t kRunBuffer = 64 * 1024;
// The most runs merged at once; more are first merged in groups of this
// many, so that the buffers of a merge stay within about 2 MiB.
constexpr std::size_t kFanIn = 32;

// The order every format lists problems in; equal problems keep the
// order they were found in.
bool before(const Problem& a, const Problem& b) {
    if (a.path != b.path) return a.path < b.path;  // byte order: char_traits compares as unsigned
    if (a.line != b.line) return a.line < b.line;
    if (a.column != b.column) return a.column < b.column;
    // Many problems of ps4.db (its stale rows) share its path.
    return a.message < b.message;
}

// About what a held problem takes in memory.
std::size_t held_size(const Problem& problem) {
    std::size_t size = sizeof(Problem) + problem.path.capacity() + problem.message.capacity();
    if (problem.description) size += problem.description->capacity();
    if (problem.note) size += problem.note->message.capacity();
    return size;
}

// --- records -----------------------------------------------------------------

void put_number(std::string& out, std::uint64_t value) {
    char bytes[8];
    std::memcpy(bytes, &value, sizeof bytes);
    out.append(bytes, sizeof bytes);
}

void put_text(std::string& out, std::string_view text) {
    put_number(out, text.size());
    out += text;
}

// Appends the record of `problem` to `out`.
void encode(const Problem& problem, std::string& out) {
    const std::size_t start = out.size();
    put_number(out, 0);  // the length, set below
    put_text(out, problem.path);
    put_number(out, problem.line);
    put_number(out, problem.column);
    put_number(out, static_cast<std::uint64_t>(problem.rule));
    put_text(out, problem.message);
    put_number(out, problem.description ? 1 : 0);
    if (problem.description) put_text(out, *problem.description);
    put_number(out, problem.char_column);
    put_number(out, problem.utf16_column);
    put_number(out, problem.note ? 1 : 0);
    if (problem.note) {
        put_text(out, problem.note->message);
        put_number(out, problem.note->line);
        put_number(out, problem.note->column);
        put_number(out, problem.note->char_column);
        put_number(out, problem.note->utf16_column);
    }
    const std::uint64_t length = out.size() - start - sizeof(std::uint64_t);
    std::memcpy(out.data() + start, &length, sizeof length);
}

// Reads the fields of one record back; nothing when the record is not
// one encode wrote.
class RecordReader {
public:
    explicit RecordReader(std::string_view bytes) : bytes_(bytes) {}

    std::optional<Problem> problem() {
        Problem problem{text(), 0, 0, RuleId::kInvalidManifest, std::string(), std::nullopt};
        problem.line = number();
        problem.column = number();
        const std::uint64_t rule = number();
        if (rule >= kRules.size()) ok_ = false;
        problem.rule = static_cast<RuleId>(ok_ ? rule : 0);
        problem.message = text();
        if (number() != 0) problem.description = text();
        problem.char_column = number();
        problem.utf16_column = number();
        if (number() != 0) {
            ProblemNote note;
            note.message = text();
            note.line = number();
            note.column = number();
            note.char_column = number();
            note.utf16_column = number();
            problem.note = std::move(note);
        }
        if (!ok_ || !bytes_.empty()) return std::nullopt;
        return problem;
    }

private:
    std::uint64_t number() {
        std::uint64_t value = 0;
        if (bytes_.size() < sizeof value) {
            ok_ = false;
            bytes_ = {};
            return 0;
        }
        std::memcpy(&value, bytes_.data(), sizeof value);
        bytes_.remove_prefix(sizeof value);
        return value;
    }

    std::string text() {
        const std::uint64_t size = number();
        if (size > bytes_.size()) {
            ok_ = false;
            bytes_ = {};
            return {};
        }
        std::string out(bytes_.substr(0, size));
        bytes_.remove_prefix(size);
        return out;
    }

    std::string_view bytes_;
    bool ok_ = true;
};

Error damaged_file() { return invalid_data("the temporary file of problems does not read back as written"); }

// --- the file ----------------------------------------------------------------

// Records appended to the file's end, a buffer at a time.
class RunWriter {
public:
    RunWriter(int fd, std::uint64_t offset) : fd_(fd), start_(offset), offset_(offset) {}

    std::expected<void, Error> add(const Problem& problem) {
        encode(problem, buffer_);
        if (buffer_.size() < kRunBuffer) return {};
        return flush();
    }

    std::expected<void, Error> flush() {
        if (auto written = write_at(fd_, offset_, buffer_); !written) return written;
        offset_ += buffer_.size();
        buffer_.clear();
        return {};
    }

    std::uint64_t start() const { return start_; }
    std::uint64_t end() const { return offset_; }

private:
    int fd_;
    std::uint64_t start_;
    std::uint64_t offset_;
    std::string buffer_;
};

// --- merging -----------------------------------------------------------------

// Where a merge takes its problems from: a run of the file, or the
// problems still held, in order. Each holds its next problem.
class Source {
public:
    Source(int fd, std::uint64_t offset, std::uint64_t length) : fd_(fd), offset_(offset), left_(length) {}
    Source(std::deque<Problem>& held, std::vector<std::uint32_t> order) : held_(&held), order_(std::move(order)) {}

    // Moves to the next problem; false at the end of the source.
    std::expected<bool, Error> advance() {
        if (held_ != nullptr) {
            if (next_held_ == order_.size()) return false;
            current_ = std::move((*held_)[order_[next_held_++]]);
            return true;
        }
        if (left_ == 0 && buffered().empty()) return false;
        auto length = take_number();
        if (!length) return std::unexpected(std::move(length.error()));
        auto bytes = take(*length);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        std::optional<Problem> problem = RecordReader(*bytes).problem();
        if (!problem) return std::unexpected(damaged_file());
        current_ = std::move(*problem);
        return true;
    }

    const Problem& current() const { return *current_; }

private:
    std::string_view buffered() const { return std::string_view(buffer_).substr(used_); }

    // Makes `size` bytes stand at the buffer's start, reading as needed.
    std::expected<void, Error> ensure(std::uint64_t size) {
        if (buffered().size() >= size) return {};
        if (size - buffered().size() > left_) return std::unexpected(damaged_file());
        buffer_.erase(0, used_);
        used_ = 0;
        const std::size_t have = buffer_.size();
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(
            left_, std::max<std::uint64_t>(size - have, kRunBuffer)));
        buffer_.resize(have + want);
        if (auto read = read_at(fd_, offset_, buffer_.data() + have, want, damaged_file()); !read) return read;
        offset_ += want;
        left_ -= want;
        return {};
    }

    std::expected<std::string_view, Error> take(std::uint64_t size) {
        if (auto ready = ensure(size); !ready) return std::unexpected(std::move(ready.error()));
        const std::string_view bytes = buffered().substr(0, size);
        used_ += size;
        return bytes;
    }

    std::expected<std::uint64_t, Error> take_number() {
        auto bytes = take(sizeof(std::uint64_t));
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        std::uint64_t value = 0;
        std::memcpy(&value, bytes->data(), sizeof value);
        return value;
    }

    int fd_ = -1;
    std::uint64_t offset_ = 0;
    std::uint64_t left_ = 0;  // bytes of the run not yet read
    std::string buffer_;
    std::size_t used_ = 0;
    std::deque<Problem>* held_ = nullptr;
    std::vector<std::uint32_t> order_;
    std::size_t next_held_ = 0;
    std::optional<Problem> current_;
};

// Hands every problem of `sources` to `each` in order until it returns
// false; among equal problems, the earlier source's come first.
std::expected<void, Error> merge(std::vector<Source>& sources,
                                 const std::function<std::expected<bool, Error>(const Problem&)>& each) {
    const auto later = [&sources](std::size_t i, std::size_t j) {
        const Problem& a = sources[i].current();
        const Problem& b = sources[j].current();
        if (before(a, b)) return false;
        if (before(b, a)) return true;
        return i > j;
    };
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heads(later);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto has = sources[i].advance();
        if (!has) return std::unexpected(std::move(has.error()));
        if (*has) heads.push(i);
    }
    while (!heads.empty()) {
        const std::size_t i = heads.top();
        heads.pop();
        auto go_on = each(sources[i].current());
        if (!go_on) return std::unexpected(std::move(go_on.error()));
        if (!*go_on) return {};
        auto has = sources[i].advance();
        if (!has) return std::unexpected(std::move(has.error()));
        if (*has) heads.push(i);
    }
    return {};
}

}  // namespace

ProblemOrder::ProblemOrder(std::size_t held_bytes) : held_budget_(held_bytes) {}

void ProblemOrder::add(Problem problem) {
    held_size_ += held_size(problem);
    held_.push_back(std::move(problem));
    ++count_;
    if (held_size_ > held_budget_ && !spill_failed_) spill_failed_ = !spill();
}

std::vector<std::uint32_t> ProblemOrder::held_order() const {
    // An order of indices, so the problems themselves are never moved.
    std::vector<std::uint32_t> order(held_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::sort(order, [this](std::uint32_t i, std::uint32_t j) {
        const Problem& a = held_[i];
        const Problem& b = held_[j];
        if (before(a, b)) return true;
        if (before(b, a)) return false;
        return i < j;
    });
    return order;
}

bool ProblemOrder::spill() {
    if (!file_.is_open()) {
        auto file = spill_file();
        if (!file) return false;
        file_ = std::move(*file);
    }
    RunWriter writer(file_.get(), file_end_);
    for (const std::uint32_t i : held_order()) {
        if (!writer.add(held_[i])) return false;
    }
    if (!writer.flush()) return false;
    runs_.push_back({writer.start(), writer.end() - writer.start()});
    file_end_ = writer.end();
    held_ = {};
    held_size_ = 0;
    return true;
}

std::expected<ProblemOrder::Run, Error> ProblemOrder::merge_runs(std::size_t first, std::size_t count) {
    std::vector<Source> sources;
    sources.reserve(count);
    for (std::size_t i = first; i < first + count; ++i) {
        sources.emplace_back(file_.get(), runs_[i].offset, runs_[i].length);
    }
    RunWriter writer(file_.get(), file_end_);
    auto merged = merge(sources, [&writer](const Problem& problem) -> std::expected<bool, Error> {
        if (auto added = writer.add(problem); !added) return std::unexpected(std::move(added.error()));
        return true;
    });
    if (!merged) return std::unexpected(std::move(merged.error()));
    if (auto flushed = writer.flush(); !flushed) return std::unexpected(std::move(flushed.error()));
    file_end_ = writer.end();
    return Run{writer.start(), writer.end() - writer.start()};
}

std::expected<void, Error> ProblemOrder::drain(const std::function<bool(const Problem&)>& each) {
    // Whatever happens, the order is empty afterwards.
    struct Reset {
        ProblemOrder& order;
        ~Reset() {
            order.held_ = {};
            order.held_size_ = 0;
            order.count_ = 0;
            order.runs_.clear();
            order.file_.reset();
            order.file_end_ = 0;
            order.spill_failed_ = false;
        }
    } reset{*this};

    // Merged in passes until few enough are left: each group of kFanIn
    // consecutive runs into one run that takes the group's place, so a
    // pass writes every problem once more, and the earlier runs stay
    // first, so equal problems keep their order.
    while (runs_.size() > kFanIn) {
        std::vector<Run> merged_runs;
        std::size_t first = 0;
        for (; first < runs_.size(); first += kFanIn) {
            const std::size_t count = std::min(kFanIn, runs_.size() - first);
            if (count == 1) {
                merged_runs.push_back(runs_[first]);
                continue;
            }
            auto merged = merge_runs(first, count);
            if (!merged) break;  // the file is full: the rest merged all at once instead
            merged_runs.push_back(*merged);
        }
        const bool full = first < runs_.size();
        if (full) merged_runs.insert(merged_runs.end(), runs_.begin() + static_cast<std::ptrdiff_t>(first), runs_.end());
        runs_ = std::move(merged_runs);
        if (full) break;
    }
    std::vector<Source> sources;
    sources.reserve(runs_.size() + 1);
    for (const Run& run : runs_) sources.emplace_back(file_.get(), run.offset, run.length);
    sources.emplace_back(held_, held_order());
    return merge(sources, [&each](const Problem& problem) -> std::expected<bool, Error> { return each(problem); });
}

}  // namespace pkgindex::check
