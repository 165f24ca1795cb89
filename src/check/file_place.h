// Where a file given on its own stands for pkgindex. pkgindex runs in the
// repository folder and reads only the manifests its walk of packages/
// reaches: it passes over every hidden entry (a name that starts with "."),
// a hidden folder with all it holds, and every name that does not end in
// ".SRCINFO", and it stops at a name that is not UTF-8. A file given to
// pkgindex-check is placed by the same rules, with the current folder as
// the repository, which is how pre-commit runs a hook: at the repository's
// top with paths relative to it ("packages/tools/x.SRCINFO").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pkgindex::check {

struct FilePlace {
    enum class Kind : std::uint8_t {
        kManifest,     // the walk reads it: check it
        kMisnamed,     // passed over by the case of ".SRCINFO" or a suffix after it
        kNameNotUtf8,  // the walk stops at `at`, a name on the way that is not UTF-8
        kHidden,       // below or at `at`, a hidden folder or file: never read
        kOutside,      // not below packages/ of the current folder: never read
        kOtherName,    // a name that is no manifest's: never read
    };
    Kind kind = Kind::kOutside;
    // The file's path from the current folder, normalised ("./packages//a"
    // and "packages/a" give "packages/a"); absolute when it lies outside.
    // The same file given twice has the same key.
    std::string key;
    // For kNameNotUtf8 and kHidden: the entry the walk stops at or passes
    // over, from the current folder ("packages/.drafts").
    std::string at;
};

// Places `path` (as given: relative to `cwd`, or absolute) against the
// repository at `cwd`, an absolute path. Only the names are looked at,
// except that a path outside `cwd` as written is looked up once more
// through the links in it.
FilePlace place_file(std::string_view path, std::string_view cwd);

}  // namespace pkgindex::check
