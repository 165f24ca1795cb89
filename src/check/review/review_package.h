// The review rules that need one manifest alone: its url, its licences,
// its name and description. The rules that need the whole tree are
// references.h's and version_order.h's.
#pragma once

#include <vector>

#include "check/lint.h"
#include "check/review/seen_hashes.h"
#include "manifest/package_info.h"

namespace pkgindex::check {

// One walk's review of its manifests, each in turn. It keeps only what
// spares reading again what was read before.
class PackageReview {
public:
    // Every such finding of `package`, appended to `findings`.
    void review(const PackageInfo& package, std::vector<Finding>& findings);

private:
    SeenHashes valid_licenses_{1024};
};

}  // namespace pkgindex::check
