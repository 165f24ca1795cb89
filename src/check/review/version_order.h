// The version-downgrade rule: a changed package whose version sorts lower
// than the one published in ps4.db. The order is the one package
// repositories of this manifest style use, alpm_pkg_vercmp's (Debian's
// libalpm, which the checker alone loads): "[epoch:]version[-release]",
// the epoch first, then the version's alternating runs of digits and
// letters, then the release when both sides have one. The manifest has no
// epoch or release field: both are part of its version text, "1:2.0-3".
// `upstream` is not compared: the manifest format gives it no meaning as
// a release (negative values are common).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "check/lint.h"
#include "common/error.h"

namespace pkgindex::check {

// Below 0 when `a` sorts lower than `b`, 0 when they are the same
// version, above 0 when higher; an error when libalpm cannot be loaded.
std::expected<int, Error> compare_versions(std::string_view a, std::string_view b);

// The version-downgrade finding when `next` sorts lower than `published`,
// about the manifest's version; also one that says so when the order
// cannot be had, so that the rule is never skipped without a word.
std::optional<Finding> downgrade(std::string_view published, std::string_view next);

}  // namespace pkgindex::check
