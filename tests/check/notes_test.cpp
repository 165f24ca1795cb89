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
           ", \"description\": \"d\", \"groups\": [], \"url\": \"\", \"license\": [\"MIT\"], \"depends\": [],\n"
           " \"optional_depends\": [], \"_make_depends\": [], \"provides\": [], \"conflicts\": [], \"replaces\": [],\n"
           " \"_maintainers\": []}\n";
}

// Each case runs a broken manifest through parse_manifest and hands the resulting error, with the
// same text, to note_for. The faults therefore come from the reader and are not made up by hand,
// so a change in its wording or positions shows up here.
TEST(FaultNotes, TellTheCommonCausesAndWhereTheyAre) {
    // The common start of the upstream notes. A case appends the advice that fits its value, such
    // as dropping the quotes or the decimal point; null gets this text bare.
    const std::string range = "upstream is a whole number from -2147483648 to 2147483647, such as \"upstream\": 1";
    const std::string comma = "the trailing comma is here: remove it, a comma stands only between two items";
    const std::string missing = "a comma is missing after this value: fields and list items are separated by \",\"";
    // Expected under two different reader messages, because a comment can stand where a key or
    // where a value should. The position is the comment's first slash. A slash with no second
    // slash or star after it gets no note.
    const std::string comments = "JSON has no comments: remove the comment";
    // Completed with the manifest's own text in brackets, ready to paste, so quotes and
    // backslashes must keep their JSON escapes. An empty text is told to become [] instead, not a
    // list holding one empty text.
    const std::string list = "this field is a list of texts: write ";
    // Used where the text is not repeated in the advice: the cases are one of 50 characters and
    // one beyond ASCII.
    const std::string generic = "this field is a list of texts: write the text in brackets, [\"...\"]";
    // For a document whose outermost value is neither an object nor an array. The same words serve
    // a text, a number and null, and the note stands at the value's last byte, such as column 5
    // for "pkg" with its quotes.
    const std::string shape =
        "a manifest is one JSON object with the fourteen fields of a package, {\"name\": ..., \"version\": ..., "
        "...}, or an array of their fourteen values in field order";
    struct Case {
        const char* what;
        std::string manifest;
        std::string fault;  // the reader's message, as it stays
        // Empty where the reader's message must stand alone. Those cases matter as much as the
        // others, as they keep a note from guessing at a cause.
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
        {"a comma missing between two fields", "{\"name\": \"n\"\n  \"version\": \"1\"}", "expected `,` or `}`",
         FaultNote{missing, 1, 12}},
        {"a comma missing after a list, lines above", "{\"groups\": [\"a\"]  \n\n\t\"url\": \"u\"}",
         "expected `,` or `}`", FaultNote{missing, 1, 16}},
        {"a comma missing between two items", "{\"name\": \"n\", \"groups\": [\"a\" \"b\"]}",
         "expected `,` or `]`", FaultNote{missing, 1, 28}},
        {"a comma missing in the array form", "[\"n\", \"1\"\n\"d\"]", "expected `,` or `]`", FaultNote{missing, 1, 9}},
        {"a stray word after a value is no missing comma", "{\"name\": \"n\" x}", "expected `,` or `}`",
         std::nullopt},
        {"a colon for a comma is no missing comma", "{\"name\": \"n\": 1}", "expected `,` or `}`", std::nullopt},
        {"a line comment", "{\n  // the name\n  \"name\": \"n\"}", "key must be a string",
         FaultNote{comments, 2, 3}},
        {"a block comment between fields", "{\"name\": \"n\", /* v */ \"version\": \"1\"}", "key must be a string",
         FaultNote{comments, 1, 15}},
        {"a comment in place of a value", "{\"name\": // n\n\"n\"}", "expected value", FaultNote{comments, 1, 10}},
        {"a lone slash is no comment", "{\"name\": /}", "expected value", std::nullopt},
        {"a text for a list", with_upstream("1").replace(with_upstream("1").find("\"license\": [\"MIT\"]"), 18, "\"license\": \"MIT\""),
         "invalid type: string \"MIT\", expected a sequence", FaultNote{list + "[\"MIT\"]", 1, 106}},
        {"an empty text for a list", "{\"name\": \"n\", \"version\": \"1\", \"upstream\": 1, \"description\": \"d\", \"groups\": \"\"}",
         "invalid type: string \"\", expected a sequence", FaultNote{"this field is a list of texts: write [] for none", 1, 77}},
        {"a text with escaped quotes for a list", "[\"n\", \"1\", 1, \"d\", \"a\\\"b\\\\\"]",
         "invalid type: string \"a\\\"b\\\\\", expected a sequence",
         FaultNote{list + "[\"a\\\"b\\\\\"]", 1, 27}},
        {"a long text for a list", "[\"n\", \"1\", 1, \"d\", \"" + std::string(50, 'g') + "\"]",
         "invalid type: string \"" + std::string(50, 'g') + "\", expected a sequence",
         FaultNote{generic, 1, 71}},
        {"a text beyond ASCII for a list", "[\"n\", \"1\", 1, \"d\", \"\xc3\xa9\"]",
         "invalid type: string \"\xc3\xa9\", expected a sequence", FaultNote{generic, 1, 23}},
        {"a document that is a text", "\"pkg\"", "invalid type: string \"pkg\", expected struct PackageInfo",
         FaultNote{shape, 1, 5}},
        {"a document that is a number", " 5", "invalid type: integer `5`, expected struct PackageInfo",
         FaultNote{shape, 1, 2}},
        {"a document that is null", "null", "invalid type: null, expected struct PackageInfo", FaultNote{shape, 1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto parsed = parse_manifest(c.manifest);
        // Must hold before error() is read below. A failed ASSERT leaves the whole test, so the
        // cases after it do not run.
        ASSERT_FALSE(parsed);
        // Checked apart from the note, so that a failure tells whether the reader's wording moved
        // or the note went wrong.
        EXPECT_EQ(parsed.error().message, c.fault);
        const std::optional<FaultNote> note = note_for(c.manifest, parsed.error());
        // Presence is compared first because the lines below dereference both sides. On a mismatch
        // the output gives the text of an unwanted note, or says that there was none.
        ASSERT_EQ(note.has_value(), c.note.has_value()) << (note ? note->message : "no note");
        // Past the check above, no note here means that none was wanted either, so the case is
        // done.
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
    // An empty text, one that is nothing but the comma, and one with a real trailing comma at
    // column 9, so that looking back from a position can run into the start of the text at once.
    for (const std::string& text : {std::string(), std::string(","), std::string("{\"a\": [1,]}")}) {
        for (const ManifestError& fault : faults) {
            SCOPED_TRACE(text + " " + fault.message);
            const std::optional<FaultNote> note = note_for(text, fault);
            // Having no note is a fair answer to a position that does not fit, so only a note that
            // is given gets checked.
            if (note) {
                // None of the texts holds a line break, so the size of the whole text is also the
                // length of its line. For "," a fault at column 99 may thus give a column of 1 at
                // most.
                EXPECT_LE(note->column, text.size());
            }
        }
    }
}

// A file that is not UTF-8 is placed at its first byte that is not, which
// the note names.
TEST(FaultNotes, PlaceTheFirstByteThatIsNotUtf8) {
    // Takes the byte as two lowercase hex digits, the way the message is expected to print it.
    const auto note = [](const std::string& byte) {
        return "the first byte that is not UTF-8 is here (byte 0x" + byte +
               "): save the file as UTF-8, not Latin-1 or another older encoding";
    };
    struct Case {
        const char* what;
        std::string text;
        std::optional<FaultNote> note;
    };
    // A bad sequence is placed at its first byte, also when a later byte is what spoils it: the
    // cut-short \xe2\x82 is reported as e2 at column 8. Good characters before it count by their
    // bytes, so after one of two bytes and one of three, the stray \xff is at column 6.
    const std::vector<Case> cases = {
        {"Latin-1 on the second line", "{\"name\":\n  \"caf\xe9\"}", FaultNote{note("e9"), 2, 7}},
        {"after good characters beyond ASCII on its line", "\xc3\xa9\xe2\x82\xac\xff", FaultNote{note("ff"), 1, 6}},
        {"the first byte of the file", "\x80{}", FaultNote{note("80"), 1, 1}},
        {"a sequence cut short by the end", "{\"a\": \"\xe2\x82", FaultNote{note("e2"), 1, 8}},
        {"an overlong form", "\n\n\xc0\xaf", FaultNote{note("c0"), 3, 1}},
        {"a surrogate", "x\xed\xa0\x80", FaultNote{note("ed"), 1, 2}},
        {"UTF-8 throughout", "{\"name\": \"\xc3\xa9\"}", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This check takes the text alone, with no reader error, so nothing is parsed first and
        // the cases need not be valid manifests in other ways.
        const std::optional<FaultNote> got = not_utf8_note(c.text);
        ASSERT_EQ(got.has_value(), c.note.has_value());
        // The text that is UTF-8 throughout ends here, with nothing more to compare.
        if (!got) continue;
        EXPECT_EQ(got->message, c.note->message);
        EXPECT_EQ(got->line, c.note->line);
        EXPECT_EQ(got->column, c.note->column);
    }
}

}  // namespace
}  // namespace pkgindex::check
