// The url rule: a package's url is empty, or an absolute http: or https:
// address that a strict parser takes. A client shows it as a link, so any
// other scheme (javascript:, data:, file:) is flagged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/lint.h"
#include "manifest/package_info.h"

namespace pkgindex::check {

// Why `url` is no absolute http(s) address, as the end of a sentence
// ("it has no host"), or nothing when it is one. The form taken:
// scheme://host[:port][/path][?query][#fragment], the scheme http or https
// in any case, the host a name of ASCII letters, digits and '-' in dot-
// separated labels, an IPv4 address or a bracketed IPv6 address; no user
// name; the port 1 to 65535; no space, control character, backslash, '"',
// '<' or '>' anywhere, and every '%' followed by two hexadecimal digits.
std::optional<std::string> url_fault(std::string_view url);

// The invalid-url finding of `package`, if any.
void review_url(const PackageInfo& package, std::vector<Finding>& findings);

}  // namespace pkgindex::check
