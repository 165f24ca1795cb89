/*
 * Builds the text a user reads when a step fails. A low-level call turns its errno value or bad
 * data into an Error, the step adds its fixed message to make a Failure, and diagnostic joins the
 * two into one line. Nothing here reads errno itself, so callers must pass the value they saved.
 */
#include "common/error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace pkgindex {

namespace {

// The short kind name of an errno value ("NotFound", "PermissionDenied",
// ...), or "Other" for the ones without a name of their own.
std::string_view os_error_kind(int errnum) {
    // On Linux EWOULDBLOCK equals EAGAIN, so giving it a label of its own would not compile there.
    switch (errnum) {
        case ENOENT: return "NotFound";
        case EACCES:
        case EPERM: return "PermissionDenied";
        case EEXIST: return "AlreadyExists";
        case EINTR: return "Interrupted";
        case EISDIR: return "IsADirectory";
        case ENOTDIR: return "NotADirectory";
        case ENOSPC: return "StorageFull";
        case EDQUOT: return "QuotaExceeded";
        case EROFS: return "ReadOnlyFilesystem";
        case EPIPE: return "BrokenPipe";
        case EAGAIN: return "WouldBlock";
        case EINVAL: return "InvalidInput";
        case ENOMEM: return "OutOfMemory";
        case ELOOP: return "FilesystemLoop";
        case ENAMETOOLONG: return "InvalidFilename";
        case EMFILE:
        case ENFILE: return "TooManyOpenFiles";
        case EFBIG: return "FileTooLarge";
        case EBUSY: return "ResourceBusy";
        case EIO: return "InputOutput";
        case EBADF: return "BadFileDescriptor";
        default: return "Other";
    }
}

}  // namespace

// The same number must give the same text within a run: create_truncated recognises ELOOP by
// comparing descriptions.
Error os_error(int errnum) {
    std::string text = "os error " + std::to_string(errnum) + " (";
    text += os_error_kind(errnum);
    text += "): ";
    text += std::strerror(errnum);
    return Error{std::move(text)};
}

std::string diagnostic(const Failure& failure) {
    std::string text(failure.message);
    // Without a description the message stands alone, with no colon left hanging.
    if (!failure.error.description.empty()) {
        text += ": ";
        text += failure.error.description;
    }
    return text;
}

Error invalid_data(std::string_view what) {
    return Error{"invalid data: " + std::string(what)};
}

}  // namespace pkgindex
