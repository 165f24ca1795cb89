// Process set-up shared by both programs.
#pragma once

namespace pkgindex {

// Makes the process safe to run in: standard streams that are closed are
// reopened on /dev/null (so no file opened later takes their number), and
// SIGPIPE is ignored (so a vanished reader of standard output is a failed
// write, not a killed process).
void prepare_process();

}  // namespace pkgindex
