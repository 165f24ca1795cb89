// The JSON string writer of the machine-readable reports (the json and
// sarif formats): the programs' one writer (common/json_string.h), under
// the names the reports use.
#pragma once

#include "common/json_string.h"

namespace pkgindex::check {

using pkgindex::append_json_string;
using pkgindex::json_string;

}  // namespace pkgindex::check
