// pkgindex-check: lists every broken manifest below packages/ in one pass,
// in the "path:line:column: error: message" form that editors and CI
// annotations understand, before the maintainer runs pkgindex, which stops
// at the first one. It reads and never writes.
//
//   pkgindex-check [DIRECTORY]
//
// With DIRECTORY the check runs in that folder, as pkgindex would run there,
// and the paths it shows start with DIRECTORY.
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "check/check_run.h"
#include "check/display.h"
#include "common/text_display.h"
#include "common/error.h"
#include "common/file_io.h"
#include "common/process.h"

namespace {

using pkgindex::check::kExitClean;
using pkgindex::check::kExitNotChecked;

constexpr std::string_view kUsage = "usage: pkgindex-check [DIRECTORY]";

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
    pkgindex::prepare_process();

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
            return usage("unknown option \"" + pkgindex::display_path(arg) + "\"", kExitNotChecked);
        }
        if (dir) return usage("more than one folder given", kExitNotChecked);
        if (arg.empty()) return usage("the folder name is empty", kExitNotChecked);
        dir = std::string(arg);
    }

    if (dir && ::chdir(dir->c_str()) != 0) {
        pkgindex::check::report_fatal(pkgindex::display_path(*dir), "cannot enter the folder",
                                      pkgindex::os_error(errno));
        return kExitNotChecked;
    }
    return pkgindex::check::run_check(dir ? std::string_view(*dir) : std::string_view());
}
