// parse_manifest: the strict JSON reader that turns one manifest's text
// into a PackageInfo, or into the first fault with its line and column.
#pragma once

#include <expected>
#include <memory_resource>
#include <string_view>

#include "manifest/manifest_error.h"
#include "manifest/package_info.h"

namespace pkgindex {

// Reads the whole manifest text (valid UTF-8, exactly as the file holds it)
// in one forward pass. Keeps nothing between calls. The record's texts are
// allocated from `memory`.
std::expected<PackageInfo, ManifestError> parse_manifest(
    std::string_view text, std::pmr::memory_resource* memory = std::pmr::get_default_resource());

}  // namespace pkgindex
