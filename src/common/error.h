// The error value that every fallible step of the run returns.
//
// An Error carries only the description of the underlying failure, the text
// that follows the step's message and ": " in the diagnostic. The step's own
// message is the driver's business: the same failure (say, ENOSPC) is
// reported under different messages depending on which step met it.
#pragma once

#include <string>
#include <string_view>

namespace pkgindex {

struct Error {
    // Empty when the step failed without an underlying error (a file name
    // that is not valid UTF-8): the diagnostic then holds only the message.
    std::string description;
};

// A step that failed: its fixed message (static text, e.g. "Failed to
// create flat db") and the underlying error. Each module owns the messages
// of its steps; the driver only reports them and ends the run.
struct Failure {
    std::string_view message;
    Error error;
};

// The diagnostic line for a failure: the message, then ": " and the
// description when there is one.
std::string diagnostic(const Failure& failure);

// Describes an operating-system error: its number, its kind and the
// system's message, e.g. "os error 2 (NotFound): No such file or directory".
Error os_error(int errnum);

// Data that is not what it must be, e.g. a manifest that is not UTF-8.
Error invalid_data(std::string_view what);

}  // namespace pkgindex
