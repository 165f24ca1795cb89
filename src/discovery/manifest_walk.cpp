#include "discovery/manifest_walk.h"
namespace pkgindex {
struct ManifestWalk::State {};
ManifestWalk::ManifestWalk(std::string) {}
ManifestWalk::~ManifestWalk() = default;
ManifestWalk::ManifestWalk(ManifestWalk&&) noexcept = default;
ManifestWalk& ManifestWalk::operator=(ManifestWalk&&) noexcept = default;
std::expected<std::optional<Manifest>, WalkFailure> ManifestWalk::next_manifest() { return std::nullopt; }
}  // namespace pkgindex
