// One run of pkgindex-check: every manifest below "packages/" of each
// folder given (and each file given, alone) is found by the builder's own
// walk and read by the builder's own reader; every fault is reported
// instead of only the first, with what the builder accepts but publishes
// wrongly (check/lint.h). Nothing is written but the report.
#pragma once

#include <vector>

#include "check/options.h"
#include "check/reporter.h"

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

// Reports faults that leave nothing to check: each on standard error
// ("<path>: fatal error: <message>", or "pkgindex-check: <message>" when no
// path is concerned, and its hint), then as the report in the format of
// `options`, which says that the check was not made. Returns
// kExitNotChecked.
int report_not_checked(const Options& options, bool color, const std::vector<Fatal>& faults);

}  // namespace pkgindex::check
