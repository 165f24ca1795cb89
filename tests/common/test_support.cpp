/*
 * Gives tests scratch folders, file contents, child processes and database rows as plain values,
 * and turns most setup failures into std::runtime_error. The process runner ties the pieces
 * together: it makes a temporary folder, points the child's output streams at files there, waits,
 * then reads those files back before the folder is deleted. Shell commands are read through a pipe
 * instead. Apart from the environment handed to children, the helpers share no state, so calls can
 * come in any order.
 */
#include "common/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace pkgindex::testing {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "pkgindex-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and the
    // result is the name to keep.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, std::string_view bytes) {
    // A bare file name has an empty parent, which cannot be created.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The arguments are pasted in without escaping, so a quote inside the name or version must arrive
// already escaped, and depends_json must bring its own brackets.
std::string valid_manifest(std::string_view name_json, std::string_view version, std::string_view depends_json) {
    std::string text = "{\"name\": \"";
    text += name_json;
    text += "\", \"version\": \"";
    text += version;
    text += "\", \"upstream\": 1, \"description\": \"d\", \"groups\": [], \"url\": \"\",\n"
            " \"license\": [\"MIT\"], \"depends\": ";
    text += depends_json;
    text += ", \"optional_depends\": [], \"_make_depends\": [],\n"
            " \"provides\": [], \"conflicts\": [], \"replaces\": [], \"_maintainers\": []}\n";
    return text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

RunResult run_pkgindex(const fs::path& cwd, const RunOptions& options) {
    TempDir capture;
    const fs::path out_path = capture / "stdout";
    const fs::path err_path = capture / "stderr";
    const std::string binary = options.binary.value_or(PKGINDEX_BIN);

    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    for (const auto& extra : options.extra_env) env_strings.push_back(extra);
    std::vector<char*> envp;
    // Pointers are taken only once the vector is complete, because growing it could move the
    // strings. The null entry ends the list for execve.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> arg_strings{binary};
    for (const auto& a : options.args) arg_strings.push_back(a);
    std::vector<char*> argv;
    for (auto& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int pipe_fds[2] = {-1, -1};
    if (options.stdout_reader_gone) {
        if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
        ::close(pipe_fds[0]);  // the reader is gone before the child starts
    }

    // The argument and environment arrays are ready before the fork, so the child only has to make
    // system calls. It leaves through _exit, which skips destructors and would otherwise let it
    // delete the capture folder.
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Changing folder first means a relative binary path is resolved against cwd. Status 126
        // reports failed setup, 127 a failed execve.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        // Created even when stdout goes elsewhere, so the parent can still read it and gets an
        // empty string.
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) ::_exit(126);
        ::dup2(err, 2);
        if (options.close_stdout) {
            ::close(1);
        } else if (options.stdout_reader_gone) {
            ::dup2(pipe_fds[1], 1);
            ::close(pipe_fds[1]);
        } else {
            ::dup2(out, 1);
        }
        ::close(out);
        ::close(err);
        // Set in the child alone; the limit survives execve.
        if (options.address_space_limit) {
            const rlimit limit{*options.address_space_limit, *options.address_space_limit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
        }
        ::execve(binary.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (options.stdout_reader_gone) {
        ::close(pipe_fds[1]);
    }
    int wstatus = 0;
    RunResult result;
    if (options.timeout) {
        const auto deadline = std::chrono::steady_clock::now() + *options.timeout;
        for (;;) {
            // Polling comes before the deadline check, so a child that has already finished is not
            // killed.
            const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
            if (done == pid) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                result.timed_out = true;
                // Reaps the killed child and fills wstatus, normally giving status 128 + 9 = 137.
                while (::waitpid(pid, &wstatus, 0) < 0) {
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } else {
        while (::waitpid(pid, &wstatus, 0) < 0) {
        }
    }
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

std::vector<std::string> command_lines(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (::pclose(pipe) != 0) throw std::runtime_error("command failed: " + command);
    return split_lines(out);
}

std::vector<std::vector<std::string>> query(const fs::path& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite can return a handle even when opening fails. Its message is copied before closing
        // frees it.
        std::string message = handle ? sqlite3_errmsg(handle) : "no handle";
        sqlite3_close(handle);
        throw std::runtime_error("cannot open " + db.string() + ": " + message);
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        std::string message = sqlite3_errmsg(handle);
        sqlite3_close(handle);
        throw std::runtime_error("cannot prepare " + sql + ": " + message);
    }
    std::vector<std::vector<std::string>> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
                row.emplace_back("NULL");
            } else {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                // The length is asked for after the conversion to text, so it counts the converted
                // bytes and embedded NULs are kept.
                row.emplace_back(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
            }
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(handle);
    // Checked after cleanup, so a failed step releases the statement and handle before throwing.
    if (rc != SQLITE_DONE) throw std::runtime_error("query failed: " + sql);
    return rows;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    auto byte = [&](std::uint32_t b) { out += static_cast<char>(static_cast<unsigned char>(b)); };
    if (cp < 0x80) {
        byte(cp);
    } else if (cp < 0x800) {
        byte(0xC0 | (cp >> 6)), byte(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC gives E2 82 AC: the top 4 bits, then two groups of 6. U+D800 passes through
        // unchecked as ED A0 80.
        byte(0xE0 | (cp >> 12)), byte(0x80 | ((cp >> 6) & 0x3F)), byte(0x80 | (cp & 0x3F));
    } else {
        byte(0xF0 | (cp >> 18)), byte(0x80 | ((cp >> 12) & 0x3F)), byte(0x80 | ((cp >> 6) & 0x3F));
        byte(0x80 | (cp & 0x3F));
    }
}

}  // namespace pkgindex::testing
