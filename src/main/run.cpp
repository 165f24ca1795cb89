// The run driver: the steps of one index build, in order.
//
// Every step either succeeds or ends the run through fail(), the one place
// that decides what a failure does. The transcript lines are printed here
// and nowhere else.
#include "main/run.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/file_io.h"
#include "common/text_display.h"
#include "discovery/manifest_walk.h"
#include "main/transcript.h"
#include "manifest/manifest_error.h"
#include "manifest/manifest_reader.h"
#include "manifest/record_memory.h"
#include "outputs/digest_file.h"
#include "outputs/flat_list.h"
#include "outputs/package_database.h"

namespace pkgindex {

namespace {

// Steps without a message of their own (reading and parsing a manifest, an
// entry name that is not UTF-8) are reported under this text.
constexpr std::string_view kFailedResultUsed = "Used the result of a failed step";

// The clock could not be read, or reads a time before the epoch.
constexpr std::string_view kBackwards = "Time went backwards?";

// Writes the diagnostic line; for a manifest that failed, a second line
// says where, since neither the reader's nor the walk's errors say which
// file they are about. That line has the form compilers write and editors
// jump to, the very line pkgindex-check reports for the same fault.
void report(const Failure& failure, const std::optional<std::string_view>& located = std::nullopt) {
    std::string text = diagnostic(failure);
    text += '\n';
    if (located) {
        text += *located;
        text += '\n';
    }
    (void)write_all(STDERR_FILENO, text);  // nowhere left to report a failure to report
}

// "<where>: error: <what>", with `what` kept to one line whatever it holds.
std::string located_error(std::string where, std::string_view what) {
    where += ": error: ";
    where += one_line(what);
    return where;
}

// Milliseconds since the epoch, read from the real-time clock once.
std::expected<StartTime, Failure> read_start_time() {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return std::unexpected(Failure{kBackwards, os_error(errno)});
    }
    if (now.tv_sec < 0) {
        // How far before the epoch, as seconds and nanoseconds.
        const long long before_ns = -(static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
        std::string how_far = std::to_string(before_ns / 1'000'000'000LL) + ".";
        std::string fraction = std::to_string(before_ns % 1'000'000'000LL);
        how_far += std::string(9 - fraction.size(), '0') + fraction;
        return std::unexpected(Failure{
            kBackwards, Error{"SystemTimeError: the clock reads " + how_far + "s before the epoch"}});
    }
    return static_cast<StartTime>(now.tv_sec) * 1000 + static_cast<StartTime>(now.tv_nsec / 1'000'000);
}

// What every failure does: the diagnostic, the transaction rolled back,
// the connection closed.
int fail_run(PackageDatabase& database, const Failure& failure,
             std::optional<std::string_view> located = std::nullopt) {
    report(failure, located);
    database.abandon_transaction();
    database.close();
    return kExitFailure;
}

// The steps, in order; `database` outlives every file they open.
int run_steps(PackageDatabase& database) {
    Transcript transcript;

    auto fail = [&](const Failure& failure, std::optional<std::string_view> located = std::nullopt) {
        return fail_run(database, failure, located);
    };

    // The clock, read once, and the first lines.
    auto start = read_start_time();
    if (!start) return fail(start.error());
    if (auto r = transcript.generating(*start); !r) return fail(r.error());
    if (auto r = transcript.print(Transcript::kCreating); !r) return fail(r.error());

    // The database, its table and the run's one transaction.
    if (auto r = database.open(); !r) return fail(r.error());
    if (auto r = database.create_table(); !r) return fail(r.error());
    if (auto r = transcript.print(Transcript::kCreated); !r) return fail(r.error());
    if (auto r = transcript.print(Transcript::kPopulating); !r) return fail(r.error());
    // The files written after the commit: one the run would refuse is
    // found now, before anything is committed.
    if (auto r = FlatNameList::check_target(); !r) return fail(r.error());
    if (auto r = check_digest_file_target(); !r) return fail(r.error());
    if (auto r = database.begin_transaction(); !r) return fail(r.error());

    // One manifest at a time, its text and record released before the next
    // is read; the walk is gone before the commit. A record and its row's
    // joined lists take their memory from `record_memory`.
    FlatNameList names;
    bool small_page_cache = false;
    {
        ManifestWalk walk;
        RecordMemory record_memory;
        for (;;) {
            record_memory.release();
            auto next = walk.next_manifest();
            if (!next) {
                WalkFailure& failure = next.error();
                // No position: the file as a whole cannot be read, or its
                // name (the walk's error then has no description) is not UTF-8.
                const std::string_view what =
                    failure.error.description.empty() ? kNameNotUtf8 : std::string_view(failure.error.description);
                const std::string located = located_error(display_path(failure.path), what);
                return fail(Failure{kFailedResultUsed, std::move(failure.error)}, located);
            }
            if (!next->has_value()) break;
            auto package = parse_manifest((*next)->text, record_memory.resource());
            if (!package) {
                const ManifestError& fault = package.error();
                const std::string located =
                    located_error(source_location((*next)->path, fault.line, fault.column), fault.message);
                return fail(Failure{kFailedResultUsed, Error{describe(fault)}}, located);
            }
            if (auto r = transcript.inserting(package->name, package->version, package->upstream); !r) {
                return fail(r.error());
            }
            if (auto r = database.store_package(*package); !r) return fail(r.error());
            names.append(package->name);
            // A list that can only grow in memory takes the room of the
            // page cache, so that the run's peak stays where it was.
            if (names.held_in_memory() && !small_page_cache) {
                database.use_small_page_cache();
                small_page_cache = true;
            }
        }
    }

    // The commit, its pages moved into ps4.db where a write-ahead log holds
    // them, then the name list.
    if (auto r = database.commit(); !r) return fail(r.error());
    if (auto r = database.checkpoint_write_ahead_log(); !r) return fail(r.error());
    if (auto r = names.write(); !r) return fail(r.error());
    if (auto r = transcript.print(Transcript::kPopulated); !r) return fail(r.error());
    if (auto r = transcript.print(Transcript::kGeneratingHash); !r) return fail(r.error());

    // The digest of the committed database, taken while the connection is
    // still open.
    auto digest = digest_database();
    if (!digest) return fail(digest.error());
    if (auto r = transcript.hash(digest->hex); !r) return fail(r.error());
    auto hash_file = write_digest_file(digest->hex);
    if (!hash_file) return fail(hash_file.error());
    if (auto r = transcript.print(Transcript::kHashFileCreated); !r) return fail(r.error());
    if (auto r = transcript.print(Transcript::kHashGenerated); !r) return fail(r.error());
    if (auto r = transcript.print(Transcript::kFinished); !r) return fail(r.error());

    // Closing: "ps4.hash", then the read handle on "ps4.db", the name list,
    // and the connection last of all.
    hash_file->reset();
    digest->source.reset();
    names.release();
    database.close();
    return kExitSuccess;
}

}  // namespace

int run_index() {
    PackageDatabase database;  // closed last, after every file

    // Nothing in the steps throws but an allocation, and the tree decides
    // how much is allocated (a huge manifest, millions of names): running
    // out ends the run like any other failure, with a diagnostic and a
    // rollback, never with an abort. A manifest's read reports its own.
    try {
        return run_steps(database);
    } catch (const std::bad_alloc&) {
        return fail_run(database, Failure{kFailedResultUsed, os_error(ENOMEM)});
    }
}

}  // namespace pkgindex
