// Manifests the reader must take, each with the record it gives, and the
// helpers that build manifests from the fourteen values of a well-formed
// one. Shared by the reader's tests and by the manifest schema's test,
// which checks that the schema takes every one of these too.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "manifest/package_info.h"

namespace pkgindex {

using Values = std::array<std::string, 14>;

// The fourteen values of a well-formed manifest, as JSON, in field order,
// and the record they give.
Values base_values();
PackageInfo base_record();

std::string object_form(const Values& v);
std::string array_form(const Values& v);

// base_values() with field `index` replaced.
Values with(std::size_t index, std::string json);
// base_record() with `change` applied.
PackageInfo record_with(const std::function<void(PackageInfo&)>& change);

struct RecordCase {
    const char* what;
    std::string input;
    PackageInfo expected;
};

// The accepted manifests, by what they exercise.
std::vector<RecordCase> both_forms_cases();
std::vector<RecordCase> key_order_and_extra_key_cases();
std::vector<RecordCase> decoded_text_cases();
std::vector<RecordCase> upstream_and_list_cases();

// All of the above.
std::vector<RecordCase> accepted_manifest_cases();

}  // namespace pkgindex
