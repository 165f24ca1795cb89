// The check itself. The builder stops at its first failure; this keeps
// calling next_manifest after one (the walk stays usable), parses every
// manifest the walk hands over, and turns each failure into a report line.
//
// next_manifest drops the walk's refusals silently, the root's included,
// because the builder treats a missing "packages/" as an empty walk. The
// checker must tell "nothing to check" from "nothing could be checked", so
// before the walk it examines the root with a DirectoryWalk of its own:
// the root's entry, then the refusal to open its listing if there is one.
#include "check/check_run.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

#include "check/display.h"
#include "common/text_display.h"
#include "common/error.h"
#include "common/file_io.h"
#include "common/text_display.h"
#include "discovery/directory_walk.h"
#include "discovery/manifest_walk.h"
#include "manifest/manifest_error.h"
#include "manifest/manifest_reader.h"

namespace pkgindex::check {

namespace {

constexpr const char* kRoot = "packages/";

// Why the root cannot be walked at all, or nothing when it can. The probe
// is closed before the real walk starts, so the two never hold handles
// together.
std::optional<Error> root_fault() {
    DirectoryWalk probe(kRoot);
    auto root = probe.next();
    if (!root) return std::move(root.error().error);
    if (!*root) return os_error(ENOENT);  // a walk always produces its root; be safe all the same
    // With its trailing "/" the root is examined through a final link, so
    // anything but a directory has already failed above; a root the walk
    // would not descend into is still no folder to check.
    if ((*root)->type != EntryType::kDirectory) return os_error(ENOTDIR);
    // Opening the listing, if it fails, is the item right after the root.
    auto first = probe.next();
    if (!first && first.error().path == kRoot) return std::move(first.error().error);
    return std::nullopt;
}

std::string plural(std::size_t n, std::string_view word) {
    std::string out = std::to_string(n);
    out += ' ';
    out += word;
    if (n != 1) out += 's';
    return out;
}

class Report {
public:
    explicit Report(std::string_view shown_dir) : shown_dir_(shown_dir) {}

    std::string shown(std::string_view walk_path) const {
        return display_path(join_shown(shown_dir_, walk_path));
    }

    // Writes one line to standard output at once, so a report cut short
    // still holds every problem found until then.
    bool line(std::string text) {
        text += '\n';
        auto written = write_all(STDOUT_FILENO, text);
        if (!written) {
            write_error_ = std::move(written.error());
            return false;
        }
        return true;
    }

    bool error(std::string text) {
        ++errors_;
        return line(std::move(text));
    }

    bool warning(std::string text) {
        ++warnings_;
        return line(std::move(text));
    }

    std::size_t errors() const { return errors_; }
    std::size_t warnings() const { return warnings_; }
    const Error& write_error() const { return write_error_; }

private:
    std::string_view shown_dir_;
    std::size_t errors_ = 0;
    std::size_t warnings_ = 0;
    Error write_error_;
};

}  // namespace

void report_fatal(std::string_view shown_path, std::string_view what, const Error& error) {
    std::string text(shown_path);
    text += ": fatal error: ";
    text += what;
    text += ": ";
    text += one_line(error.description);
    text += '\n';
    (void)write_all(STDERR_FILENO, text);  // nowhere left to report this to
}

int run_check(std::string_view shown_dir) {
    Report report(shown_dir);
    if (auto fault = root_fault()) {
        report_fatal(report.shown(kRoot), "cannot walk the manifest folder", *fault);
        return kExitNotChecked;
    }

    std::size_t manifests = 0;
    // Each name stored so far and the shown path of the manifest that
    // stored it last, the one whose row a later manifest would replace.
    // The database compares names byte for byte, and so does this map.
    std::unordered_map<std::string, std::string> stored_by;
    bool written = true;

    ManifestWalk walk(kRoot);
    while (written) {
        auto next = walk.next_manifest();
        if (!next) {
            const WalkFailure& failure = next.error();
            if (is_manifest_name(failure.path)) ++manifests;
            // An empty description is the walk's sign for a name that is
            // not UTF-8; anything else is the reading's own error, shown
            // as the builder shows it.
            const std::string_view what = failure.error.description.empty()
                                              ? std::string_view("the name is not valid UTF-8")
                                              : std::string_view(failure.error.description);
            written = report.error(report.shown(failure.path) + ": error: " + one_line(what));
            continue;
        }
        if (!next->has_value()) break;
        ++manifests;
        const Manifest& manifest = **next;
        auto package = parse_manifest(manifest.text);
        std::string path = report.shown(manifest.path);
        if (!package) {
            const ManifestError& fault = package.error();
            written = report.error(path + ':' + std::to_string(fault.line) + ':' + std::to_string(fault.column) +
                                   ": error: " + one_line(fault.message));
            continue;
        }
        auto [holder, first] = stored_by.try_emplace(std::move(package->name), path);
        if (!first) {
            written = report.warning(path + ": warning: duplicate name " + quoted_literal(holder->first) +
                                     " (also in " + holder->second + "; the later one wins)");
            holder->second = std::move(path);
        }
    }

    if (written) {
        written = report.line("checked " + plural(manifests, "manifest") + ": " + plural(report.errors(), "error") +
                              ", " + plural(report.warnings(), "warning"));
    }
    if (!written) {
        std::string text = "pkgindex-check: cannot write the report to standard output: ";
        text += report.write_error().description;
        text += '\n';
        (void)write_all(STDERR_FILENO, text);
        return kExitNotChecked;
    }
    return report.errors() == 0 ? kExitClean : kExitErrors;
}

}  // namespace pkgindex::check
