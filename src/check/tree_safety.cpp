/*
 * Examines a repository tree without changing it and words a finding for an output entry or link
 * that would make a run fail or read from elsewhere. The outputs are judged by their file type
 * alone. A link is judged in two stages: first by its own text, which needs no other path to
 * exist, and only when that text stays inside, by comparing fully resolved paths. Both checks
 * report through findings and keep no state between calls.
 */
#include "check/tree_safety.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "check/display.h"
#include "common/file_io.h"
#include "common/text_display.h"

namespace pkgindex::check {

namespace {

constexpr std::string_view kOutputs[] = {"ps4.db", "ps4.flat", "ps4.hash"};

// The target of the link at `path`, or nothing when it cannot be read.
std::optional<std::string> link_target(const std::string& path) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    // readlink adds no terminator and cuts a long target without an error, so a result that fills
    // the buffer may be incomplete and counts as unreadable.
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    return target;
}

// True when `target`, read from a folder `level` folders below the
// repository folder, climbs above it with "..".
bool climbs_out(std::string_view target, std::size_t level) {
    long depth = static_cast<long>(level);
    while (!target.empty()) {
        const std::size_t slash = target.find('/');
        const std::string_view part = target.substr(0, slash);
        target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        // With level 1, "../x" goes 1, 0, 1 and stays inside. "../../repo/x" goes 1, 0, -1 and is
        // out at once, though its final depth would be 1 again, so the test must follow each part.
        depth += part == ".." ? -1 : 1;
        if (depth < 0) return true;
    }
    return false;
}

// realpath allocates its result with malloc when given no buffer, so it must be released with
// free, not delete.
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// The path with every link resolved, or nothing when it cannot be.
std::optional<std::string> resolved(const std::string& path) {
    std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
    if (!real) return std::nullopt;
    return std::string(real.get());
}

bool is_within(std::string_view path, std::string_view folder) {
    // The root already ends in the slash that the test below looks for after the folder's name.
    if (folder == "/") return true;
    // The byte after the prefix must be a slash: "/srv/repo-old" starts with "/srv/repo" but is
    // not inside it.
    return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

}  // namespace

std::vector<PathFinding> unsafe_outputs(const std::string& dir) {
    std::vector<PathFinding> findings;
    for (const std::string_view name : kOutputs) {
        const std::string path = join_shown(dir, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) continue;
        std::string message(name);
        if (S_ISLNK(st.st_mode)) {
            const std::optional<std::string> target = link_target(path);
            message += " is a symbolic link";
            // A link whose target cannot be read is still reported, only without the target.
            if (target) message += " to " + quoted_literal(*target);
            message += ": pkgindex does not write through links and fails; remove it and let pkgindex create the file";
        } else {
            message += " is not a regular file but ";
            message += special_file_kind(st.st_mode);
            message += ": pkgindex refuses to write it and fails; remove it and let pkgindex create the file";
        }
        findings.push_back({path, Finding{RuleId::kUnsafeOutput, std::move(message)}});
    }
    return findings;
}

std::optional<Finding> link_outside_repository(const std::string& dir, const std::string& link_path,
                                               std::size_t level) {
    const std::optional<std::string> target = link_target(link_path);
    if (!target) return std::nullopt;
    bool outside = target->starts_with('/') || climbs_out(*target, level);
    if (!outside) {
        // Inside by its own text, but it may lead through another link.
        const std::optional<std::string> repository = resolved(dir.empty() ? std::string(".") : dir);
        const std::optional<std::string> destination = resolved(link_path);
        // Both sides must resolve: a dangling link has no destination to compare, so it gives no
        // finding here.
        outside = repository && destination && !is_within(*destination, *repository);
    }
    if (!outside) return std::nullopt;
    return Finding{RuleId::kLinkOutsideRepository,
                   "symbolic link to " + quoted_literal(*target) +
                       " leads outside the repository folder: pkgindex reads whatever it leads to on the machine "
                       "that runs it; replace the link with what it leads to"};
}

}  // namespace pkgindex::check
