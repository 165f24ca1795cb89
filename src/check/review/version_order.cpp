#include "check/review/version_order.h"

#include "common/text_display.h"

// alpm.h declares it so; that header includes libarchive's, which
// libalpm-dev does not bring, and this one function is all the checker
// takes of the library.
extern "C" int alpm_pkg_vercmp(const char* a, const char* b);

namespace pkgindex::check {

int compare_versions(std::string_view a, std::string_view b) {
    // NUL-terminated copies; a NUL inside a version (a control-character
    // finding of its own) ends it there, as it would for pacman.
    const std::string left(a);
    const std::string right(b);
    return alpm_pkg_vercmp(left.c_str(), right.c_str());
}

std::optional<Finding> downgrade(std::string_view published, std::string_view next) {
    if (compare_versions(next, published) >= 0) return std::nullopt;
    // An epoch is the digits before the first ':'.
    const bool has_epoch = next.find(':') != std::string_view::npos;
    const std::string epoch = has_epoch ? std::string("raise its epoch")
                                        : "raise the epoch (\"1:" + display_text(next, {}) + "\")";
    Finding finding{RuleId::kVersionDowngrade,
                    "version " + quoted_literal(next) + " sorts lower than the published " + quoted_literal(published) +
                        ": clients never take a lower version as an update; give a higher version, or " + epoch +
                        " to publish an older release on purpose",
                    "version"};
    finding.note = "versions compare as pacman compares them (alpm_pkg_vercmp): epoch, then the version's runs of "
                   "digits and letters, then the release";
    return finding;
}

}  // namespace pkgindex::check
