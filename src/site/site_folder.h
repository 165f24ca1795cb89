// The output folder, created or replaced whole: the new site is written
// into a temporary folder beside it, then renamed into place, so a reader
// of the folder sees the old site or the new one and never a mix. An
// existing folder is swapped with the new one in one rename
// (renameat2 RENAME_EXCHANGE) and then removed, without following any
// link in it; where the file system cannot exchange, it is renamed away
// first, then the new one in.
//
// Only a folder this program wrote is ever replaced: it holds the marker
// file kMarkerName. Anything else at the output path (a file, a link, a
// folder of other files) is refused, so that a mistyped --output never
// deletes a folder of the user's.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file_io.h"

namespace pkgindex::site {

inline constexpr const char* kMarkerName = ".pkgindex-site";

class SiteFolder {
public:
    // Checks what stands at `path` and creates the temporary folder beside
    // it. Fails when `path` is a link, not a folder, a folder this program
    // did not write, or when its parent cannot take a new folder.
    static std::expected<SiteFolder, Error> prepare(std::string path);

    SiteFolder(SiteFolder&& other) noexcept;
    SiteFolder& operator=(SiteFolder&&) = delete;
    SiteFolder(const SiteFolder&) = delete;
    SiteFolder& operator=(const SiteFolder&) = delete;
    // Removes the temporary folder when the site was never put in place.
    ~SiteFolder();

    // The temporary folder, to write the site into (relative paths below it).
    int dir() const { return dir_.get(); }

    // Writes the marker, then moves the temporary folder to the output
    // path, replacing what was there. The result holds a warning when the
    // new site is in place but the old one could not be removed whole.
    std::expected<std::optional<std::string>, Error> commit();

private:
    SiteFolder() = default;

    std::string path_;       // the output path, as given
    std::string temp_path_;  // the temporary folder beside it
    FileHandle dir_;
    bool committed_ = false;
};

// Creates `name` below `dir_fd` (no link followed, an existing file refused)
// and writes `bytes` to it.
std::expected<void, Error> write_new_file(int dir_fd, const char* name, std::string_view bytes);

// Removes the folder `name` below `dir_fd` and everything in it, never
// following a link (a link is removed, not what it names). Fails at the
// first entry that cannot be removed, or below `depth_left` levels.
std::expected<void, Error> remove_tree(int dir_fd, const char* name, int depth_left = 64);

}  // namespace pkgindex::site
