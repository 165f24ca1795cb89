// The rules on a package's name and description beyond lint.cpp's (an
// empty name and control characters are its): a name that cannot be a
// file name or a permalink, and an empty description.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/lint.h"
#include "manifest/package_info.h"

namespace pkgindex::check {

// Why a non-empty `name` cannot be a file name or a permalink, as the end
// of a sentence, or nothing: it holds a '/', it is "." or "..", it is not
// UTF-8, or it begins or ends with white space (any of Unicode's
// White_Space characters that is no control, which control-character
// tells: a space, a no-break space, U+3000...).
std::optional<std::string> unsafe_name_fault(std::string_view name);

// The unsafe-name and empty-description findings of `package`.
void review_name_and_description(const PackageInfo& package, std::vector<Finding>& findings);

}  // namespace pkgindex::check
