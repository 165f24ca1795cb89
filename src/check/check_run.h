// One run of pkgindex-check: every manifest below "packages/" of each
// folder given (and each file given, alone) is found by the builder's own
// walk and read by the builder's own reader; every fault is reported
// instead of only the first, with what the builder accepts but publishes
// wrongly (check/lint.h). Nothing is written but the report.
#pragma once

#include <string_view>

#include "check/options.h"
#include "common/error.h"

namespace pkgindex::check {

inline constexpr int kExitClean = 0;       // no errors (with --strict, no warnings either)
inline constexpr int kExitProblems = 1;    // at least one problem that fails the check
inline constexpr int kExitNotChecked = 2;  // no verdict: bad usage, a path that cannot be checked,
                                           // the report cannot be written, or memory ran out

// Checks every path of `options` (the current folder when there is none)
// and writes the report in its format to standard output; a fault that
// prevents the check goes to standard error, with a hint where one helps.
// `color` says whether the gcc format is coloured. Returns the exit status.
int run_check(const Options& options, bool color);

// Writes "<shown_path>: fatal error: <what>: <error>" to standard error:
// the line for a fault that leaves nothing to check.
void report_fatal(std::string_view shown_path, std::string_view what, const Error& error);

}  // namespace pkgindex::check
