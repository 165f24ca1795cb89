#include "manifest/manifest_reader.h"
namespace pkgindex {
std::string quoted_literal(std::string_view) { return {}; }
std::string describe(const ManifestError&) { return {}; }
std::expected<PackageInfo, ManifestError> parse_manifest(std::string_view) {
    return std::unexpected(ManifestError{"not implemented", 0, 0});
}
}  // namespace pkgindex
