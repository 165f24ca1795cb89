#include "check/file_place.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "check/lint.h"
#include "common/utf8.h"
#include "discovery/manifest_walk.h"

namespace pkgindex::check {

namespace {

namespace fs = std::filesystem;

bool leaves(const fs::path& relative) {
    return relative.empty() || *relative.begin() == "..";
}

// `path` from `cwd`, by the names alone; then, for a path that seems to
// leave `cwd`, through the links of both (a /tmp that is a link, say).
fs::path from_cwd(const fs::path& path, const fs::path& cwd) {
    fs::path relative = path.is_absolute() ? path.lexically_normal().lexically_relative(cwd) : path.lexically_normal();
    if (!leaves(relative)) return relative;
    std::error_code ignored;
    const fs::path real_cwd = fs::weakly_canonical(cwd, ignored);
    const fs::path real_parent = fs::weakly_canonical(cwd / path.parent_path(), ignored);
    if (real_cwd.empty() || real_parent.empty()) return relative;
    const fs::path retried = (real_parent / path.filename()).lexically_relative(real_cwd);
    return leaves(retried) ? relative : retried;
}

}  // namespace

FilePlace place_file(std::string_view path, std::string_view cwd) {
    FilePlace place;
    const fs::path relative = from_cwd(fs::path(path), fs::path(cwd));
    if (leaves(relative) || relative.is_absolute()) {
        place.kind = FilePlace::Kind::kOutside;
        place.key = (fs::path(cwd) / fs::path(path)).lexically_normal().string();
        return place;
    }
    place.key = relative.string();

    std::vector<std::string> names;
    for (const fs::path& part : relative) names.push_back(part.string());
    if (names.size() < 2 || names.front() != "packages") {
        place.kind = FilePlace::Kind::kOutside;
        return place;
    }
    // Each entry below packages/ as the walk meets it: a hidden one is
    // passed over (with all it holds), one whose name is not UTF-8 stops
    // the run. The walk treats a name that is not UTF-8 as not hidden.
    std::string at = names.front();
    for (std::size_t i = 1; i < names.size(); ++i) {
        at += '/';
        at += names[i];
        const bool utf8 = is_valid_utf8(names[i]);
        if (utf8 && names[i].starts_with('.')) {
            place.kind = FilePlace::Kind::kHidden;
            place.at = at;
            return place;
        }
        if (!utf8) {
            place.kind = FilePlace::Kind::kNameNotUtf8;
            place.at = at;
            return place;
        }
    }
    const std::string& name = names.back();
    if (is_manifest_name(name)) {
        place.kind = FilePlace::Kind::kManifest;
    } else if (is_misnamed_manifest(name)) {
        place.kind = FilePlace::Kind::kMisnamed;
    } else {
        place.kind = FilePlace::Kind::kOtherName;
    }
    return place;
}

}  // namespace pkgindex::check
