// The run: one complete build of the repository index in the current
// directory, from the first transcript line to the exit status.
#pragma once

namespace pkgindex {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 101;

// Runs every step in order and returns the exit status. The first failing
// step writes its diagnostic to standard error, rolls back the open
// transaction, closes the connection, and ends the run with kExitFailure.
int run_index();

}  // namespace pkgindex
