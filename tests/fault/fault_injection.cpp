// Fault injection for the tests that run the real pkgindex binary: a shared
// library preloaded into it with LD_PRELOAD. It wraps the file calls the run
// makes (its own and SQLite's), passes them on to the C library, and on the
// call chosen by the test makes that one call fail, stop short or kill the
// process. The tool itself knows nothing of this and reads no setting.
//
// Configuration, read once at load time from the environment:
//
//   PKGINDEX_FAULT="call=<name>[;path=<name>][;nth=N][;times=K];<action>"
//     Several rules may be given, separated by "|"; each counts the calls
//     that match it, and the first rule that hits a call decides it.
//     call   open, read, write, pread, pwrite, close, fsync, fdatasync,
//            ftruncate, fstat, unlink or clock_gettime. The variants of a
//            call count as that call: open64, openat, openat64, creat and
//            creat64 are "open"; pread64 is "pread"; pwrite64 is "pwrite";
//            ftruncate64 is "ftruncate"; fstat64 is "fstat". The variant
//            names are accepted here too.
//     path   the file the call is about: its name ("ps4.db-journal") or
//            the whole path it was opened under. Calls on a descriptor are
//            matched through the path it was opened with; a descriptor
//            this process did not open itself is "fd:N" ("fd:1" is
//            standard output).
//     nth    the first matching call that the fault hits (default 1);
//     times  how many matching calls in a row it hits (default 1; 0: all
//            from the nth on).
//     action one of
//            errno=<ENAME or number>  the call fails with that error and
//                                     does nothing (a close still closes,
//                                     as Linux does)
//            transfer=<bytes>         read/write/pread/pwrite move at most
//                                     that many bytes; 0 returns 0 at once
//            kill                     SIGKILL before the call is made
//            sec=<s>[;nsec=<ns>]      clock_gettime reports that time
//            size=<bytes>             fstat succeeds and reports that
//                                     size: a file that grows (or
//                                     shrinks) once its size was taken
//
//   PKGINDEX_FAULT_TRACE=<file>: every wrapped call is appended to <file>
//     as "<call>\t<path>\t<result>\n", in call order, so a test can list the
//     calls of a run and then aim a fault at each of them in turn.
//
// A configuration it cannot read ends the process with status 125 and a
// message on standard error, so a typo in a test cannot pass for a run.
// A configured process is also given 60 seconds to live (SIGALRM, status
// 142): a fault that makes the run loop forever fails its test instead of
// hanging the suite.

// The wrappers below replace the C library functions by name; the fortified
// inline versions of open and read would stand in their way.
#undef _FORTIFY_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// --- the real functions ------------------------------------------------------

template <typename Fn>
Fn next_symbol(Fn& slot, const char* name) {
    if (slot == nullptr) slot = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
    return slot;
}

#define REAL(name) next_symbol(real_##name, #name)

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using CreatFn = int (*)(const char*, mode_t);
using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using FdFn = int (*)(int);
using FtruncateFn = int (*)(int, off_t);
using FstatFn = int (*)(int, struct stat*);
using Fstat64Fn = int (*)(int, struct stat64*);
using UnlinkFn = int (*)(const char*);
using ClockFn = int (*)(clockid_t, struct timespec*);
using ClosedirFn = int (*)(DIR*);

OpenFn real_open, real_open64;
OpenatFn real_openat, real_openat64;
CreatFn real_creat, real_creat64;
ReadFn real_read;
WriteFn real_write;
PreadFn real_pread, real_pread64;
PwriteFn real_pwrite, real_pwrite64;
FdFn real_close, real_fsync, real_fdatasync;
FtruncateFn real_ftruncate, real_ftruncate64;
FstatFn real_fstat;
Fstat64Fn real_fstat64;
UnlinkFn real_unlink;
ClockFn real_clock_gettime;
ClosedirFn real_closedir;

// --- configuration -----------------------------------------------------------

enum class Action { none, fail, transfer, kill, clock, size };

struct Rule {
    char call[32] = "";
    char path[4096] = "";
    long nth = 1;
    long times = 1;
    Action action = Action::none;
    int error = 0;
    size_t transfer = 0;
    time_t sec = 0;
    long nsec = 0;
    off_t size = 0;
    long seen = 0;  // matching calls so far
};

constexpr int kMaxRules = 8;
Rule rules[kMaxRules];
int rule_count = 0;
int trace_fd = -1;

[[noreturn]] void bad_config(const char* what, const char* text) {
    std::fprintf(stderr, "pkgindex fault library: %s in PKGINDEX_FAULT: %s\n", what, text);
    std::_Exit(125);
}

// The call that a name (a variant included) counts as, or nullptr.
const char* canonical_call(const char* name) {
    static const char* const kAliases[][2] = {
        {"open", "open"},           {"open64", "open"},       {"openat", "open"},
        {"openat64", "open"},       {"creat", "open"},        {"creat64", "open"},
        {"read", "read"},           {"write", "write"},       {"pread", "pread"},
        {"pread64", "pread"},       {"pwrite", "pwrite"},     {"pwrite64", "pwrite"},
        {"close", "close"},         {"fsync", "fsync"},       {"fdatasync", "fdatasync"},
        {"ftruncate", "ftruncate"}, {"ftruncate64", "ftruncate"}, {"fstat", "fstat"},
        {"fstat64", "fstat"},       {"unlink", "unlink"},     {"clock_gettime", "clock_gettime"},
    };
    for (const auto& alias : kAliases) {
        if (std::strcmp(alias[0], name) == 0) return alias[1];
    }
    return nullptr;
}

int errno_by_name(const char* name) {
    static const struct {
        const char* name;
        int value;
    } kErrors[] = {
        {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EINTR", EINTR},   {"EACCES", EACCES},
        {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"EDQUOT", EDQUOT}, {"EFBIG", EFBIG},
        {"EROFS", EROFS},   {"EBADF", EBADF},   {"EAGAIN", EAGAIN}, {"EINVAL", EINVAL},
        {"ENOMEM", ENOMEM}, {"EPIPE", EPIPE},   {"EMFILE", EMFILE}, {"EISDIR", EISDIR},
    };
    for (const auto& e : kErrors) {
        if (std::strcmp(e.name, name) == 0) return e.value;
    }
    char* end = nullptr;
    const long value = std::strtol(name, &end, 10);
    if (end == name || *end != '\0' || value <= 0 || value > 4095) return 0;
    return static_cast<int>(value);
}

long number(const char* key, const char* value, const char* text) {
    char* end = nullptr;
    const long parsed = std::strtol(value, &end, 10);
    if (end == value || *end != '\0') bad_config(key, text);
    return parsed;
}

// Reads one rule, `rule_text`, of the configuration `text`.
void parse_rule(char* rule_text, const char* text) {
    if (rule_count == kMaxRules) bad_config("too many rules", text);
    Rule& rule = rules[rule_count++];
    char* save = nullptr;
    for (char* item = ::strtok_r(rule_text, ";", &save); item != nullptr; item = ::strtok_r(nullptr, ";", &save)) {
        char* eq = std::strchr(item, '=');
        const char* value = eq != nullptr ? eq + 1 : "";
        if (eq != nullptr) *eq = '\0';
        if (std::strcmp(item, "call") == 0) {
            const char* call = canonical_call(value);
            if (call == nullptr) bad_config("unknown call", text);
            std::strcpy(rule.call, call);
        } else if (std::strcmp(item, "path") == 0) {
            if (std::strlen(value) >= sizeof rule.path) bad_config("path too long", text);
            std::strcpy(rule.path, value);
        } else if (std::strcmp(item, "nth") == 0) {
            rule.nth = number("nth", value, text);
            if (rule.nth < 1) bad_config("nth below 1", text);
        } else if (std::strcmp(item, "times") == 0) {
            rule.times = number("times", value, text);
            if (rule.times < 0) bad_config("negative times", text);
        } else if (std::strcmp(item, "errno") == 0) {
            rule.action = Action::fail;
            rule.error = errno_by_name(value);
            if (rule.error == 0) bad_config("unknown errno", text);
        } else if (std::strcmp(item, "transfer") == 0) {
            rule.action = Action::transfer;
            const long bytes = number("transfer", value, text);
            if (bytes < 0) bad_config("negative transfer", text);
            rule.transfer = static_cast<size_t>(bytes);
        } else if (std::strcmp(item, "kill") == 0) {
            rule.action = Action::kill;
        } else if (std::strcmp(item, "sec") == 0) {
            rule.action = Action::clock;
            rule.sec = static_cast<time_t>(number("sec", value, text));
        } else if (std::strcmp(item, "size") == 0) {
            rule.action = Action::size;
            rule.size = static_cast<off_t>(number("size", value, text));
            if (rule.size < 0) bad_config("negative size", text);
        } else if (std::strcmp(item, "nsec") == 0) {
            rule.nsec = number("nsec", value, text);
            if (rule.nsec < 0 || rule.nsec > 999'999'999) bad_config("nsec out of range", text);
        } else {
            bad_config("unknown key", text);
        }
    }
    if (rule.call[0] == '\0') bad_config("no call", text);
    if (rule.action == Action::none) bad_config("no action", text);
    if (rule.action == Action::clock && std::strcmp(rule.call, "clock_gettime") != 0) {
        bad_config("sec/nsec only apply to clock_gettime", text);
    }
    if (rule.action == Action::size && std::strcmp(rule.call, "fstat") != 0) {
        bad_config("size only applies to fstat", text);
    }
    if (rule.action == Action::transfer && std::strcmp(rule.call, "read") != 0 &&
        std::strcmp(rule.call, "write") != 0 && std::strcmp(rule.call, "pread") != 0 &&
        std::strcmp(rule.call, "pwrite") != 0) {
        bad_config("transfer only applies to read, write, pread and pwrite", text);
    }
}

void parse_rules(const char* text) {
    static char buffer[8192];
    if (std::strlen(text) >= sizeof buffer) bad_config("too long", text);
    std::strcpy(buffer, text);
    char* save = nullptr;
    for (char* rule_text = ::strtok_r(buffer, "|", &save); rule_text != nullptr; rule_text = ::strtok_r(nullptr, "|", &save)) {
        parse_rule(rule_text, text);
    }
}

constexpr unsigned kLifetimeSeconds = 60;

__attribute__((constructor)) void load_configuration() {
    if (const char* text = std::getenv("PKGINDEX_FAULT"); text != nullptr && *text != '\0') {
        parse_rules(text);
        ::alarm(kLifetimeSeconds);
    }
    if (const char* path = std::getenv("PKGINDEX_FAULT_TRACE"); path != nullptr && *path != '\0') {
        const int fd = REAL(open)(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "pkgindex fault library: cannot open trace %s\n", path);
            std::_Exit(125);
        }
        // Far from the standard descriptors, so that a process started with
        // one of them closed does not find the trace in its place.
        trace_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 200);
        REAL(close)(fd);
        if (trace_fd < 0) std::_Exit(125);
    }
}

// --- descriptors and their paths ---------------------------------------------

constexpr int kMaxFd = 4096;
char* fd_paths[kMaxFd];  // malloc'd; never freed at exit, nothing runs after us

void remember(int fd, const char* path) {
    if (fd < 0 || fd >= kMaxFd) return;
    std::free(fd_paths[fd]);
    fd_paths[fd] = ::strdup(path);
}

void forget(int fd) {
    if (fd < 0 || fd >= kMaxFd) return;
    std::free(fd_paths[fd]);
    fd_paths[fd] = nullptr;
}

// The path a descriptor was opened under, or "fd:N" in `scratch`.
const char* path_of(int fd, char (&scratch)[32]) {
    if (fd >= 0 && fd < kMaxFd && fd_paths[fd] != nullptr) return fd_paths[fd];
    std::snprintf(scratch, sizeof scratch, "fd:%d", fd);
    return scratch;
}

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr && slash[1] != '\0' ? slash + 1 : path;
}

bool path_matches(const Rule& rule, const char* path) {
    if (rule.path[0] == '\0') return true;
    return std::strcmp(rule.path, path) == 0 || std::strcmp(rule.path, base_name(path)) == 0;
}

// --- the decision for one call -----------------------------------------------

// Counts the call against every rule; the rule that hits it, or nullptr.
const Rule* hits(const char* call, const char* path) {
    const Rule* hit = nullptr;
    for (int i = 0; i < rule_count; ++i) {
        Rule& rule = rules[i];
        if (std::strcmp(rule.call, call) != 0 || !path_matches(rule, path)) continue;
        const long n = ++rule.seen;
        if (n < rule.nth || (rule.times != 0 && n >= rule.nth + rule.times)) continue;
        if (hit == nullptr) hit = &rule;
    }
    if (hit != nullptr && hit->action == Action::kill) ::raise(SIGKILL);
    return hit;
}

void trace(const char* call, const char* path, long long result) {
    if (trace_fd < 0) return;
    const int saved = errno;
    char line[4200];
    const int n = std::snprintf(line, sizeof line, "%s\t%s\t%lld\n", call, base_name(path), result);
    if (n > 0) (void)REAL(write)(trace_fd, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    errno = saved;
}

template <typename T>
T failed(int error) {
    errno = error;
    return static_cast<T>(-1);
}

// An open of any variant: `perform` makes the real call.
template <typename Perform>
int wrapped_open(const char* path, Perform perform) {
    int fd;
    if (const Rule* rule = hits("open", path)) {
        fd = failed<int>(rule->error);
    } else {
        fd = perform();
        if (fd >= 0) remember(fd, path);
    }
    trace("open", path, fd);
    return fd;
}

// A transfer of `count` bytes on `fd`: `perform(n)` moves at most n bytes.
template <typename Perform>
ssize_t wrapped_transfer(const char* call, int fd, size_t count, Perform perform) {
    char scratch[32];
    const char* path = path_of(fd, scratch);
    ssize_t result;
    if (const Rule* rule = hits(call, path)) {
        if (rule->action == Action::transfer) {
            const size_t allowed = count < rule->transfer ? count : rule->transfer;
            result = allowed == 0 && count != 0 ? 0 : perform(allowed);
        } else {
            result = failed<ssize_t>(rule->error);
        }
    } else {
        result = perform(count);
    }
    trace(call, path, result);
    return result;
}

// A call on a descriptor that either succeeds or fails as a whole.
template <typename Perform>
int wrapped_fd_call(const char* call, int fd, Perform perform) {
    char scratch[32];
    const char* path = path_of(fd, scratch);
    const Rule* rule = hits(call, path);
    const int result = rule != nullptr ? failed<int>(rule->error) : perform();
    trace(call, path, result);
    return result;
}

// An fstat of either variant: it fails as a whole, or reports another
// size than the file's.
template <typename Stat, typename Perform>
int wrapped_stat(int fd, Stat* st, Perform perform) {
    char scratch[32];
    const char* path = path_of(fd, scratch);
    const Rule* rule = hits("fstat", path);
    int result;
    if (rule == nullptr) {
        result = perform();
    } else if (rule->action == Action::size) {
        result = perform();
        if (result == 0) st->st_size = rule->size;
    } else {
        result = failed<int>(rule->error);
    }
    trace("fstat", path, result);
    return result;
}

mode_t mode_argument(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace

// --- the wrapped calls -------------------------------------------------------

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return wrapped_open(path, [&] { return REAL(open)(path, flags, mode); });
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return wrapped_open(path, [&] { return REAL(open64)(path, flags, mode); });
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return wrapped_open(path, [&] { return REAL(openat)(dirfd, path, flags, mode); });
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return wrapped_open(path, [&] { return REAL(openat64)(dirfd, path, flags, mode); });
}

int creat(const char* path, mode_t mode) {
    return wrapped_open(path, [&] { return REAL(creat)(path, mode); });
}

int creat64(const char* path, mode_t mode) {
    return wrapped_open(path, [&] { return REAL(creat64)(path, mode); });
}

ssize_t read(int fd, void* buffer, size_t count) {
    return wrapped_transfer("read", fd, count, [&](size_t n) { return REAL(read)(fd, buffer, n); });
}

ssize_t write(int fd, const void* buffer, size_t count) {
    return wrapped_transfer("write", fd, count, [&](size_t n) { return REAL(write)(fd, buffer, n); });
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    return wrapped_transfer("pread", fd, count, [&](size_t n) { return REAL(pread)(fd, buffer, n, offset); });
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    return wrapped_transfer("pread", fd, count, [&](size_t n) { return REAL(pread64)(fd, buffer, n, offset); });
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    return wrapped_transfer("pwrite", fd, count, [&](size_t n) { return REAL(pwrite)(fd, buffer, n, offset); });
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
    return wrapped_transfer("pwrite", fd, count,
                            [&](size_t n) { return REAL(pwrite64)(fd, buffer, n, offset); });
}

int close(int fd) {
    char scratch[32];
    const char* path = path_of(fd, scratch);
    char name[4096];
    std::snprintf(name, sizeof name, "%s", path);  // the table entry goes with the descriptor
    const Rule* rule = hits("close", name);
    int result = REAL(close)(fd);  // Linux releases the descriptor even when close fails
    forget(fd);
    if (rule != nullptr) result = failed<int>(rule->error);
    trace("close", name, result);
    return result;
}

int fsync(int fd) {
    return wrapped_fd_call("fsync", fd, [&] { return REAL(fsync)(fd); });
}

int fdatasync(int fd) {
    return wrapped_fd_call("fdatasync", fd, [&] { return REAL(fdatasync)(fd); });
}

int ftruncate(int fd, off_t length) {
    return wrapped_fd_call("ftruncate", fd, [&] { return REAL(ftruncate)(fd, length); });
}

int ftruncate64(int fd, off_t length) {
    return wrapped_fd_call("ftruncate", fd, [&] { return REAL(ftruncate64)(fd, length); });
}

int fstat(int fd, struct stat* st) {
    return wrapped_stat(fd, st, [&] { return REAL(fstat)(fd, st); });
}

int fstat64(int fd, struct stat64* st) {
    return wrapped_stat(fd, st, [&] { return REAL(fstat64)(fd, st); });
}

int unlink(const char* path) {
    const Rule* rule = hits("unlink", path);
    const int result = rule != nullptr ? failed<int>(rule->error) : REAL(unlink)(path);
    trace("unlink", path, result);
    return result;
}

int clock_gettime(clockid_t clock, struct timespec* now) {
    int result;
    if (const Rule* rule = hits("clock_gettime", "")) {
        if (rule->action == Action::clock) {
            now->tv_sec = rule->sec;
            now->tv_nsec = rule->nsec;
            result = 0;
        } else {
            result = failed<int>(rule->error);
        }
    } else {
        result = REAL(clock_gettime)(clock, now);
    }
    trace("clock_gettime", "", result);
    return result;
}

// Not a fault point: closedir closes the listing's descriptor inside the C
// library, past the close above, so its path is forgotten here.
int closedir(DIR* dir) {
    forget(::dirfd(dir));
    return REAL(closedir)(dir);
}

}  // extern "C"
