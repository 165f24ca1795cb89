#include "check/review/review_package.h"

#include "check/review/license_rule.h"
#include "check/review/name_rules.h"
#include "check/review/url_rule.h"

namespace pkgindex::check {

void review_package(const PackageInfo& package, std::vector<Finding>& findings) {
    review_name_and_description(package, findings);
    review_url(package, findings);
    review_licenses(package, findings);
}

}  // namespace pkgindex::check
