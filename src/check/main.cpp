// pkgindex-check: lists every problem of the manifests below packages/ in
// one pass, before the maintainer runs pkgindex, which stops at the first
// one: in the "path:line:column: error: message [code]" form that editors
// understand, or as JSON, GitHub annotations or SARIF for CI. It reads and
// never writes.
//
//   pkgindex-check [OPTIONS] [PATH...]
//
// A folder is a repository folder, checked as pkgindex would run there; a
// file is a file of the repository in the current folder, checked where
// pkgindex would read it (check/file_place.h). Paths are shown starting
// with PATH as given.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/check_run.h"
#include "check/options.h"
#include "common/file_io.h"
#include "common/process.h"

namespace {

using pkgindex::check::kExitClean;

// Help and version go to standard output; a reader that went away early
// is no failure of theirs.
int print(const std::string& text) {
    (void)pkgindex::write_all(STDOUT_FILENO, text);
    return kExitClean;
}

// Colour only on a terminal that can show it (TERM=dumb cannot), and never
// when NO_COLOR is set to anything.
bool use_color(pkgindex::check::ColorMode mode) {
    switch (mode) {
        case pkgindex::check::ColorMode::kAlways: return true;
        case pkgindex::check::ColorMode::kNever: return false;
        case pkgindex::check::ColorMode::kAuto: break;
    }
    const char* no_color = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::string_view(term) == "dumb") return false;
    return ::isatty(STDOUT_FILENO) == 1 && (no_color == nullptr || *no_color == '\0');
}

}  // namespace

int main(int argc, char** argv) {
    pkgindex::prepare_process();

    const std::vector<std::string_view> args(argv + 1, argv + argc);
    auto options = pkgindex::check::parse_options(args);
    if (!options) {
        std::string message = options.error() + "; ";
        message += pkgindex::check::kUsage;
        // Where the arguments name a format, the refusal reaches a report
        // in it too: a CI step that parses the report sees the failure.
        pkgindex::check::Options asked;
        if (const auto format = pkgindex::check::format_asked(args)) asked.format = *format;
        return pkgindex::check::report_not_checked(asked, false, {{"", std::move(message), std::nullopt}});
    }
    if (options->help) return print(pkgindex::check::help_text());
    if (options->version) return print("pkgindex-check " PKGINDEX_VERSION "\n");
    // Allocation is the one thing that throws, and a tree can make the
    // check run out of memory: that is no verdict, and never an abort. The
    // memory of the check is given back before the fault is reported.
    const bool color = use_color(options->color);
    try {
        return pkgindex::check::run_check(*options, color);
    } catch (const std::bad_alloc&) {
        return pkgindex::check::report_not_checked(
            *options, color, {{"", "out of memory; nothing was checked to the end", std::nullopt}});
    }
}
