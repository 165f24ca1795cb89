// libalpm is loaded on first use, not linked: it needs some forty other
// libraries (libarchive, libcurl, gpgme and theirs), which take 50 MiB of
// address space and a few MiB of memory, and a check that compares no
// changed version never pays for them. This one function is all the
// checker takes of it.
#include "check/review/version_order.h"

#include <dlfcn.h>

#include "common/text_display.h"

namespace pkgindex::check {

namespace {

// As alpm.h declares alpm_pkg_vercmp. (That header includes libarchive's,
// which libalpm-dev does not bring.)
using Vercmp = int (*)(const char* a, const char* b);

// The function, or why it cannot be had; looked up once.
const std::expected<Vercmp, Error>& vercmp() {
    static const std::expected<Vercmp, Error> loaded = []() -> std::expected<Vercmp, Error> {
        void* library = ::dlopen(PKGINDEX_ALPM_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* why = ::dlerror();
            return std::unexpected(Error{one_line(why != nullptr ? why : PKGINDEX_ALPM_SONAME " cannot be loaded")});
        }
        void* symbol = ::dlsym(library, "alpm_pkg_vercmp");
        if (symbol == nullptr) return std::unexpected(Error{PKGINDEX_ALPM_SONAME " has no alpm_pkg_vercmp"});
        return reinterpret_cast<Vercmp>(symbol);
    }();
    return loaded;
}

}  // namespace

std::expected<int, Error> compare_versions(std::string_view a, std::string_view b) {
    const auto& compare = vercmp();
    if (!compare) return std::unexpected(compare.error());
    // NUL-terminated copies; a NUL inside a version (a control-character
    // finding of its own) ends it there, as it would for pacman.
    const std::string left(a);
    const std::string right(b);
    return (*compare)(left.c_str(), right.c_str());
}

std::optional<Finding> downgrade(std::string_view published, std::string_view next) {
    const std::expected<int, Error> order = compare_versions(next, published);
    if (!order) {
        return Finding{RuleId::kVersionDowngrade,
                       "version " + quoted_literal(next) + " cannot be compared with the published " +
                           quoted_literal(published) + ": " + order.error().description +
                           "; install libalpm13 (libalpm-dev to build), which gives pacman's version order",
                       "version"};
    }
    if (*order >= 0) return std::nullopt;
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
