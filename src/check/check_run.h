// One run of pkgindex-check: every manifest below "packages/" in the
// current directory is found by the builder's own walk and read by the
// builder's own reader, and every fault is reported instead of only the
// first. Nothing is written but the report.
#pragma once

#include <string_view>

#include "common/error.h"

namespace pkgindex::check {

inline constexpr int kExitClean = 0;        // no errors; warnings may have been reported
inline constexpr int kExitErrors = 1;       // at least one error line
inline constexpr int kExitNotChecked = 2;   // no verdict: bad usage, the folder cannot be walked, or
                                            // the report cannot be written

// Walks "packages/" relative to the current directory and writes one line
// per problem and a summary to standard output; a fault that prevents the
// check goes to standard error. `shown_dir` is put in front of every path
// shown (the folder the user named), so that the paths open from where the
// user stands. Returns the exit status.
int run_check(std::string_view shown_dir);

// Writes "<shown_path>: fatal error: <what>: <error>" to standard error:
// the line for a fault that leaves nothing to check.
void report_fatal(std::string_view shown_path, std::string_view what, const Error& error);

}  // namespace pkgindex::check
