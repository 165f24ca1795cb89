// What the report formats share, and the one constructor each format file
// provides. Only the reporter files include this; the rest of the checker
// knows a format by make_reporter alone.
#pragma once

#include <memory>
#include <string_view>

#include "check/reporter.h"
#include "check/rules.h"

#ifndef PKGINDEX_VERSION
#error "PKGINDEX_VERSION comes from the build (src/check/CMakeLists.txt)"
#endif
#ifndef PKGINDEX_HOMEPAGE
#error "PKGINDEX_HOMEPAGE comes from the build (src/check/CMakeLists.txt)"
#endif

namespace pkgindex::check {

inline constexpr std::string_view kToolName = "pkgindex-check";

inline Severity severity_of(const Problem& problem) { return rule(problem.rule).severity; }

// "error" or "warning": the word gcc and GitHub print, and SARIF's level.
inline std::string_view severity_name(Severity severity) {
    return severity == Severity::kError ? "error" : "warning";
}

// One per file: report_gcc.cpp, report_github.cpp, report_json.cpp,
// report_sarif.cpp.
std::unique_ptr<Reporter> make_gcc_reporter(ReportStyle style);
std::unique_ptr<Reporter> make_github_reporter(ReportStyle style);
std::unique_ptr<Reporter> make_json_reporter(ReportStyle style);
std::unique_ptr<Reporter> make_sarif_reporter(ReportStyle style);

}  // namespace pkgindex::check
