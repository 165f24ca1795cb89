// The run: one complete build of the repository index in the current
// directory, from the first transcript line to the exit status.
#pragma once

namespace pkgindex {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 101;

// Makes the process safe to run the index in: standard streams that are
// closed are reopened on /dev/null (so no file the run opens takes their
// place), and SIGPIPE is ignored (so a vanished reader of standard output
// is a failed write, not a killed process).
void prepare_process();

// Runs every step in order and returns the exit status. The first failing
// step writes its diagnostic to standard error, rolls back the open
// transaction, closes the connection, and ends the run with kExitFailure.
int run_index();

}  // namespace pkgindex
