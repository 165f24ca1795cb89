// The failure points of a run: the real binary, with the fault library
// preloaded, over a small repository whose database an earlier run filled.
//
// A traced run first lists every file call the run makes on the files it
// owns or touches: the manifests, ps4.db and its journal, ps4.flat,
// ps4.hash and standard output. Then each call in turn is made to fail
// (an error, an interruption, a write of nothing or of one byte, a kill),
// and what the run did is checked against what a failure at that point must
// do: the exit status, the diagnostic, the transcript printed so far, and
// what ps4.db, ps4.flat and ps4.hash hold afterwards. A table of named
// cases adds what that sweep cannot say: the exact diagnostics of faults in
// SQLite's own handling of its files, faults that hit several calls in a row
// or cut a transfer short before a second fault, and errors other than the
// one the sweep picks for a call.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "fault_support.h"

namespace pkgindex {
namespace {

using testing::database_state;
using testing::DatabaseState;
using testing::fault_env;
using testing::file_bytes;
using testing::kSanitizedBuild;
using testing::kSanitizedSkipReason;
using testing::manifest_json;
using testing::read_trace;
using testing::restore_file;
using testing::run_pkgindex;
using testing::RunOptions;
using testing::RunResult;
using testing::sha512_hex_of_file;
using testing::split_lines;
using testing::TempDir;
using testing::TracedCall;
using testing::write_file;
namespace fs = std::filesystem;

using Rows = std::vector<std::vector<std::string>>;

constexpr int kKilled = 128 + 9;

// The steps' messages.
constexpr const char* kOpenFailed = "Failed to create database! Aborting...";
constexpr const char* kTableFailed = "Failed to insert table into database! Aborting...";
constexpr const char* kStoreFailed = "Failed to insert package into database! Aborting...";
constexpr const char* kCommitFailed = "Failed to commit transaction!";
constexpr const char* kFailedStep = "Used the result of a failed step";
// How the reader describes a manifest of which nothing was read.
constexpr const char* kEmptyManifest = "Error(\"EOF while parsing a value\", line: 1, column: 0)";
constexpr const char* kFlatCreate = "Failed to create flat db";
constexpr const char* kFlatWrite = "Failed to write flat db";
constexpr const char* kDigestOpen = "Failed to open ps4.db! Aborting...";
constexpr const char* kDigestRead = "Failed to read ps4.db! Aborting...";
constexpr const char* kHashCreate = "Failed to create ps4.hash! Aborting...";
constexpr const char* kHashWrite = "Failed to write to ps4.hash! Aborting...";
constexpr const char* kStdout = "Failed to write the progress transcript to standard output";
constexpr const char* kWriteZero = "write zero: failed to write whole buffer";

// How the operating system's errors are described, written out here rather
// than taken from the tool's own table.
std::string os_error(int errnum) {
    static const std::map<int, std::string> kDescriptions = {
        {EINTR, "os error 4 (Interrupted): Interrupted system call"},
        {EIO, "os error 5 (InputOutput): Input/output error"},
        {EACCES, "os error 13 (PermissionDenied): Permission denied"},
        {ENOSPC, "os error 28 (StorageFull): No space left on device"},
    };
    return kDescriptions.at(errnum);
}

std::string with(const char* message, const std::string& description) {
    return std::string(message) + ": " + description;
}

// The small repository: three manifests in two directories (the walk's
// order is the file system's), over a database whose earlier run stored
// two of them with another version and a package whose manifest is gone.
constexpr std::size_t kManifests = 3;
constexpr std::size_t kTranscriptLines = 4 + kManifests + 6;

// What the files hold after a run that stopped at some point.
enum class Left {
    untouched,     // rows, ps4.flat and ps4.hash as the earlier run left them
    committed,     // this run's rows; ps4.flat and ps4.hash as before
    flat_cut,      // this run's rows; ps4.flat holds `cut` bytes of its list; ps4.hash as before
    flat_written,  // this run's rows and list; ps4.hash as before
    hash_cut,      // this run's rows and list; ps4.hash holds `cut` characters of the digest
    complete,      // this run's rows and list, and the digest of ps4.db
};

const char* name_of(Left left) {
    switch (left) {
        case Left::untouched: return "untouched";
        case Left::committed: return "committed";
        case Left::flat_cut: return "flat_cut";
        case Left::flat_written: return "flat_written";
        case Left::hash_cut: return "hash_cut";
        case Left::complete: return "complete";
    }
    return "?";
}

// One run under a fault and what it left.
struct Outcome {
    RunResult run;
    std::optional<std::string> db_digest;  // sha512 of ps4.db as the run left it
    bool journal_left = false;
    DatabaseState database;  // after a hot journal, if any, has been rolled back
    std::optional<std::string> flat;
    std::optional<std::string> hash;
};

std::string normalize_transcript(const std::string& out) {
    // The first line carries the start time, which differs from run to run.
    constexpr std::string_view kFirst = " Generating PS4 Database at ";
    if (!out.starts_with(kFirst)) return out;
    std::size_t end = kFirst.size();
    while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
    if (end == kFirst.size() || out.compare(end, 2, " \n") != 0) return out;
    return std::string(kFirst) + "<start>" + out.substr(end);
}

// The repository, the earlier run's files, and a traced run without faults
// that every faulted run is compared with. Built once per test process.
struct Reference {
    TempDir repo;
    std::optional<std::string> db_before, flat_before, hash_before;
    Rows rows_before;
    Rows rows_after;
    std::string flat_after;
    std::vector<std::string> transcript;  // normalized, line by line, without line ends
    std::size_t hash_line = 0;            // index of "=> Hash: ..." in it
    std::vector<TracedCall> trace;
    std::vector<std::size_t> lines_before;  // per call: transcript lines printed before it
    std::size_t journal_unlink = 0, flat_open = 0, flat_write = 0, digest_open = 0, hash_open = 0,
                hash_write = 0;  // trace indexes of the calls that change what a stop leaves

    Reference() {
        write_file(repo / "packages/core/a.SRCINFO", manifest_json("a", "1", 1));
        write_file(repo / "packages/core/b.SRCINFO", manifest_json("b", "1", 2));
        write_file(repo / "packages/extra/gone.SRCINFO", manifest_json("gone", "1", 3));
        const RunResult earlier = run_pkgindex(repo.path());
        if (earlier.status != 0) throw std::runtime_error("earlier run failed: " + earlier.err);
        fs::remove(repo / "packages/extra/gone.SRCINFO");
        write_file(repo / "packages/core/a.SRCINFO", manifest_json("a", "2", 1));
        write_file(repo / "packages/core/b.SRCINFO", manifest_json("b", "2", 2));
        write_file(repo / "packages/extra/c/c.SRCINFO", manifest_json("c", "2", 4));

        db_before = file_bytes(repo / "ps4.db");
        flat_before = file_bytes(repo / "ps4.flat");
        hash_before = file_bytes(repo / "ps4.hash");
        rows_before = database_state(repo / "ps4.db").rows;

        TempDir scratch;
        const fs::path trace_path = scratch / "trace";
        RunOptions options;
        options.extra_env = fault_env("", trace_path);
        const RunResult reference = run_pkgindex(repo.path(), options);
        if (reference.status != 0) throw std::runtime_error("reference run failed: " + reference.err);
        rows_after = database_state(repo / "ps4.db").rows;
        flat_after = *file_bytes(repo / "ps4.flat");
        transcript = split_lines(normalize_transcript(reference.out));
        if (transcript.size() != kTranscriptLines) throw std::runtime_error("unexpected transcript");
        for (std::size_t i = 0; i < transcript.size(); ++i) {
            if (transcript[i].starts_with("=> Hash: ")) hash_line = i;
        }

        trace = read_trace(trace_path);
        std::size_t printed = 0;
        for (std::size_t i = 0; i < trace.size(); ++i) {
            const TracedCall& c = trace[i];
            lines_before.push_back(printed);
            if (c.call == "write" && c.path == "fd:1") ++printed;
            auto first = [&](std::size_t& slot, const char* call, const char* path) {
                if (slot == 0 && c.call == call && c.path == path) slot = i;
            };
            first(journal_unlink, "unlink", "ps4.db-journal");
            first(flat_open, "open", "ps4.flat");
            first(flat_write, "write", "ps4.flat");
            first(hash_open, "open", "ps4.hash");
            first(hash_write, "write", "ps4.hash");
            if (flat_write != 0 && digest_open == 0 && c.call == "open" && c.path == "ps4.db") digest_open = i;
        }
        if (journal_unlink == 0 || flat_write == 0 || digest_open == 0 || hash_write == 0) {
            throw std::runtime_error("the traced run lacks a call the tests rely on");
        }
        put_back_earlier_state();
    }

    void put_back_earlier_state() const {
        restore_file(repo / "ps4.db", db_before);
        restore_file(repo / "ps4.db-journal", std::nullopt);
        restore_file(repo / "ps4.flat", flat_before);
        restore_file(repo / "ps4.hash", hash_before);
    }

    // What the files hold when the run stops right at trace call `t`,
    // before it takes effect: a failed or killed transaction is rolled
    // back (by the run, or by the next connection from the journal).
    Left left_at(std::size_t t) const {
        if (t <= journal_unlink) return Left::untouched;
        if (t <= flat_open) return Left::committed;
        if (t <= flat_write) return Left::flat_cut;
        if (t <= hash_open) return Left::flat_written;
        if (t <= hash_write) return Left::hash_cut;
        return Left::complete;
    }

    // The trace index of the nth `call` on `path`.
    std::size_t point(const std::string& call, const std::string& path, long nth) const {
        for (std::size_t i = 0; i < trace.size(); ++i) {
            if (trace[i].call == call && trace[i].path == path && trace[i].ordinal == nth) return i;
        }
        throw std::runtime_error("no call " + call + " #" + std::to_string(nth) + " on " + path);
    }

    Outcome run(const std::string& rule) const {
        put_back_earlier_state();
        Outcome o;
        RunOptions options;
        options.extra_env = fault_env(rule);
        o.run = run_pkgindex(repo.path(), options);
        if (fs::exists(repo / "ps4.db")) o.db_digest = sha512_hex_of_file(repo / "ps4.db");
        o.journal_left = fs::exists(repo / "ps4.db-journal");
        o.flat = file_bytes(repo / "ps4.flat");
        o.hash = file_bytes(repo / "ps4.hash");
        o.database = database_state(repo / "ps4.db");
        return o;
    }

    // The first `lines` lines of the transcript, with the digest of the
    // database the run left.
    std::string transcript_prefix(std::size_t lines, const Outcome& o) const {
        std::string text;
        for (std::size_t i = 0; i < lines && i < transcript.size(); ++i) {
            text += (i == hash_line ? "=> Hash: " + o.db_digest.value_or("?") : transcript[i]) + "\n";
        }
        return text;
    }
};

const Reference& reference() {
    static const Reference instance;
    return instance;
}

// Checks the files against what a stop that leaves `left` must leave.
void expect_left(const Reference& ref, const Outcome& o, Left left, std::size_t cut = 0) {
    SCOPED_TRACE(std::string("expected to leave: ") + name_of(left));
    EXPECT_EQ(o.database.integrity, "ok");
    const bool rows_new = left != Left::untouched;
    EXPECT_EQ(o.database.rows, rows_new ? ref.rows_after : ref.rows_before);

    switch (left) {
        case Left::untouched:
        case Left::committed:
            EXPECT_EQ(o.flat, ref.flat_before);
            break;
        case Left::flat_cut:
            ASSERT_LT(cut, ref.flat_after.size());
            EXPECT_EQ(o.flat, ref.flat_after.substr(0, cut));
            break;
        default:
            EXPECT_EQ(o.flat, ref.flat_after);
    }
    switch (left) {
        case Left::hash_cut:
            ASSERT_TRUE(o.db_digest.has_value());
            ASSERT_LT(cut, 128u);
            EXPECT_EQ(o.hash, o.db_digest->substr(0, cut));
            break;
        case Left::complete:
            EXPECT_EQ(o.hash, o.db_digest);
            EXPECT_FALSE(o.journal_left);
            break;
        default:
            EXPECT_EQ(o.hash, ref.hash_before);
    }
}

// Checks a run that must end with `status` and `diagnostic` (empty for a
// complete run), having printed `lines` transcript lines, leaving `left`.
void expect_outcome(const Reference& ref, const Outcome& o, int status, const std::string& diagnostic,
                    std::size_t lines, Left left, std::size_t cut = 0) {
    EXPECT_EQ(o.run.status, status);
    // A failure met while reading a manifest is followed by the line saying
    // where, in the compiler form: the manifest, the reader's position when
    // it gave one (column 0 shown as 1), and what went wrong.
    const std::string& err = o.run.err;
    const std::size_t first_end = err.find('\n');
    const std::string first = first_end == std::string::npos ? err : err.substr(0, first_end + 1);
    EXPECT_EQ(first, diagnostic.empty() ? "" : diagnostic + "\n");
    const std::string rest = first_end == std::string::npos ? "" : err.substr(first_end + 1);
    if (!rest.empty()) {
        const std::string prefix = std::string(kFailedStep) + ": ";
        ASSERT_TRUE(diagnostic.starts_with(prefix)) << err;
        const std::string description = diagnostic.substr(prefix.size());
        const std::string where_what =
            description == kEmptyManifest ? ":1:1: error: EOF while parsing a value" : ": error: " + description;
        EXPECT_TRUE(rest.starts_with("packages/") && rest.ends_with(".SRCINFO" + where_what + "\n") &&
                    std::count(rest.begin(), rest.end(), '\n') == 1)
            << err;
    }
    if (status == 0) lines = kTranscriptLines;
    EXPECT_EQ(normalize_transcript(o.run.out), ref.transcript_prefix(lines, o));
    expect_left(ref, o, left, cut);
}

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (kSanitizedBuild) GTEST_SKIP() << kSanitizedSkipReason;
    }
};

// --- the named failure points ------------------------------------------------

constexpr std::size_t kFromTrace = static_cast<std::size_t>(-1);

struct NamedCase {
    const char* name;
    std::string rule;
    int status;
    std::string diagnostic;       // the whole of standard error but its line end
    Left left;
    std::size_t cut = 0;          // for flat_cut and hash_cut
    std::size_t lines = kFromTrace;  // transcript lines printed; by default those before the faulted call
};

std::string sqlite(const char* cls, int code, const char* message) {
    return std::string("SqliteFailure(class: ") + cls + ", code: " + std::to_string(code) + ", message: \"" +
           message + "\")";
}

const std::vector<NamedCase>& named_cases() {
    static const std::vector<NamedCase> cases = {
        // The database and its journal.
        {"DatabaseCannotBeOpened", "call=open;path=ps4.db;times=2;errno=EACCES", 101,
         with(kOpenFailed, sqlite("CannotOpen", SQLITE_CANTOPEN, "unable to open database file: ps4.db")), Left::untouched},
        {"DatabaseOpenedReadOnlyAfterRefusal", "call=open;path=ps4.db;errno=EACCES", 101,
         with(kStoreFailed, sqlite("ReadOnly", SQLITE_READONLY, "attempt to write a readonly database")), Left::untouched, 0,
         5},
        {"JournalFullAtFirstInsert", "call=pwrite;path=ps4.db-journal;errno=ENOSPC", 101,
         with(kStoreFailed, sqlite("DiskFull", SQLITE_FULL, "database or disk is full")), Left::untouched},
        {"JournalCannotBeCreated", "call=open;path=ps4.db-journal;errno=EACCES", 101,
         with(kStoreFailed, sqlite("ReadOnly", SQLITE_READONLY_DIRECTORY, "attempt to write a readonly database")), Left::untouched},
        {"DiskFullWritingTheDatabaseAtCommit", "call=pwrite;path=ps4.db;errno=ENOSPC", 101,
         with(kCommitFailed, sqlite("DiskFull", SQLITE_FULL, "database or disk is full")), Left::untouched},
        {"DiskFullOnTheLastDatabaseWriteAtCommit", "call=pwrite;path=ps4.db;nth=3;errno=ENOSPC", 101,
         with(kCommitFailed, sqlite("DiskFull", SQLITE_FULL, "database or disk is full")), Left::untouched},
        {"JournalSyncFailsAtCommit", "call=fdatasync;path=ps4.db-journal;errno=EIO", 101,
         with(kCommitFailed, sqlite("SystemIoFailure", SQLITE_IOERR_FSYNC, "disk I/O error")), Left::untouched},
        {"DatabaseSyncFailsAfterItsPagesAreWritten", "call=fdatasync;path=ps4.db;errno=EIO", 101,
         with(kCommitFailed, sqlite("SystemIoFailure", SQLITE_IOERR_FSYNC, "disk I/O error")), Left::untouched},
        {"JournalCannotBeDeletedAtCommit", "call=unlink;path=ps4.db-journal;errno=EIO", 101,
         with(kCommitFailed, sqlite("SystemIoFailure", SQLITE_IOERR_DELETE, "disk I/O error")), Left::untouched},

        // A manifest.
        {"ManifestReadInOneByteSteps", "call=read;path=c.SRCINFO;times=0;transfer=1", 0, "", Left::complete},

        // ps4.flat.
        {"FlatPartialWriteThenDiskFull",
         "call=write;path=ps4.flat;transfer=3|call=write;path=ps4.flat;nth=2;errno=ENOSPC", 101,
         with(kFlatWrite, os_error(ENOSPC)), Left::flat_cut, 3},
        {"FlatPartialWriteThenNothing",
         "call=write;path=ps4.flat;transfer=2|call=write;path=ps4.flat;nth=2;transfer=0", 101,
         with(kFlatWrite, kWriteZero), Left::flat_cut, 2},
        {"FlatWrittenThreeBytesAtATime", "call=write;path=ps4.flat;times=0;transfer=3", 0, "", Left::complete},

        // The digest of ps4.db.
        {"DigestReadsShort", "call=read;path=ps4.db;times=0;transfer=100", 0, "", Left::complete},

        // ps4.hash.
        {"HashPartialWriteThenIoError",
         "call=write;path=ps4.hash;transfer=64|call=write;path=ps4.hash;nth=2;errno=EIO", 101,
         with(kHashWrite, os_error(EIO)), Left::hash_cut, 64},
        {"HashWrittenOneByteAtATime", "call=write;path=ps4.hash;times=0;transfer=1", 0, "", Left::complete},

        // Standard output, failing with another error than the sweep's;
        // one write per line: nth=5 is the first " Inserting" line.
        {"StdoutInterruptedFiveTimesInARow", "call=write;path=fd:1;times=5;errno=EINTR", 0, "", Left::complete},
        {"StdoutOneByteAtATime", "call=write;path=fd:1;times=0;transfer=1", 0, "", Left::complete},
        {"StdoutFailsOnFirstLine", "call=write;path=fd:1;errno=EIO", 101, with(kStdout, os_error(EIO)),
         Left::untouched},
        {"StdoutFailsOnAnInsertLine", "call=write;path=fd:1;nth=5;errno=EIO", 101, with(kStdout, os_error(EIO)),
         Left::untouched},
    };
    return cases;
}

void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name << " (" << c.rule << ")"; }

class NamedFailurePoint : public FaultTest, public ::testing::WithParamInterface<NamedCase> {};

TEST_P(NamedFailurePoint, EndsAsItMustAndLeavesTheFilesAsTheyMustBe) {
    const Reference& ref = reference();
    const NamedCase& c = GetParam();
    SCOPED_TRACE("PKGINDEX_FAULT=" + c.rule);
    std::size_t lines = c.lines;
    if (lines == kFromTrace) {
        // The transcript lines printed before the call the first rule hits.
        std::map<std::string, std::string> first_rule;
        std::istringstream items(c.rule.substr(0, c.rule.find('|')));
        for (std::string item; std::getline(items, item, ';');) {
            const std::size_t eq = item.find('=');
            first_rule[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
        }
        const long nth = first_rule.contains("nth") ? std::stol(first_rule["nth"]) : 1;
        lines = ref.lines_before[ref.point(first_rule["call"], first_rule["path"], nth)];
    }
    const Outcome o = ref.run(c.rule);
    expect_outcome(ref, o, c.status, c.diagnostic, lines, c.left, c.cut);
}

INSTANTIATE_TEST_SUITE_P(Run, NamedFailurePoint, ::testing::ValuesIn(named_cases()),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// --- every traced call, each fault in turn -----------------------------------

enum class Fault { error, interrupt, write_nothing, one_byte, kill };

const char* name_of(Fault fault) {
    switch (fault) {
        case Fault::error: return "Error";
        case Fault::interrupt: return "Interrupt";
        case Fault::write_nothing: return "WriteNothing";
        case Fault::one_byte: return "OneByte";
        case Fault::kill: return "Kill";
    }
    return "?";
}

bool is_transfer(const std::string& call) {
    return call == "read" || call == "write" || call == "pread" || call == "pwrite";
}

bool is_sqlite_file(const std::string& path) { return path == "ps4.db" || path == "ps4.db-journal"; }

bool is_covered(const TracedCall& c) {
    return c.path == "fd:1" || c.path == "ps4.db" || c.path == "ps4.db-journal" || c.path == "ps4.flat" ||
           c.path == "ps4.hash" || c.path.ends_with(".SRCINFO");
}

// The error a failing call reports: refusals for opens, a full disk for
// writes, an input/output error otherwise.
int error_for(const std::string& call) {
    if (call == "open") return EACCES;
    if (call == "write" || call == "pwrite") return ENOSPC;
    return EIO;
}

// The rule that puts `fault` on traced call `c`, or nullopt where the fault
// says nothing of the tool: a read of nothing is an end of file, and
// SQLite's own files are read by SQLite.
std::optional<std::string> rule_for(const TracedCall& c, Fault fault) {
    std::string rule = "call=" + c.call + ";path=" + c.path + ";nth=" + std::to_string(c.ordinal) + ";";
    switch (fault) {
        case Fault::error: return rule + "errno=" + std::to_string(error_for(c.call));
        case Fault::interrupt: return rule + "errno=EINTR";
        case Fault::write_nothing:
            if (c.call == "write" || c.call == "pwrite") return rule + "transfer=0";
            if (c.call == "read" && c.path.ends_with(".SRCINFO")) return rule + "transfer=0";
            return std::nullopt;
        case Fault::one_byte:
            if (!is_transfer(c.call)) return std::nullopt;
            return rule + "transfer=1";
        case Fault::kill: return rule + "kill";
    }
    return std::nullopt;
}

// What the run must do when a call on one of its own files (not SQLite's)
// meets the fault: the diagnostic, or "" when it must complete.
std::string own_file_diagnostic(const Reference& ref, std::size_t t, Fault fault) {
    const TracedCall& c = ref.trace[t];
    const int error = fault == Fault::interrupt ? EINTR : error_for(c.call);
    const bool fails = fault == Fault::error;
    if (c.call == "close") return "";  // a failure to close is ignored
    if (c.path.ends_with(".SRCINFO")) {
        if (c.call == "fstat") return with(kFailedStep, os_error(error));
        if (fault == Fault::write_nothing && c.ordinal == 1) {
            // Nothing read at all is an empty manifest.
            return with(kFailedStep, kEmptyManifest);
        }
        return fails ? with(kFailedStep, os_error(error)) : "";
    }
    if (c.path == "fd:1") {
        if (fault == Fault::write_nothing) return with(kStdout, kWriteZero);
        return fails ? with(kStdout, os_error(error)) : "";
    }
    if (c.path == "ps4.flat") {
        if (c.call == "open") return fails ? with(kFlatCreate, os_error(error)) : "";
        if (fault == Fault::write_nothing) return with(kFlatWrite, kWriteZero);
        return fails ? with(kFlatWrite, os_error(error)) : "";
    }
    if (c.path == "ps4.hash") {
        if (c.call == "open") return fails ? with(kHashCreate, os_error(error)) : "";
        if (fault == Fault::write_nothing) return with(kHashWrite, kWriteZero);
        return fails ? with(kHashWrite, os_error(error)) : "";
    }
    // ps4.db as the digest reads it: reads are not repeated when interrupted.
    if (c.call == "open") return fails ? with(kDigestOpen, os_error(error)) : "";
    if (fault == Fault::one_byte) return "";
    return with(kDigestRead, os_error(error));
}

bool is_digest_call(const Reference& ref, std::size_t t) {
    const TracedCall& c = ref.trace[t];
    return c.path == "ps4.db" && (c.call == "read" || t == ref.digest_open);
}

// SQLite's class name for a result code, by its primary code (the low
// eight bits), written out here.
std::string sqlite_class(int code) {
    static const std::map<int, std::string> kClasses = {
        {SQLITE_BUSY, "DatabaseBusy"},
        {SQLITE_READONLY, "ReadOnly"},
        {SQLITE_IOERR, "SystemIoFailure"},
        {SQLITE_CORRUPT, "DatabaseCorrupt"},
        {SQLITE_FULL, "DiskFull"},
        {SQLITE_CANTOPEN, "CannotOpen"},
        {SQLITE_PROTOCOL, "FileLockingProtocolFailed"},
    };
    constexpr int kPrimaryCodeBits = 0xFF;
    const auto found = kClasses.find(code & kPrimaryCodeBits);
    return found == kClasses.end() ? "(a class this test does not expect)" : found->second;
}

// A fault in SQLite's own handling of ps4.db and its journal: SQLite may
// absorb it (repeat the call, fall back, ignore a failed close) and the run
// completes; or it surfaces at the next statement, and the run must then end
// with that statement's message and an SQLite description, and keep none of
// its rows.
void expect_sqlite_fault_handled(const Reference& ref, std::size_t t, const Outcome& o) {
    if (o.run.status == 0) {
        expect_outcome(ref, o, 0, "", kTranscriptLines, Left::complete);
        return;
    }
    EXPECT_EQ(o.run.status, 101);
    const std::string out = normalize_transcript(o.run.out);
    const std::size_t printed = split_lines(out).size();
    EXPECT_GE(printed, ref.lines_before[t]) << "the failure cannot be reported before the call was made";
    EXPECT_EQ(out, ref.transcript_prefix(printed, o));

    // The statement running when the fault surfaced, told by the last line
    // printed: the table before " Database Created!", an insert after each
    // " Inserting" line, and after the last of those the last insert or the
    // commit.
    std::vector<std::string> messages;
    if (printed == 2) messages = {kOpenFailed, kTableFailed};
    if (printed > 4 && printed < 4 + kManifests) messages = {kStoreFailed};
    if (printed == 4 + kManifests) messages = {kStoreFailed, kCommitFailed};
    // "<message>: SqliteFailure(class: <class>, code: <code>, message: \"...\")\n"
    const std::string& err = o.run.err;
    const std::size_t failure = err.find(": SqliteFailure(class: ");
    const std::size_t code_at = err.find(", code: ", failure);
    const std::size_t message_at = err.find(", message: \"", code_at);
    ASSERT_TRUE(failure != std::string::npos && code_at != std::string::npos && message_at != std::string::npos &&
                err.ends_with("\")\n") && std::count(err.begin(), err.end(), '\n') == 1)
        << err;
    const std::string message = err.substr(0, failure);
    const std::size_t class_at = failure + std::string_view(": SqliteFailure(class: ").size();
    const std::string cls = err.substr(class_at, code_at - class_at);
    const std::string code = err.substr(code_at + 8, message_at - code_at - 8);
    EXPECT_NE(std::find(messages.begin(), messages.end(), message), messages.end())
        << "message \"" << message << "\" after " << printed << " transcript lines";
    EXPECT_EQ(cls, sqlite_class(std::stoi(code))) << err;
    expect_left(ref, o, Left::untouched);
}

void PrintTo(Fault fault, std::ostream* os) { *os << name_of(fault); }

class EveryFileCall : public FaultTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(EveryFileCall, EndsAsItMustAndLosesNothing) {
    const Reference& ref = reference();
    const Fault fault = GetParam();
    std::size_t tried = 0;
    for (std::size_t t = 0; t < ref.trace.size(); ++t) {
        const TracedCall& c = ref.trace[t];
        if (!is_covered(c)) continue;
        const auto rule = rule_for(c, fault);
        if (!rule) continue;
        SCOPED_TRACE("PKGINDEX_FAULT=" + *rule);
        ++tried;
        const Outcome o = ref.run(*rule);

        if (fault == Fault::kill) {
            // Killed right before the call: whatever it was doing is lost,
            // and nothing else.
            EXPECT_EQ(o.run.status, kKilled);
            EXPECT_EQ(normalize_transcript(o.run.out), ref.transcript_prefix(ref.lines_before[t], o));
            expect_left(ref, o, ref.left_at(t));
        } else if (is_sqlite_file(c.path) && !is_digest_call(ref, t)) {
            expect_sqlite_fault_handled(ref, t, o);
        } else {
            const std::string diagnostic = own_file_diagnostic(ref, t, fault);
            if (diagnostic.empty()) {
                expect_outcome(ref, o, 0, "", kTranscriptLines, Left::complete);
            } else {
                expect_outcome(ref, o, 101, diagnostic, ref.lines_before[t], ref.left_at(t));
            }
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(tried, 0u);
}

INSTANTIATE_TEST_SUITE_P(Run, EveryFileCall,
                         ::testing::Values(Fault::error, Fault::interrupt, Fault::write_nothing, Fault::one_byte,
                                           Fault::kill),
                         [](const auto& test_info) { return std::string(name_of(test_info.param)); });

// --- the clock -----------------------------------------------------------------

struct ClockCase {
    const char* name;
    std::string rule;
    std::string description_holds;  // a part the description must hold
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name << " (" << c.rule << ")"; }

class ClockBeforeTheEpoch : public FaultTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockBeforeTheEpoch, EndsTheRunBeforeAnythingIsPrintedOrCreated) {
    const ClockCase& c = GetParam();
    TempDir repo;
    write_file(repo / "packages/a.SRCINFO", manifest_json("a", "1", 1));
    RunOptions options;
    options.extra_env = fault_env(c.rule);
    const RunResult result = run_pkgindex(repo.path(), options);
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("Time went backwards?: ")) << result.err;
    EXPECT_NE(result.err.find(c.description_holds), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    for (const char* name : {"ps4.db", "ps4.db-journal", "ps4.flat", "ps4.hash"}) {
        EXPECT_FALSE(fs::exists(repo / name)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Run, ClockBeforeTheEpoch,
    ::testing::Values(ClockCase{"AQuarterSecondBefore", "call=clock_gettime;sec=-1;nsec=750000000", "0.250000000"},
                      ClockCase{"OneNanosecondBefore", "call=clock_gettime;sec=-1;nsec=999999999", "0.000000001"},
                      ClockCase{"ADayBefore", "call=clock_gettime;sec=-86400;nsec=0", "86400.000000000"},
                      ClockCase{"ClockUnreadable", "call=clock_gettime;errno=EINVAL",
                                "os error 22 (InvalidInput): Invalid argument"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(FaultTest, ClockAtTheEpochItselfIsNotBackwards) {
    TempDir repo;
    RunOptions options;
    options.extra_env = fault_env("call=clock_gettime;sec=0;nsec=999999");
    const RunResult result = run_pkgindex(repo.path(), options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with(" Generating PS4 Database at 0 \n Creating Database \n")) << result.out;
}

}  // namespace
}  // namespace pkgindex
