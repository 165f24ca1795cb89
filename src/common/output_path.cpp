/*
 * Decides whether an output path would overwrite something the repository reads or publishes. The
 * path is first made absolute with its folder's links resolved, then judged by name and place. If
 * that passes, a link at the path is followed and its target judged by the same rules, and last
 * the file's device and inode are compared with those of the index files and their signatures. The
 * role of the output lifts some of the rules, and with no repository given the current folder
 * stands in.
 */
#include "common/output_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/text_display.h"

namespace pkgindex {

namespace {

constexpr std::array<std::string_view, 3> kIndexNames = {"ps4.db", "ps4.hash", "ps4.flat"};
constexpr std::string_view kSignatureSuffix = ".minisig";

struct FreeDeleter {
    // realpath allocates its result with malloc when given a null buffer, so it must go back
    // through free, not delete.
    void operator()(char* p) const { std::free(p); }
};

std::optional<std::string> real_path(const std::string& path) {
    const std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

std::string current_folder() {
    if (auto here = real_path(".")) return *here;
    return "/";  // a folder removed under the process: judged from the root
}

// "." and ".." taken away from an absolute path, by its text alone.
std::string normalise(std::string_view absolute) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    // The bound is inclusive, so a path ending in '/' gives one last empty part, which is skipped;
    // `at` then moves past the end and stops the loop.
    while (at <= absolute.size()) {
        std::size_t slash = absolute.find('/', at);
        if (slash == std::string_view::npos) slash = absolute.size();
        const std::string_view part = absolute.substr(at, slash - at);
        if (part == "..") {
            // A ".." at the root has nothing to take away and is dropped, as the system treats it.
            // "/a/./b/../c" becomes "/a/c".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string out;
    for (const std::string_view part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? "/" : out;
}

std::string absolute(std::string_view path) {
    if (path.starts_with('/')) return std::string(path);
    return current_folder() + "/" + std::string(path);
}

// The path with its folder resolved through links, its last name kept as
// it is: what an open of the path would create or replace.
std::string resolve(std::string_view path) {
    std::string text(path);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::size_t slash = text.rfind('/');
    const std::string base = slash == std::string::npos ? text : text.substr(slash + 1);
    // These endings name a folder rather than an entry in one, so there is no last name to keep
    // and the whole path is resolved.
    if (base.empty() || base == "." || base == "..") {
        if (auto whole = real_path(text.empty() ? "." : text)) return *whole;
        return normalise(absolute(text));
    }
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : text.substr(0, slash));
    // The folder must exist for this to succeed. For "/x" the folder is "/" and the joined text
    // "//x", which normalise reduces to "/x".
    if (auto resolved = real_path(folder)) return normalise(*resolved + "/" + base);
    // Where the folder does not resolve, the text alone decides, so links on the way are not seen.
    return normalise(absolute(text));
}

std::string_view base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view folder_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

bool is_index_name(std::string_view name) {
    for (const std::string_view index : kIndexNames) {
        if (name == index) return true;
    }
    return false;
}

bool inside(std::string_view path, std::string_view folder) {
    // The '/' test keeps whole names apart: "/r/packages/a" is inside "/r/packages",
    // "/r/packages2" is not.
    return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// Compares whole components, so ".pkgindex" is found in "/r/.pkgindex/a" but not in
// "/r/my.pkgindex/a".
bool has_component(std::string_view path, std::string_view name) {
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        if (path.substr(at, slash - at) == name) return true;
        at = slash + 1;
    }
    return false;
}

// What the resolved path `path` is among the protected files, or nothing
// when `role` may write it.
std::optional<std::string_view> protected_kind(std::string_view path, OutputRole role,
                                               const std::vector<std::string>& repositories) {
    // The rules run in order and the first match names the reason. Index files, manifests and the
    // packages folder are refused for every role; only the signature and key rules below look at
    // it.
    const std::string_view name = base_name(path);
    if (is_index_name(name)) return "an index file (ps4.db, ps4.hash, ps4.flat)";
    if (name.ends_with(".SRCINFO")) return "a manifest (*.SRCINFO)";
    for (const std::string& repository : repositories) {
        if (inside(path, repository + "/packages")) return "inside packages/, the folder of the manifests";
    }
    if (name.ends_with(kSignatureSuffix)) {
        bool own = false;
        if (role == OutputRole::kSignature) {
            const std::string_view signed_name = name.substr(0, name.size() - kSignatureSuffix.size());
            for (const std::string& repository : repositories) {
                // A signature may be written only beside the index it signs: for repository "/r",
                // "/r/ps4.db.minisig" passes, while "/r/other.minisig" and "/tmp/ps4.db.minisig"
                // are refused.
                own = own || (is_index_name(signed_name) && folder_of(path) == repository);
            }
        }
        if (!own) return "a signature (*.minisig)";
    }
    if (role != OutputRole::kKeyFile) {
        if (name.ends_with(".pub") || name.ends_with(".key")) return "a key file (*.pub, *.key)";
        if (has_component(path, ".pkgindex")) return "in a key folder (.pkgindex/)";
    }
    return std::nullopt;
}

Error refusal(std::string_view path, const std::string& what) {
    return Error{display_path(path) + " " + what +
                 "; pkgindex never writes over a file it reads or publishes: choose another path"};
}

}  // namespace

std::optional<Error> refused_output_path(std::string_view path, OutputRole role,
                                         std::span<const std::string> repositories) {
    std::vector<std::string> folders;
    if (repositories.empty()) folders.push_back(current_folder());
    // Repositories go through the same resolve as the output path, because the two are later
    // compared as plain text.
    for (const std::string& repository : repositories) folders.push_back(resolve(repository));

    const std::string resolved = resolve(path);
    if (auto kind = protected_kind(resolved, role, folders)) return refusal(path, "is " + std::string(*kind));

    const std::string given(path);
    struct stat link{};
    // resolve kept the last name as it stands, so a link with a harmless name passes the first
    // check; here its target is judged instead.
    if (::lstat(given.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (auto target = real_path(given)) {
            if (auto kind = protected_kind(*target, role, folders)) {
                return refusal(path, "is a link to " + display_path(*target) + ", " + std::string(*kind));
            }
        }
    }
    // Another name of an index file or its signature: a hard link, or a
    // link whose target the name rules above did not catch.
    struct stat info{};
    // A path that stat cannot examine has no device and inode to compare, and a file not yet there
    // cannot be another name of an existing one.
    if (::stat(given.c_str(), &info) != 0) return std::nullopt;
    for (const std::string& folder : folders) {
        for (const std::string_view index : kIndexNames) {
            for (const std::string_view suffix : {std::string_view(), kSignatureSuffix}) {
                const std::string other = folder + "/" + std::string(index) + std::string(suffix);
                struct stat other_info{};
                if (::stat(other.c_str(), &other_info) != 0) continue;
                // Two names are the same file only when both numbers agree, since an inode number
                // is unique only within its device.
                if (other_info.st_dev != info.st_dev || other_info.st_ino != info.st_ino) continue;
                // The matched name is judged again under the role: for kSignature a repository's
                // own signature gives nothing here, and the search goes on.
                if (auto kind = protected_kind(other, role, folders)) {
                    return refusal(path, "is the same file as " + display_path(other) + ", " + std::string(*kind));
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace pkgindex
