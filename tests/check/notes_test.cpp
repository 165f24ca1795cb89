// The note after a reader error: each common cause told from the fault the
// real reader gives, and nothing said where the cause is not one of them.
#include "check/notes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manifest/manifest_reader.h"

namespace pkgindex::check {
namespace {

// A manifest whose upstream is `upstream` as JSON, and valid otherwise.
std::string with_upstream(const std::string& upstream) {
    return "{\"name\": \"n\", \"version\": \"1\", \"upstream\": " + upstream +
           ", \"description\": \"d\", \"groups\": [], \"url\": \"u\", \"license\": [], \"depends\": [],\n"
           " \"optional_depends\": [], \"_make_depends\": [], \"provides\": [], \"conflicts\": [], \"replaces\": [],\n"
           " \"_maintainers\": []}\n";
}

TEST(FaultNotes, TellTheCommonCausesAndWhereTheyAre) {
    const std::string range = "upstream is a whole number from -2147483648 to 2147483647, such as \"upstream\": 1";
    const std::string comma = "the trailing comma is here: remove it, a comma stands only between two items";
    struct Case {
        const char* what;
        std::string manifest;
        std::string fault;  // the reader's message, as it stays
        std::optional<FaultNote> note;
    };
    const std::vector<Case> cases = {
        {"a byte-order mark", "\xEF\xBB\xBF{\"name\": \"n\"}", "expected value",
         FaultNote{"the file begins with a UTF-8 byte-order mark (bytes EF BB BF), which pkgindex does not accept; "
                   "save the file as UTF-8 without one",
                   1, 1}},
        {"expected value at 1:1 without a mark", "x", "expected value", std::nullopt},
        {"an empty file", "", "EOF while parsing a value",
         FaultNote{"the file is empty; a manifest is one JSON object with the fourteen fields of a package", 1, 0}},
        {"blank space only", " \n\t\r\n", "EOF while parsing a value",
         FaultNote{"the file holds only blank space; a manifest is one JSON object with the fourteen fields of a "
                   "package",
                   3, 0}},
        {"a file cut short after a colon", "{\"name\":", "EOF while parsing a value", std::nullopt},
        {"a raw tab in a string", "{\"name\": \"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string",
         FaultNote{"a tab stands in the string as it is; write it as \\t", 1, 12}},
        {"a raw line feed in a string", "{\"name\": \"a\nb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string",
         FaultNote{"the string runs past the end of its line: write a line break in a string as \\n, or add the "
                   "closing quote the string lacks",
                   2, 0}},
        {"a closing quote missing", "{\"name\": \"a,\n \"version\": \"1\"}",
         "control character (\\u0000-\\u001F) found while parsing a string",
         FaultNote{"the string runs past the end of its line: write a line break in a string as \\n, or add the "
                   "closing quote the string lacks",
                   2, 0}},
        {"a raw carriage return", "{\"name\": \"a\rb\"}", "control character (\\u0000-\\u001F) found while parsing a string",
         FaultNote{"a carriage return stands in the string as it is; write it as \\r", 1, 12}},
        {"a raw escape byte", "{\"name\": \"a\x1b[0m\"}",
         "control character (\\u0000-\\u001F) found while parsing a string",
         FaultNote{"the string holds a control character (byte 0x1b) as it is; remove it, or write it as \\u001b", 1,
                   12}},
        // The reader places a control byte in an extra key's value just
        // before it, not just past it.
        {"a raw tab in an extra key's value", "{\"x\": [\"a\tb\"]}",
         "control character (\\u0000-\\u001F) found while parsing a string",
         FaultNote{"a tab stands in the string as it is; write it as \\t", 1, 9}},
        {"a raw line feed in an extra key's value", "{\"x\": \"a\nb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string",
         FaultNote{"the string runs past the end of its line: write a line break in a string as \\n, or add the "
                   "closing quote the string lacks",
                   1, 8}},
        {"upstream as a string", with_upstream("\"5\""), "invalid type: string \"5\", expected i32",
         FaultNote{range + "; write it without quotes", 1, 45}},
        {"upstream as a float", with_upstream("1.0"), "invalid type: floating point `1.0`, expected i32",
         FaultNote{range + "; write it without a decimal point or exponent", 1, 45}},
        {"upstream beyond 32 bits", with_upstream("2147483648"), "invalid value: integer `2147483648`, expected i32",
         FaultNote{range + "; this one is out of that range", 1, 52}},
        {"upstream null", with_upstream("null"), "invalid type: null, expected i32", FaultNote{range, 1, 46}},
        {"another field of the wrong type", "{\"name\": 5}", "invalid type: integer `5`, expected a string",
         std::nullopt},
        {"a trailing comma before the bracket", "{\"name\": \"n\", \"depends\": [\"a\",]}", "trailing comma",
         FaultNote{comma, 1, 30}},
        {"a trailing comma lines above", "{\"name\": \"n\",\n\n  }", "trailing comma", FaultNote{comma, 1, 13}},
        {"a trailing comma after blank space", "{\"name\": \"n\", \r\n\t}", "trailing comma",
         FaultNote{comma, 1, 13}},
        {"a missing field", "{}", "missing field `name`", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto parsed = parse_manifest(c.manifest);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, c.fault);
        const std::optional<FaultNote> note = note_for(c.manifest, parsed.error());
        ASSERT_EQ(note.has_value(), c.note.has_value()) << (note ? note->message : "no note");
        if (!note) continue;
        EXPECT_EQ(note->message, c.note->message);
        EXPECT_EQ(note->line, c.note->line);
        EXPECT_EQ(note->column, c.note->column);
    }
}

// A note never reads outside the text, whatever position it is handed.
TEST(FaultNotes, StayWithinTheTextForAnyPosition) {
    const std::vector<ManifestError> faults = {
        {"trailing comma", 1, 0},   {"trailing comma", 1, 99}, {"trailing comma", 9, 3},
        {"control character (\\u0000-\\u001F) found while parsing a string", 1, 99},
        {"control character (\\u0000-\\u001F) found while parsing a string", 5, 0},
    };
    for (const std::string& text : {std::string(), std::string(","), std::string("{\"a\": [1,]}")}) {
        for (const ManifestError& fault : faults) {
            SCOPED_TRACE(text + " " + fault.message);
            const std::optional<FaultNote> note = note_for(text, fault);
            if (note) {
                EXPECT_LE(note->column, text.size());
            }
        }
    }
}

}  // namespace
}  // namespace pkgindex::check
