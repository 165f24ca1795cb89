// The reader's block scan of string bodies against its byte-at-a-time
// definition, at every length and alignment around the sixteen-byte blocks
// and the input's end.

#include <string>

#include <gtest/gtest.h>

#include "manifest/text_scan.h"

namespace pkgindex::manifest {
namespace {

const char* plain_run_by_byte(const char* p, const char* end) {
    while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
    return p;
}

TEST(TextScan, PlainRunAgreesWithTheByteByByteDefinition) {
    // Plain bytes, then a byte that ends the run (or the end of the input);
    // the run starts at every offset within a block.
    const std::string stops = std::string("\"\\\x1f\x0b\x0c", 5) + std::string(1, '\0');
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t length = 0; length <= 40; ++length) {
            for (const char stop : stops) {
                for (const bool at_end : {false, true}) {
                    // Plain bytes of every kind: letters, blanks, bytes above 0x7F.
                    std::string text(offset, '"');
                    for (std::size_t i = 0; i < length; ++i) text += "a \x7f\x80\xff/'"[i % 7];
                    if (!at_end) text += stop;
                    SCOPED_TRACE("offset " + std::to_string(offset) + " length " + std::to_string(length) + " stop " +
                                 std::to_string(static_cast<unsigned char>(stop)) + (at_end ? " at end" : ""));
                    const char* begin = text.data() + offset;
                    const char* end = text.data() + text.size();
                    EXPECT_EQ(scan_plain_run(begin, end), plain_run_by_byte(begin, end));
                }
            }
        }
    }
}

}  // namespace
}  // namespace pkgindex::manifest
