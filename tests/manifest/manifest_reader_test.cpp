// Tables of manifests and what parse_manifest must make of them: either the
// record, or the exact message with its line and column. The accepted
// manifests live in accepted_manifests.cpp, which the manifest schema's test
// shares. Inputs that fail are cut short right after the fault where
// possible, since reading stops at the first fault anyway; columns count
// bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accepted_manifests.h"
#include "manifest/manifest_error.h"
#include "manifest/manifest_reader.h"

namespace pkgindex {
namespace {

// Runs manifests through parse_manifest and compares the outcome with the row that describes it.
// Accepted inputs go through expect_records, which compares the whole record, and refused ones
// through expect_faults, which compares message, line and column together. One test works without
// these helpers: it parses into a small arena while a counting resource is the process default, to
// show where the record's memory comes from. In the positions, lines start at 1 and a column is
// the number of bytes counted since the last line feed, so it can be 0.
struct FaultCase {
    std::string input;
    std::string message;
    std::uint64_t line;
    std::uint64_t column;
};

// Returns void because gtest's fatal assertions need that. A refused manifest therefore ends this
// table at once, while a record that merely differs is reported and the next row still runs.
void expect_records(const std::vector<RecordCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = parse_manifest(c.input);
        // The streamed text is evaluated only when the assertion fails, so error() is read only on
        // a result that holds one.
        ASSERT_TRUE(result.has_value()) << describe(result.error()) << "\ninput: " << c.input;
        EXPECT_EQ(*result, c.expected);
    }
}

// A manifest that is accepted against expectation ends the table, since there is no error to
// compare; a wrong message or position is reported and the loop goes on.
void expect_faults(const std::vector<FaultCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE("input: " + c.input);
        const auto result = parse_manifest(c.input);
        ASSERT_FALSE(result.has_value());
        // The parentheses around the braced ManifestError are needed: the preprocessor would
        // otherwise split the macro's arguments at the commas inside the braces.
        EXPECT_EQ(result.error(), (ManifestError{c.message, c.line, c.column})) << describe(result.error());
    }
}

// Counts the allocations that reach it and hands them on to the heap.
class CountingMemory : public std::pmr::memory_resource {
public:
    // Only ever goes up; giving a block back does not lower it, so 0 means that no request arrived
    // at all.
    std::size_t allocations = 0;

private:
    // Asks new_delete_resource by name and not the default resource, because this object is itself
    // the default while the test parses, and would then call itself without end.
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        ++allocations;
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
        // Must go to the same resource that do_allocate took the block from, with the same size
        // and alignment.
        std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
    }
    // Equal only to itself: two counters are never interchangeable, so a container cannot take
    // over a block across them unseen by the count.
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

// Walks the field table, so a text or list field listed there is checked without being named here.
// It compares resource pointers and allocates nothing, and works for empty texts and lists too,
// since they carry an allocator as well.
bool all_texts_from(const PackageInfo& record, const std::pmr::memory_resource* memory) {
    for (const PackageInfoField& field : kPackageInfoFields) {
        switch (field.kind) {
            case PackageInfoField::Kind::kText:
                if ((record.*field.text).get_allocator().resource() != memory) return false;
                break;
            case PackageInfoField::Kind::kList:
                // The list and its items hold separate allocators, so a list in the right memory
                // says nothing about the texts inside it.
                if ((record.*field.list).get_allocator().resource() != memory) return false;
                for (const Text& item : record.*field.list) {
                    if (item.get_allocator().resource() != memory) return false;
                }
                break;
            // An integer lies within the record and owns no memory.
            case PackageInfoField::Kind::kInt32: break;
        }
    }
    return true;
}

// The run hands every record an arena that it empties before the next
// manifest: a text that slipped past it to the heap would be an allocation
// per text again, and one kept past the arena's emptying a dangling one.
TEST(ParseManifest, TakesEveryTextOfTheRecordFromTheMemoryItIsGiven) {
    // The cases, with their expected records, are built and copied before the counter becomes the
    // default resource, so their own texts are not counted.
    std::vector<RecordCase> cases = both_forms_cases();
    for (auto more : {key_order_and_extra_key_cases(), decoded_text_cases(), upstream_and_list_cases()}) {
        cases.insert(cases.end(), more.begin(), more.end());
    }
    // One block serves all cases: a new arena starts at its beginning each time round, after the
    // previous record and arena are gone.
    std::array<std::byte, 64 * 1024> block;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing past the block: an arena that needed the heap would throw.
        std::pmr::monotonic_buffer_resource arena(block.data(), block.size(), std::pmr::null_memory_resource());
        // Must outlive the time it is the default resource; it is gone at the end of each round.
        CountingMemory heap;
        // The default resource is process-wide. A text made without naming a memory resource takes
        // it, and so shows up in the count.
        std::pmr::memory_resource* const previous = std::pmr::set_default_resource(&heap);
        const auto result = parse_manifest(c.input, &arena);
        // Put back before the first assertion, because ASSERT_TRUE can leave the function and the
        // default would then point at a destroyed counter. It also keeps the comparisons below out
        // of the count.
        std::pmr::set_default_resource(previous);
        ASSERT_TRUE(result.has_value()) << describe(result.error());
        EXPECT_EQ(*result, c.expected);
        EXPECT_EQ(heap.allocations, 0U);
        // Needed beside the count: a short text sits in the string's own buffer and allocates
        // nothing, so one tied to the wrong resource would still leave the count at 0.
        EXPECT_TRUE(all_texts_from(*result, &arena));
    }
}

const std::string kControl = "control character (\\u0000-\\u001F) found while parsing a string";

TEST(ParseManifest, TakesBothFormsAlike) { expect_records(both_forms_cases()); }

TEST(ParseManifest, TakesKeysInAnyOrderAndIgnoresExtraKeys) { expect_records(key_order_and_extra_key_cases()); }

TEST(ParseManifest, DecodesTexts) { expect_records(decoded_text_cases()); }

TEST(ParseManifest, ReadsUpstreamAndLists) { expect_records(upstream_and_list_cases()); }

TEST(ParseManifest, SkipsDeeplyNestedExtraValuesWithoutRecursing) {
    // Deep enough that a reader calling itself for each bracket would need 200000 nested calls,
    // which a usual stack does not hold.
    constexpr std::size_t kDepth = 200000;
    const std::string nested = std::string(kDepth, '[') + std::string(kDepth, ']');
    std::string input = object_form(base_values());
    // Position 1 is just behind the opening brace, so the deep value comes before the record's own
    // keys, and they must still be read correctly after it. The comma relies on at least one key
    // following.
    input.insert(1, "\"deep\":" + nested + ",");
    expect_records({{"deeply nested extra value", input, base_record()}});

    // The same depth without closing brackets. The end of input is reported at the last byte: 8
    // bytes of key and brace plus 200000 brackets give column 200008.
    const std::string open = "{\"deep\":" + std::string(kDepth, '[');
    expect_faults({{open, "EOF while parsing a list", 1, open.size()}});
}

TEST(ParseManifest, DocumentFaults) {
    expect_faults({
        {"", "EOF while parsing a value", 1, 0},
        {" \n\t ", "EOF while parsing a value", 2, 2},
        {"\xEF\xBB\xBF{}", "expected value", 1, 1},
        {"+1", "expected value", 1, 1},
        {"null", "invalid type: null, expected struct PackageInfo", 1, 4},
        {"true", "invalid type: boolean `true`, expected struct PackageInfo", 1, 4},
        {" false ", "invalid type: boolean `false`, expected struct PackageInfo", 1, 6},
        {"5", "invalid type: integer `5`, expected struct PackageInfo", 1, 1},
        {"-5", "invalid type: integer `-5`, expected struct PackageInfo", 1, 2},
        {"\n\"a\\tb\"", "invalid type: string \"a\\tb\", expected struct PackageInfo", 2, 6},
        {"nul", "EOF while parsing a value", 1, 3},
        {"nulx", "expected ident", 1, 4},
        {"{}", "missing field `name`", 1, 2},
        {"[]", "invalid length 0, expected struct PackageInfo with 14 elements", 1, 2},
        {"{} {}", "missing field `name`", 1, 2},
        {object_form(base_values()) + "\n{}", "trailing characters", 2, 1},
        {array_form(base_values()) + " x", "trailing characters", 1, array_form(base_values()).size() + 2},
    });
}

TEST(ParseManifest, ObjectSyntaxFaults) {
    // A wrong byte is counted in the column, so the comma row {"name":"a",} fails at 13, on the
    // brace. What is said at the end of input depends on what was due: after a complete value it
    // is the object that is unfinished, but after a colon or a comma it is a value, even where a
    // key would come next. Keys are decoded like texts, which is why a half surrogate pair in a
    // key fails too.
    expect_faults({
        {"{", "EOF while parsing an object", 1, 1},
        {"{,}", "key must be a string", 1, 2},
        {"{1:2}", "key must be a string", 1, 2},
        {R"({"name")", "EOF while parsing an object", 1, 7},
        {R"({"name" "x"})", "expected `:`", 1, 9},
        {R"({"name":)", "EOF while parsing a value", 1, 8},
        {R"({"name":"a")", "EOF while parsing an object", 1, 11},
        {R"({"name":"a" "version")", "expected `,` or `}`", 1, 13},
        {R"({"name":"a"])", "expected `,` or `}`", 1, 12},
        {R"({"name":"a",})", "trailing comma", 1, 13},
        {R"({"name":"a",)", "EOF while parsing a value", 1, 12},
        {"{\"name\":\"a\",\n  // comment\n}", "key must be a string", 2, 3},
        {R"({"name":tru})", "expected ident", 1, 12},
        {R"({"name":tr)", "EOF while parsing a value", 1, 10},
        {R"({"\ud800":1})", "unexpected end of hex escape", 1, 9},
        {R"({"x":1,"y")", "EOF while parsing an object", 1, 10},
    });
}

TEST(ParseManifest, ArraySyntaxFaults) {
    // Cuts at the last comma and closes the array again, which drops exactly one element only as
    // long as the last one has no comma inside it.
    const std::string thirteen = array_form(base_values()).substr(0, array_form(base_values()).rfind(',')) + "]";
    const std::string fourteen = array_form(base_values());
    const std::string open14 = fourteen.substr(0, fourteen.size() - 1);  // without the closing ']'
    // The length is judged when the bracket closes: in ["a","b",3] the three elements are accepted
    // and the fault lies at the bracket, column 11. After the fourteenth element a comma is still
    // taken, and the next byte that is not a blank decides. A closing bracket makes it a trailing
    // comma; anything else, the end of input included, makes it trailing characters. With no
    // comma, the end of input is an unfinished list.
    expect_faults({
        {"[", "EOF while parsing a list", 1, 1},
        {"[,", "expected value", 1, 2},
        {"[1]", "invalid type: integer `1`, expected a string", 1, 2},
        {R"(["a")", "EOF while parsing a list", 1, 4},
        {R"(["a",)", "EOF while parsing a value", 1, 5},
        {R"(["a",])", "trailing comma", 1, 6},
        {R"(["a" "b"])", "expected `,` or `]`", 1, 6},
        {R"(["a"})", "expected `,` or `]`", 1, 5},
        {R"(["a","b",3])", "invalid length 3, expected struct PackageInfo with 14 elements", 1, 11},
        {thirteen, "invalid length 13, expected struct PackageInfo with 14 elements", 1, thirteen.size()},
        {open14 + R"(,"15th"])", "trailing characters", 1, open14.size() + 2},
        {open14 + " ,]", "trailing comma", 1, open14.size() + 3},
        {open14 + ",", "trailing characters", 1, open14.size() + 1},
        {open14 + ", ", "trailing characters", 1, open14.size() + 2},
        {open14, "EOF while parsing a list", 1, open14.size()},
        {open14 + "\n}", "trailing characters", 2, 1},
    });
}

TEST(ParseManifest, TextFaults) {
    expect_faults({
        {"{\"name\":\"a\tb\"}", kControl, 1, 11},
        {"{\"name\":\"a\nb\"}", kControl, 2, 0},
        {std::string("{\"name\":\"a\0\"}", 13), kControl, 1, 11},
        {"{\"name\":\"\u00e9\x1f\"}", kControl, 1, 12},
        {"{\"name\":\"" + std::string(40, 'a') + "\x1f\"}", kControl, 1, 50},
        {"{\"name\":\"" + std::string(40, 'a') + "\x7f\u00e9 \x1f\"}", kControl, 1, 54},
        {R"({"name":"ab)", "EOF while parsing a string", 1, 11},
        {R"({"name":"a\)", "EOF while parsing a string", 1, 11},
        {R"({"name":"\x"})", "invalid escape", 1, 11},
        {R"({"name":"\U0041"})", "invalid escape", 1, 11},
        {R"({"name":"\u12G4"})", "invalid escape", 1, 15},
        {"{\"name\":\"\\u\n000\"}", "invalid escape", 2, 3},
        {R"({"name":"\u1)", "EOF while parsing a string", 1, 12},
        {R"({"name":"\u12")", "EOF while parsing a string", 1, 14},
        {R"({"name":"\udc00"})", "lone leading surrogate in hex escape", 1, 15},
        {R"({"name":"\ud800\u0041"})", "lone leading surrogate in hex escape", 1, 21},
        {R"({"name":"\ud800\ud800"})", "lone leading surrogate in hex escape", 1, 21},
        {R"({"name":"\ud800\uXYZW"})", "invalid escape", 1, 21},
        {R"({"name":"\ud800x"})", "unexpected end of hex escape", 1, 16},
        {R"({"name":"\ud800"})", "unexpected end of hex escape", 1, 16},
        {R"({"name":"\ud800\n"})", "unexpected end of hex escape", 1, 17},
        {R"({"name":"\ud800)", "EOF while parsing a string", 1, 15},
        {R"({"name":"\ud800\)", "EOF while parsing a string", 1, 16},
        {R"({"name":"\ud800\u00)", "EOF while parsing a string", 1, 19},
    });
}

TEST(ParseManifest, UpstreamFaults) {
    const std::string i32 = ", expected i32";
    // There are two bounds. An integer beyond 32 bits but within -9223372036854775808 to
    // 18446744073709551615 is still an integer, so its value is refused; one step further it is
    // read as floating point and its type is refused. -0 is floating point too, which keeps its
    // sign. An array or object is refused before its bracket is counted: ` [1]` gives 13, the
    // blank. Where the token itself is malformed or out of range, that fault comes before any
    // complaint about its type.
    expect_faults({
        {R"({"upstream":2147483648})", "invalid value: integer `2147483648`" + i32, 1, 22},
        {R"({"upstream":-2147483649})", "invalid value: integer `-2147483649`" + i32, 1, 23},
        {R"({"upstream":18446744073709551615})", "invalid value: integer `18446744073709551615`" + i32, 1, 32},
        {R"({"upstream":-9223372036854775808})", "invalid value: integer `-9223372036854775808`" + i32, 1, 32},
        {R"({"upstream":-9223372036854775809})", "invalid type: floating point `-9.223372036854776e18`" + i32, 1, 32},
        {R"({"upstream":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`" + i32, 1, 32},
        {R"({"upstream":1.0})", "invalid type: floating point `1.0`" + i32, 1, 15},
        {R"({"upstream":1e3})", "invalid type: floating point `1000.0`" + i32, 1, 15},
        {R"({"upstream":-0})", "invalid type: floating point `-0.0`" + i32, 1, 14},
        {R"({"upstream":"5"})", "invalid type: string \"5\"" + i32, 1, 15},
        {R"({"upstream":null})", "invalid type: null" + i32, 1, 16},
        {R"({"upstream":true})", "invalid type: boolean `true`" + i32, 1, 16},
        {R"({"upstream": [1]})", "invalid type: sequence" + i32, 1, 13},
        {R"({"upstream":{}})", "invalid type: map" + i32, 1, 12},
        {R"({"upstream":007})", "invalid number", 1, 14},
        {R"({"upstream":+7})", "expected value", 1, 13},
        {R"({"upstream":1e400})", "number out of range", 1, 17},
        {R"({"upstream":-1.5E+999})", "number out of range", 1, 21},
        {R"({"upstream":-})", "invalid number", 1, 14},
        {R"({"upstream":-)", "EOF while parsing a value", 1, 13},
        {R"({"upstream":1.})", "invalid number", 1, 15},
        {R"({"upstream":1.)", "EOF while parsing a value", 1, 14},
        {R"({"upstream":1e+})", "invalid number", 1, 16},
        {R"({"upstream":1E)", "EOF while parsing a value", 1, 14},
        {R"({"upstream":1x})", "expected `,` or `}`", 1, 14},
        {R"({"upstream":"\q"})", "invalid escape", 1, 15},
    });
}

TEST(ParseManifest, TextAndListTypeFaults) {
    const std::string text = ", expected a string";
    const std::string list = ", expected a sequence";
    // A list field and its items want different things, so null for groups says "a sequence" while
    // null inside it says "a string". An inner array is refused before its bracket is counted,
    // hence column 11 for [[]] whose second bracket is byte 12. 1e999 is out of range even in a
    // text field, because the number is read before its type is refused.
    expect_faults({
        {R"({"name":5})", "invalid type: integer `5`" + text, 1, 9},
        {R"({"name":1.5e300})", "invalid type: floating point `1.5e300`" + text, 1, 15},
        {R"({"name":["a"]})", "invalid type: sequence" + text, 1, 8},
        {R"({"url":{"a":1}})", "invalid type: map" + text, 1, 7},
        {R"({"version":null})", "invalid type: null" + text, 1, 15},
        {R"({"name":1e999})", "number out of range", 1, 13},
        {R"({"groups":"a"})", "invalid type: string \"a\"" + list, 1, 13},
        {R"({"groups":null})", "invalid type: null" + list, 1, 14},
        {R"({"groups":{}})", "invalid type: map" + list, 1, 10},
        {R"({"groups":false})", "invalid type: boolean `false`" + list, 1, 15},
        {R"({"groups":[1]})", "invalid type: integer `1`" + text, 1, 12},
        {R"({"groups":["a",null]})", "invalid type: null" + text, 1, 19},
        {R"({"groups":[[]]})", "invalid type: sequence" + text, 1, 11},
        {R"({"groups":["a",]})", "trailing comma", 1, 16},
        {R"({"groups":["a" "b"]})", "expected `,` or `]`", 1, 16},
        {R"({"groups":["a"})", "expected `,` or `]`", 1, 15},
        {R"({"groups":[,]})", "expected value", 1, 12},
        {R"({"groups":[)", "EOF while parsing a list", 1, 11},
        {R"({"groups":["a")", "EOF while parsing a list", 1, 14},
        {R"({"groups":["a",)", "EOF while parsing a value", 1, 15},
        {R"({"groups":)", "EOF while parsing a value", 1, 10},
        // A refused number cut short is read as the record reads numbers,
        // not as a skipped one is.
        {R"({"name":-)", "EOF while parsing a value", 1, 9},
        {R"({"name":1.)", "EOF while parsing a value", 1, 10},
        {R"({"groups":[1e)", "EOF while parsing a value", 1, 13},
        {R"({"groups":[-)", "EOF while parsing a value", 1, 12},
    });
}

TEST(ParseManifest, DuplicateAndMissingFields) {
    const Values v = base_values();
    std::string without_maintainers = object_form(v);
    // Erases from the comma to the end of the text, closing brace included, so the brace is put
    // back on the next line.
    without_maintainers.erase(without_maintainers.find(R"(,"_maintainers")"));
    without_maintainers += "}";
    std::string without_make_depends = object_form(v);
    const auto md = without_make_depends.find(R"("_make_depends")");
    // The count is the distance from one key to the other, so all that lies between them goes, the
    // separating comma too; the comma before the cut then serves "provides". This needs "provides"
    // to come later in the object.
    without_make_depends.erase(md, without_make_depends.find(R"("provides")") - md);
    std::string renamed = object_form(v);
    // Six bytes with the quotes, for six bytes. Keys are matched by exact case, so "Name" counts
    // as an extra key and name is missing.
    renamed.replace(renamed.find(R"("name")"), 6, R"("Name")");

    expect_faults({
        {R"({"name":"a","name":"a"})", "duplicate field `name`", 1, 18},
        {R"({"name":"a","name" :1})", "duplicate field `name`", 1, 19},
        {"{\"name\":\"a\",\"name\"\n  :", "duplicate field `name`", 2, 2},
        {R"({"name":"a","name":tru)", "duplicate field `name`", 1, 18},
        {R"({"groups":[],"x":1,"gr\u006fups")", "duplicate field `groups`", 1, 32},
        {R"({"_maintainers":[],"_maintainers")", "duplicate field `_maintainers`", 1, 33},
        {without_maintainers, "missing field `_maintainers`", 1, without_maintainers.size()},
        {without_make_depends, "missing field `_make_depends`", 1, without_make_depends.size()},
        {R"({"url":"u","version":"1"} )", "missing field `name`", 1, 25},
        {R"({"name":"a","upstream":1})", "missing field `version`", 1, 25},
        {renamed, "missing field `name`", 1, renamed.size()},
    });
}

TEST(ParseManifest, FaultsInSkippedValues) {
    expect_faults({
        // Where a skipped value differs from the record.
        {R"({"x":[1,]})", "expected value", 1, 9},
        {R"({"x":{"a":1,}})", "key must be a string", 1, 13},
        {R"({"x":1.)", "invalid number", 1, 7},
        {R"({"x":-)", "invalid number", 1, 6},
        {R"({"x":[1e)", "invalid number", 1, 8},
        {R"({"x":1e-)", "invalid number", 1, 8},
        {"{\"x\":\"a\tb\"}", kControl, 1, 7},
        {"{\"x\":[\"a\nb\"]}", kControl, 1, 8},
        {"{\"x\":{\"a\x01\":1}}", kControl, 1, 8},
        // Where it is the same.
        {R"({"x":)", "EOF while parsing a value", 1, 5},
        {R"({"x":[)", "EOF while parsing a list", 1, 6},
        {R"({"x":[1,)", "EOF while parsing a value", 1, 8},
        {R"({"x":[1)", "EOF while parsing a list", 1, 7},
        {R"({"x":{)", "EOF while parsing an object", 1, 6},
        {R"({"x":{"a")", "EOF while parsing an object", 1, 9},
        {R"({"x":{"a":)", "EOF while parsing a value", 1, 10},
        {R"({"x":{"a":1)", "EOF while parsing an object", 1, 11},
        {R"({"x":{"a":1,)", "EOF while parsing a value", 1, 12},
        {R"({"x":[}])", "expected value", 1, 7},
        {R"({"x":[1}])", "expected `,` or `]`", 1, 8},
        {R"({"x":[1 2])", "expected `,` or `]`", 1, 9},
        {R"({"x":{"a" 1}})", "expected `:`", 1, 11},
        {R"({"x":{"a":1 "b"}})", "expected `,` or `}`", 1, 13},
        {R"({"x":{"a":1]})", "expected `,` or `}`", 1, 12},
        {R"({"x":{1:2}})", "key must be a string", 1, 7},
        {R"({"x":{,}})", "key must be a string", 1, 7},
        {R"({"x":+1})", "expected value", 1, 6},
        {R"({"x":01})", "invalid number", 1, 7},
        {R"({"x":1.e5})", "invalid number", 1, 8},
        {R"({"x":tx})", "expected ident", 1, 7},
        {R"({"x":fals)", "EOF while parsing a value", 1, 9},
        {R"({"x":"ab)", "EOF while parsing a string", 1, 8},
        {R"({"x":"\q"})", "invalid escape", 1, 8},
        {R"({"x":"\uZZZZ"})", "invalid escape", 1, 12},
        {R"({"x":"\u12)", "EOF while parsing a string", 1, 10},
        {R"({"x":"\)", "EOF while parsing a string", 1, 7},
        {R"({"x":1 "y"})", "expected `,` or `}`", 1, 8},
        {R"({"x":[]]})", "expected `,` or `}`", 1, 8},
    });
}

}  // namespace
}  // namespace pkgindex
