// The rules pkgindex-check reports under: each problem it finds names one,
// by a short code that stays the same from release to release, so every
// report format (a compiler-style line, JSON, GitHub annotations, SARIF) can
// say which rule a problem breaks and CI tools can filter on it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pkgindex::check {

enum class Severity : std::uint8_t { kError, kWarning };

enum class RuleId : std::uint8_t {
    // Errors: pkgindex would stop at these.
    kInvalidManifest,     // the reader refuses the manifest
    kUnreadableManifest,  // the file cannot be opened or read
    kManifestNotUtf8,     // its contents are not UTF-8
    kNameNotUtf8,         // an entry name below packages/ is not UTF-8
    kOutputRefused,       // ps4.db, ps4.flat or ps4.hash cannot be opened or built on
    // Warnings: pkgindex runs, but what it publishes is not what was meant.
    kDuplicateName,
    kControlCharacter,
    kEmptyName,
    kEmptyListItem,
    kCommaInListItem,
    kMisnamedManifest,
    kNoManifests,
    kStalePackage,
    kDatabaseUnreadable,
    // What a tree from a stranger can hold: an output pkgindex refuses to
    // write (an error), a link that leads out of the repository and a part
    // of the tree the walk could not read (warnings).
    kUnsafeOutput,
    kLinkOutsideRepository,
    kUnreadableEntry,
    // A review rule: a value that only looks like another package's.
    kLookAlike,
};

struct Rule {
    RuleId id;
    std::string_view code;     // e.g. "duplicate-name"
    Severity severity;
    std::string_view summary;  // what the rule is about, one short sentence
    std::string_view help;     // what to do about it, one sentence
};

inline constexpr std::array<Rule, 18> kRules = {{
    {RuleId::kInvalidManifest, "invalid-manifest", Severity::kError,
     "The manifest is not a valid package description.",
     "Fix the JSON at the position shown: pkgindex stops at the first manifest it cannot read."},
    {RuleId::kUnreadableManifest, "unreadable-manifest", Severity::kError,
     "The manifest file cannot be opened or read.",
     "Make the entry a readable regular file, or rename it so it no longer ends in .SRCINFO."},
    {RuleId::kManifestNotUtf8, "manifest-not-utf8", Severity::kError,
     "The manifest's contents are not UTF-8.",
     "Save the file as UTF-8 text."},
    {RuleId::kNameNotUtf8, "name-not-utf8", Severity::kError,
     "A file or folder name below packages/ is not UTF-8.",
     "Rename the entry with a UTF-8 name: pkgindex stops at it."},
    {RuleId::kOutputRefused, "output-refused", Severity::kError,
     "pkgindex cannot open or build on what stands at ps4.db, ps4.flat or ps4.hash.",
     "Move away what stands there (a folder, a file that is not an SQLite database, a packages table of another "
     "layout): pkgindex stops at it with the message shown."},
    {RuleId::kDuplicateName, "duplicate-name", Severity::kWarning,
     "Two manifests give the same package name.",
     "Give each package its own name or remove one manifest: pkgindex stores their rows in turn, and only the row of "
     "the one it stores last is published."},
    {RuleId::kControlCharacter, "control-character", Severity::kWarning,
     "A text of the manifest holds a control character (U+0000 to U+001F, U+007F to U+009F; tab, line feed and "
     "carriage return count only in the name and version), or a text a client displays holds a bidirectional "
     "override or isolate (U+202A to U+202E, U+2066 to U+2069) or, outside the description, a bidirectional mark "
     "(U+200E, U+200F, U+061C).",
     "Remove the character: in a name or version a line break breaks ps4.flat's lines, a control makes a client's "
     "screen act on it, and an override or a mark makes a text display as another."},
    {RuleId::kEmptyName, "empty-name", Severity::kWarning,
     "The package name is empty.",
     "Give the package a name: an empty one is stored and listed as an empty line."},
    {RuleId::kEmptyListItem, "empty-list-item", Severity::kWarning,
     "A list field holds an empty item.",
     "Remove the empty item: lists are stored joined with \",\", and a client cannot tell it apart."},
    {RuleId::kCommaInListItem, "comma-in-list-item", Severity::kWarning,
     "A list item contains a comma.",
     "Split the item in two or drop the comma: lists are stored joined with \",\", and a client splits it apart."},
    {RuleId::kMisnamedManifest, "misnamed-manifest", Severity::kWarning,
     "A file is passed over only because of the case of its name or a suffix after .SRCINFO.",
     "Rename it to end in .SRCINFO exactly if it is a manifest, or move it out of packages/."},
    {RuleId::kNoManifests, "no-manifests", Severity::kWarning,
     "No manifest is found below packages/.",
     "Add the manifests, named to end in .SRCINFO: pkgindex would store no package and write an empty ps4.flat."},
    {RuleId::kStalePackage, "stale-package", Severity::kWarning,
     "ps4.db still holds a package that no manifest names.",
     "Removing a manifest does not remove its package: a run never deletes a row, so the package stays in a ps4.db kept from run to run (an index built anew for each publication, as the example CI builds it, drops it). "
     "To drop it, delete ps4.db and run pkgindex again, which builds it anew from the manifests."},
    {RuleId::kDatabaseUnreadable, "database-unreadable", Severity::kWarning,
     "ps4.db is not a regular file, or its stored names or bytes cannot be read to compare with the manifests.",
     "Make ps4.db a regular file that only pkgindex writes, or delete it and run pkgindex to build it anew."},
    {RuleId::kUnsafeOutput, "unsafe-output", Severity::kError,
     "ps4.db, ps4.flat or ps4.hash is a symbolic link, a FIFO, a socket or a device, which pkgindex refuses to write.",
     "Remove the entry (git rm it if it is tracked) and let pkgindex create a regular file: it never writes through a "
     "link, and a FIFO or a device would block it or take its output elsewhere."},
    {RuleId::kLinkOutsideRepository, "link-outside-repository", Severity::kWarning,
     "A manifest or packages/ itself is a symbolic link that leads outside the repository folder.",
     "Replace the link with the file or folder itself, or with a relative link inside the repository: pkgindex reads "
     "whatever the link leads to on the machine that runs it."},
    {RuleId::kUnreadableEntry, "unreadable-entry", Severity::kWarning,
     "A folder or entry below packages/ cannot be read, so the manifests below it are left out of the index.",
     "Make the folder listable (or the path shorter, if the system calls it too long): pkgindex leaves it out "
     "without a word and still reports success."},
    {RuleId::kLookAlike, "look-alike", Severity::kWarning,
     "A name or description differs from another package's only by Unicode normalisation or invisible characters "
     "(default-ignorable characters such as variation selectors, tags and fillers, no-break and other spaces, a "
     "doubled space), so the two look the same wherever they are shown.",
     "Rename one of the two packages, or write both descriptions with the same characters: a reviewer, the catalogue "
     "and a client cannot tell them apart."},
}};

// The rule of `id`; kRules is in RuleId order.
constexpr const Rule& rule(RuleId id) { return kRules[static_cast<std::size_t>(id)]; }

// kRules must list every rule in RuleId order.
static_assert([] {
    for (std::size_t i = 0; i < kRules.size(); ++i) {
        if (static_cast<std::size_t>(kRules[i].id) != i) return false;
    }
    return static_cast<std::size_t>(RuleId::kLookAlike) + 1 == kRules.size();
}());

}  // namespace pkgindex::check
