/*
 * Runs the name and description, URL and licence rules in turn over one findings list, keeping
 * valid licence entries between calls.
 */
#include "check/review/review_package.h"

#include "check/review/license_rule.h"
#include "check/review/name_rules.h"
#include "check/review/url_rule.h"

namespace pkgindex::check {

void PackageReview::review(const PackageInfo& package, std::vector<Finding>& findings) {
    review_name_and_description(package, findings);
    review_url(package, findings);
    review_licenses(package, valid_licenses_, findings);
}

}  // namespace pkgindex::check
