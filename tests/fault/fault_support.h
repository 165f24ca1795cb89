// Helpers of the fault, crash and contention tests: repositories of
// generated manifests, the preloaded fault library's settings and trace,
// runs of pkgindex that the test can kill or race, and a look at what a run
// left behind (the rows of ps4.db, its integrity, the two other files).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pkgindex::testing {

namespace fs = std::filesystem;

// True in the AddressSanitizer build, where preloading the fault library
// into the instrumented binary is not an option.
constexpr bool kSanitizedBuild =
#ifdef PKGINDEX_SANITIZED_BUILD
    true;
#else
    false;
#endif

inline constexpr const char* kSanitizedSkipReason =
    "the fault library is preloaded with LD_PRELOAD, which the AddressSanitizer runtime "
    "refuses (it must come first); these cases run in the plain build";

// A valid manifest in object form. `padding` bytes of description make rows
// big enough to spill SQLite's page cache in large repositories.
std::string manifest_json(const std::string& name, const std::string& version, int upstream,
                          std::size_t padding = 0);

// A tree of generated manifests, to be walked as packages/: `count`
// packages named pkg00000... with the given version, 100 to a directory,
// and `retired` more named retired0... in a directory of their own.
//
// The tree is made once per build folder and kept there for every later
// test process: deleting ten thousand files costs far more on this kind of
// disk than the tests themselves. Test processes running at once share it
// safely (the first makes it under a lock; the tool only reads it). Use it
// through link_packages.
struct TreeShape {
    const char* name;  // a name for the tree's folder, which also tells the rest of its shape
    std::size_t count;
    std::string version;
    std::size_t padding = 0;
    std::size_t retired = 0;
};
fs::path shared_tree(const TreeShape& shape);

// Makes `work`/packages a symbolic link to `tree`, replacing an earlier one;
// the tool walks a linked packages/ as the folder it leads to.
void link_packages(const fs::path& work, const fs::path& tree);

// The environment that preloads the fault library with `rule`
// (see fault_injection.cpp for its form) and, when given, a trace file.
std::vector<std::string> fault_env(const std::string& rule, const std::optional<fs::path>& trace = {});

// One wrapped call of a traced run: the call, the file's name ("fd:1" for
// standard output), its result, and its ordinal among the calls of the same
// kind on the same name, counted from 1 as the library's nth counts them.
struct TracedCall {
    std::string call;
    std::string path;
    long long result = 0;
    long ordinal = 0;
};
std::vector<TracedCall> read_trace(const fs::path& trace);

// A pkgindex run in the background, its output streams sent to files.
class BackgroundRun {
public:
    BackgroundRun(const fs::path& cwd, const std::vector<std::string>& extra_env = {});
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    void kill();
    // Waits for the end; the exit status, or 128 + the signal number.
    int wait();
    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    fs::path capture_;
};

// What a run left in ps4.db, seen by a fresh read-write connection, which
// first rolls back a transaction that a killed or failed run left in the
// journal, exactly as the next run of the tool would.
struct DatabaseState {
    std::string integrity;                       // PRAGMA integrity_check
    std::vector<std::vector<std::string>> rows;  // every column, ordered by name
};
DatabaseState database_state(const fs::path& db);

// The rows of a big table summed up, to tell whole states apart: how many,
// the distinct versions among them, and a hash over every value of every
// row in order. Two databases holding the same rows give the same
// text; a run cut short that left part of its rows gives another.
std::string rows_fingerprint(const std::vector<std::vector<std::string>>& rows);

// The bytes of a file, or nullopt when it does not exist.
std::optional<std::string> file_bytes(const fs::path& path);

// Puts a file back as it was: writes the bytes, or removes the file.
void restore_file(const fs::path& path, const std::optional<std::string>& bytes);

}  // namespace pkgindex::testing
