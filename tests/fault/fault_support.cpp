/*
 * Builds the inputs for pkgindex test runs, starts runs that can be killed midway, and reads back
 * what they left. A test gets a tree from shared_tree, hooks it into its work folder with
 * link_packages, and starts a run whose environment may come from fault_env. Once the run has
 * ended, read_trace turns the trace file into records, while database_state, file_bytes and
 * rows_fingerprint describe the files. Trees are shared between processes through lock and marker
 * files in one fixtures folder; a BackgroundRun keeps its output in a temporary folder of its own.
 */
#include "fault_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "common/test_support.h"

extern char** environ;

namespace pkgindex::testing {

// Name and version go into the JSON unescaped, so they must hold no quotes, backslashes or control
// characters. With name "a" and padding 3 the description is "a ddd".
std::string manifest_json(const std::string& name, const std::string& version, int upstream,
                          std::size_t padding) {
    std::ostringstream json;
    json << "{\"name\": \"" << name << "\", \"version\": \"" << version << "\", \"upstream\": " << upstream
         << ", \"description\": \"" << name << " " << std::string(padding, 'd') << "\""
         << ", \"groups\": [\"base\"], \"url\": \"https://example.org/" << name << "\""
         << ", \"license\": [\"MIT\"], \"depends\": [\"libc\", \"zlib\"], \"optional_depends\": []"
         << ", \"_make_depends\": [], \"provides\": [], \"conflicts\": [], \"replaces\": []"
         << ", \"_maintainers\": [\"someone\"]}\n";
    return json.str();
}

namespace {

void write_manifest(const fs::path& path, const std::string& name, const std::string& version, int upstream,
                    std::size_t padding) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << manifest_json(name, version, upstream, padding);
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Package 250 goes to d002/pkg00250.SRCINFO, as 250 / 100 is 2. The index also serves as the
// upstream number.
void write_tree(const fs::path& root, const TreeShape& shape) {
    for (std::size_t i = 0; i < shape.count; ++i) {
        char dir[32];
        std::snprintf(dir, sizeof dir, "d%03zu", i / 100);
        char name[32];
        std::snprintf(name, sizeof name, "pkg%05zu", i);
        // The first package of a hundred makes the folder for the other ninety-nine.
        if (i % 100 == 0) fs::create_directories(root / dir);
        write_manifest(root / dir / (std::string(name) + ".SRCINFO"), name, shape.version, static_cast<int>(i),
                       shape.padding);
    }
    if (shape.retired > 0) fs::create_directories(root / "retired");
    for (std::size_t i = 0; i < shape.retired; ++i) {
        const std::string name = "retired" + std::to_string(i);
        write_manifest(root / "retired" / (name + ".SRCINFO"), name, "0", static_cast<int>(i), shape.padding);
    }
}

}  // namespace

// The .done marker, not the folder, tells that a tree is complete, because the folder exists as
// soon as writing begins.
fs::path shared_tree(const TreeShape& shape) {
    const fs::path fixtures = PKGINDEX_FAULT_FIXTURES;
    fs::create_directories(fixtures);
    // The key holds all fields of the shape, so a changed shape gets a new tree: name "big", count
    // 250, version "1" give "big-250-v1-p0-r0".
    const std::string key = std::string(shape.name) + "-" + std::to_string(shape.count) + "-v" + shape.version + "-p" +
                            std::to_string(shape.padding) + "-r" + std::to_string(shape.retired);
    const fs::path tree = fixtures / key;
    const fs::path done = fixtures / (key + ".done");

    // The lock is held across the check and the writing, so a second process waits here and then
    // finds the marker. Closing the descriptor releases it.
    const int lock = ::open((fixtures / (key + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + tree.string());
    try {
        if (!fs::exists(done)) {
            // A tree left half made by an interrupted process is written over.
            write_tree(tree, shape);
            // Must come after write_tree has returned: a marker written earlier would pass off a
            // partial tree as finished.
            std::ofstream(done) << shape.count << " packages, version " << shape.version << "\n";
        }
    } catch (...) {
        ::close(lock);
        throw;
    }
    ::close(lock);
    return tree;
}

void link_packages(const fs::path& work, const fs::path& tree) {
    std::error_code ec;
    // Removes the link itself, not the tree behind it. An absent link is no error; a real folder
    // with files in it stays, and the next line then throws.
    fs::remove(work / "packages", ec);
    fs::create_directory_symlink(tree, work / "packages");
}

std::vector<std::string> fault_env(const std::string& rule, const std::optional<fs::path>& trace) {
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + PKGINDEX_FAULT_LIB};
    // An empty rule leaves the variable unset, so the library can be loaded for its trace alone.
    if (!rule.empty()) env.push_back("PKGINDEX_FAULT=" + rule);
    if (trace) env.push_back("PKGINDEX_FAULT_TRACE=" + trace->string());
    return env;
}

std::vector<TracedCall> read_trace(const fs::path& trace) {
    if (!fs::exists(trace)) throw std::runtime_error("no trace at " + trace.string());
    std::vector<TracedCall> calls;
    std::map<std::pair<std::string, std::string>, long> counts;
    for (const std::string& line : split_lines(read_file(trace))) {
        std::istringstream fields(line);
        TracedCall call;
        std::string result;
        // A line is call, path and result, parted by tabs; the result takes the rest of the line.
        // A line with fewer fields throws rather than being skipped.
        if (!std::getline(fields, call.call, '\t') || !std::getline(fields, call.path, '\t') ||
            !std::getline(fields, result)) {
            throw std::runtime_error("bad trace line: " + line);
        }
        call.result = std::stoll(result);
        // A new pair starts at 0 in the map, so its first call gets 1. Calls on a, b, a of one
        // kind are numbered 1, 1, 2.
        call.ordinal = ++counts[{call.call, call.path}];
        calls.push_back(std::move(call));
    }
    return calls;
}

// Strings, argv and envp are all built before the fork, which leaves the child little more than
// system calls to make before execve.
BackgroundRun::BackgroundRun(const fs::path& cwd, const std::vector<std::string>& extra_env) {
    std::string pattern = (fs::temp_directory_path() / "pkgindex-run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    capture_ = pattern;
    const std::string out_path = (capture_ / "stdout").string();
    const std::string err_path = (capture_ / "stderr").string();

    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    for (const auto& extra : extra_env) env_strings.push_back(extra);
    std::vector<char*> envp;
    // These pointers lead into env_strings, which must not grow or change from here until execve.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string binary = PKGINDEX_BIN;
    char* argv[] = {binary.data(), nullptr};

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The child leaves through _exit, so it runs none of the test process's exit handlers.
        // wait() reports 126 when this setup failed and 127 when execve returned, which it does
        // only on failure.
        if (out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::close(out);
        ::close(err);
        ::execve(binary.c_str(), argv, envp.data());
        ::_exit(127);
    }
}

// A run still going is killed and reaped before its capture folder is removed, so that it cannot
// write there any more and leaves no zombie.
BackgroundRun::~BackgroundRun() {
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    std::error_code ec;
    fs::remove_all(capture_, ec);
}

void BackgroundRun::kill() {
    // Once wait() has reaped the child, its pid may belong to another process, so no signal is
    // sent. Killing does not reap; a later wait() gives 137 (128 + 9) if the signal ended the run.
    if (status_ < 0) ::kill(pid_, SIGKILL);
}

int BackgroundRun::wait() {
    // A child can be reaped just once, so later calls return the kept status. Real statuses are 0
    // or more, which lets -1 mean not waited for yet.
    if (status_ >= 0) return status_;
    int wstatus = 0;
    // Tries again when a signal interrupts the wait.
    while (::waitpid(pid_, &wstatus, 0) < 0) {
    }
    status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return status_;
}

// Empty until the child has opened its streams.
std::string BackgroundRun::out() const { return file_bytes(capture_ / "stdout").value_or(""); }
std::string BackgroundRun::err() const { return file_bytes(capture_ / "stderr").value_or(""); }

namespace {

// Runs `sql` on an open connection, each value as text.
std::vector<std::vector<std::string>> rows_of(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        throw std::runtime_error("cannot prepare " + sql + ": " + sqlite3_errmsg(db));
    }
    std::vector<std::vector<std::string>> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            // The text is fetched before its byte count, the order SQLite asks for. The count
            // keeps text after an embedded NUL; an SQL NULL becomes the word NULL.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
            row.emplace_back(text == nullptr ? "NULL" : std::string(text, static_cast<std::size_t>(
                                                                               sqlite3_column_bytes(stmt, c))));
        }
        rows.push_back(std::move(row));
    }
    // Copied before the finalize, since a later SQLite call may overwrite the message.
    const std::string message = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(sql + " failed: " + message);
    return rows;
}

// The connection is closed before the result is returned, so `fn` must return plain values that do
// not point into it.
template <typename Fn>
auto with_connection(const fs::path& path, Fn fn) {
    sqlite3* db = nullptr;
    // Without the create flag a missing database is an error instead of a new empty file. A failed
    // open can still give a handle, which has to be closed.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : "no handle";
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path.string() + ": " + message);
    }
    // Waits up to ten seconds for a lock that another connection holds before giving up.
    sqlite3_busy_timeout(db, 10000);
    try {
        auto result = fn(db);
        sqlite3_close(db);
        return result;
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
}

}  // namespace

DatabaseState database_state(const fs::path& path) {
    return with_connection(path, [](sqlite3* db) {
        DatabaseState state;
        // The integrity check reads the file first, which rolls back a
        // transaction left in a hot journal.
        const auto check = rows_of(db, "PRAGMA integrity_check");
        // Several findings are joined by line feeds; a sound database gives the single row "ok".
        for (const auto& row : check) state.integrity += (state.integrity.empty() ? "" : "\n") + row.at(0);
        state.rows = rows_of(db, "SELECT * FROM packages ORDER BY name");
        return state;
    });
}

// Column 1 is taken as the version, so rows need at least two columns. std::hash promises equal
// results only within one run of a program, so compare texts made by the same process.
std::string rows_fingerprint(const std::vector<std::vector<std::string>>& rows) {
    std::string all;
    std::set<std::string> versions;
    for (const auto& row : rows) {
        versions.insert(row.at(1));
        for (const auto& value : row) {
            all += value;
            // The separators keep value borders in the hash: "ab", "c" and "a", "bc" would
            // otherwise look alike.
            all += '\x1f';
        }
        all += '\x1e';
    }
    std::string text = std::to_string(rows.size()) + " rows, versions";
    for (const auto& version : versions) text += " " + version;
    text += ", hash " + std::to_string(std::hash<std::string>{}(all));
    return text;
}

std::optional<std::string> file_bytes(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    return read_file(path);
}

void restore_file(const fs::path& path, const std::optional<std::string>& bytes) {
    std::error_code ec;
    // Removing comes first, so a nullopt leaves no file, and one that is already gone is no error.
    fs::remove(path, ec);
    if (bytes) write_file(path, *bytes);
}

}  // namespace pkgindex::testing
