// The review rules that need one manifest alone: its url, its licences,
// its name and description. The rules that need the whole tree are
// references.h's and version_order.h's.
#pragma once

#include <vector>

#include "check/lint.h"
#include "manifest/package_info.h"

namespace pkgindex::check {

// Every such finding of `package`, appended to `findings`.
void review_package(const PackageInfo& package, std::vector<Finding>& findings);

}  // namespace pkgindex::check
