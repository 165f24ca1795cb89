// How a manifest error is shown to the user: the quoted literal of its
// message with its line and column. The reader itself never formats text
// for display; this file does only that.
#include "manifest/manifest_error.h"

#include <string>

#include "common/text_display.h"

namespace pkgindex {

std::string describe(const ManifestError& error) {
    std::string out = "Error(";
    out += quoted_literal(error.message);
    out += ", line: ";
    out += std::to_string(error.line);
    out += ", column: ";
    out += std::to_string(error.column);
    out += ')';
    return out;
}

}  // namespace pkgindex
