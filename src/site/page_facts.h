// What the page's header says of the repository besides its packages: its
// title and a line about it (from the command line or the repository's
// .pkgindex/site.toml), when the index was published (the signature's
// timestamp, or ps4.db's modification time), and which columns no package
// fills, so that the page leaves them out.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "outputs/stored_index.h"
#include "site/catalogue.h"

namespace pkgindex::site {

inline constexpr std::string_view kDefaultTitle = "Package catalogue";
inline constexpr const char* kSiteConfig = ".pkgindex/site.toml";
// A configuration of two short texts; anything far larger is no such file.
inline constexpr std::size_t kMaxSiteConfigBytes = 16384;

struct PageText {
    std::optional<std::string> title;
    std::optional<std::string> description;
};

// The `title` and `description` strings of the TOML file `path`, or of
// .pkgindex/site.toml below the current folder when `path` is none: none
// of either when there is no .pkgindex/site.toml (a file named by `path`
// must be there). A link (at the file, or at .pkgindex/), anything but a
// regular file, a file too large, a TOML error, a key of another type or a
// text the page refuses (refused_page_text) is an error naming the file.
// Other keys are ignored.
std::expected<PageText, Error> read_site_config(const std::optional<std::string>& path);

// When the index was published: seconds since 1970, and where the time
// comes from.
struct Published {
    std::int64_t seconds = 0;
    bool from_signature = false;  // otherwise ps4.db's modification time
    std::string signed_by;        // the signature's key id, when from_signature
};

// The time in the trusted comment of ps4.db.minisig in the current folder
// ("timestamp:N", then tab-separated fields, as minisign and pkgindex-sign
// write it), when that file is a regular file in minisign's format whose
// comment names no other file and no other ps4.db than the one of SHA-512
// `sha512`; otherwise why not, for a warning (none when there is no such
// file). The signature itself is not verified: the page says when its
// publisher says the index was signed.
std::expected<std::optional<Published>, Error> signature_time(std::string_view sha512);

// The trusted comment's time alone, or none when `comment` does not start
// with "timestamp:N" (N at most what a browser's Date can show) or names a
// file other than ps4.db or a ps4.db of another SHA-512.
std::optional<std::int64_t> comment_time(std::string_view comment, std::string_view sha512);

// Which columns no package fills (every value NULL or an empty text), fed
// one package at a time.
class EmptyColumns {
public:
    void add(const PackageView& package);
    bool empty(std::size_t column) const { return !filled_[column]; }

private:
    std::array<bool, kRowColumns> filled_{};
};

struct PageFacts {
    std::string title{kDefaultTitle};
    std::optional<std::string> description;
    Published published;
};

// The page facts' members of meta.json, each after a ',':
// "title", "description" (or null), "published": {"time", "from":
// "signature" or "modified", "key" (the signature's key id, or null)} and
// "empty_columns" (the names of the columns no package fills).
void append_page_facts(std::string& meta, const PageFacts& facts, const EmptyColumns& empty);

}  // namespace pkgindex::site
