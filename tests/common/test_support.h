// Helpers shared by the tests: scratch folders, whole-file reads and writes,
// running the real pkgindex binary or a shell command, and reading a
// database back. Split lines and the independent SHA-512 come from
// lines_and_digest.h, which the benchmarks share.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/lines_and_digest.h"

namespace pkgindex::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary directory, removed with all
// its contents when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& rel) const { return path_ / rel; }

private:
    fs::path path_;
};

// Writes `bytes` to `path`, creating the parent folders.
void write_file(const fs::path& path, std::string_view bytes);
std::string read_file(const fs::path& path);

// A complete manifest over three lines: `name_json` is the name as a JSON
// string's insides (escapes allowed), `depends_json` the depends value.
std::string valid_manifest(std::string_view name_json, std::string_view version = "1.0",
                           std::string_view depends_json = "[]");

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
    bool timed_out = false;  // killed (SIGKILL) when RunOptions::timeout ran out
};

struct RunOptions {
    std::vector<std::string> args;
    std::vector<std::string> extra_env;  // "NAME=value", added to the environment
    bool close_stdout = false;           // start the process with fd 1 closed
    bool stdout_reader_gone = false;     // fd 1 is a pipe whose reader has exited
    std::optional<std::string> binary;   // defaults to the pkgindex under test
    // Killed with SIGKILL once this has passed, so a hang fails the case
    // that met it, not the suite's clock.
    std::optional<std::chrono::milliseconds> timeout;
    // RLIMIT_AS of the process, in bytes, set before it starts.
    std::optional<std::uint64_t> address_space_limit;
};

// Runs the binary in `cwd` and waits for it, capturing both output streams.
RunResult run_pkgindex(const fs::path& cwd, const RunOptions& options = {});

// The output lines of a shell command, which must succeed.
std::vector<std::string> command_lines(const std::string& command);

// The rows of `sql` run against the SQLite file at `db`, each value as text
// ("NULL" for a NULL), opened read-only.
std::vector<std::vector<std::string>> query(const fs::path& db, const std::string& sql);

// Appends the UTF-8 encoding of the code point `cp` (any value up to
// U+10FFFF, lone surrogates too: tests build bytes the decoder must refuse).
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace pkgindex::testing
