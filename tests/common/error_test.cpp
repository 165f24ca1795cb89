// Tests of the operating-system error descriptions every diagnostic ends
// with: the kind name, where several errno values share one or none has a
// name of its own, and the layout around the system's message.
#include "common/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace pkgindex {
namespace {

TEST(OsError, NamesTheKindBetweenNumberAndMessage) {
    const struct {
        int errnum;
        const char* kind;
    } cases[] = {
        {ENOENT, "NotFound"},
        // Two values that users meet as one kind of failure.
        {EACCES, "PermissionDenied"},
        {EPERM, "PermissionDenied"},
        {EMFILE, "TooManyOpenFiles"},
        {ENFILE, "TooManyOpenFiles"},
        {ENAMETOOLONG, "InvalidFilename"},
        // Values without a name of their own.
        {E2BIG, "Other"},
        {EXDEV, "Other"},
        {0, "Other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errnum);
        EXPECT_EQ(os_error(c.errnum).description, "os error " + std::to_string(c.errnum) + " (" + c.kind +
                                                      "): " + std::strerror(c.errnum));
    }
}

}  // namespace
}  // namespace pkgindex
