// pkgindex-check: lists every broken manifest below packages/ in one pass,
// in the "path:line:column: error: message" form that editors and CI
// annotations understand, before the maintainer runs pkgindex, which stops
// at the first one. It reads and never writes.
//
//   pkgindex-check [DIRECTORY]
//
// With DIRECTORY the check runs in that folder, as pkgindex would run there,
// and the paths it shows start with DIRECTORY.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "check/check_run.h"
#include "check/display.h"
#include "common/error.h"
#include "common/file_io.h"

namespace {

using pkgindex::check::kExitClean;
using pkgindex::check::kExitNotChecked;

constexpr std::string_view kUsage = "usage: pkgindex-check [DIRECTORY]";

// Standard streams that are closed are reopened on /dev/null, so no
// manifest opened later takes their number; SIGPIPE is ignored, so a reader
// of the report that went away is a failed write, not a killed process.
void prepare_process() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open() returns the lowest free descriptor, which is `fd` itself.
            const int reopened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (reopened >= 0 && reopened != fd) ::close(reopened);
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
}

int usage(std::string_view problem, int status) {
    std::string line;
    if (!problem.empty()) {
        line = "pkgindex-check: ";
        line += problem;
        line += "; ";
    }
    line += kUsage;
    if (problem.empty()) line += ": reports every broken manifest below DIRECTORY/packages/ (default: the current folder)";
    line += '\n';
    (void)pkgindex::write_all(STDERR_FILENO, line);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    prepare_process();

    // One optional folder. Anything that looks like an option is refused
    // rather than taken for a folder, except after "--", so a typo never
    // checks the wrong place and reports it clean.
    std::optional<std::string> dir;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options_end && arg == "--") {
            options_end = true;
            continue;
        }
        if (!options_end && (arg == "-h" || arg == "--help")) return usage({}, kExitClean);
        if (!options_end && arg.starts_with('-')) {
            return usage("unknown option \"" + pkgindex::check::display_path(arg) + "\"", kExitNotChecked);
        }
        if (dir) return usage("more than one folder given", kExitNotChecked);
        if (arg.empty()) return usage("the folder name is empty", kExitNotChecked);
        dir = std::string(arg);
    }

    if (dir && ::chdir(dir->c_str()) != 0) {
        pkgindex::check::report_fatal(pkgindex::check::display_path(*dir), "cannot enter the folder",
                                      pkgindex::os_error(errno));
        return kExitNotChecked;
    }
    return pkgindex::check::run_check(dir ? std::string_view(*dir) : std::string_view());
}
