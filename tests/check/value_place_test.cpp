// Where a field's value and a list's items stand in a manifest's text: in
// the object form and the array form, past keys and values of every
// shape, and nowhere at all in a text that cannot be followed.
#include "check/value_place.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pkgindex::check {
namespace {

constexpr std::size_t kNoItem = static_cast<std::size_t>(-1);

TEST(ValueLocator, FindsValuesAndItemsInBothForms) {
    const std::string object =
        "{\"name\": \"a\",\n"
        "  \"x\": {\"name\": \"inner\", \"l\": [1, [2, \"]\"], {}]},\n"
        "  \"esc\\\"aped\": \"v\\\\\\\"\", \"vers\\u0069on\": \"1\",\n"
        "  \"license\": [ \"MIT\" ,\n"
        "\t\"a,b\",\"\"],\n"
        "  \"depends\": [], \"url\": \"h\\u00e9\"}";
    const std::string array = "[\"a\", \"1\", 7, \"d\", [\"g\"],\n \"u\", [\"MIT\", \"x\"], []]";
    struct Case {
        const char* what;
        const std::string& text;
        const char* key;
        std::size_t item;
        std::optional<TextPlace> place;
    };
    const std::vector<Case> cases = {
        {"the first field", object, "name", kNoItem, TextPlace{1, 10}},
        {"a field past an extra key holding the same key and brackets in a string", object, "license", kNoItem,
         TextPlace{4, 14}},
        {"a key written with an escape", object, "version", kNoItem, TextPlace{3, 41}},
        {"the first item, after a space", object, "license", 0, TextPlace{4, 16}},
        {"an item on the next line, after a tab", object, "license", 1, TextPlace{5, 2}},
        {"an empty item right after a comma", object, "license", 2, TextPlace{5, 8}},
        {"an item past the end of the list", object, "license", 3, std::nullopt},
        {"an item of an empty list", object, "depends", 0, std::nullopt},
        {"the item of a text", object, "name", 0, std::nullopt},
        {"a field the text lacks", object, "groups", kNoItem, std::nullopt},
        {"a key that is no field", object, "x", kNoItem, std::nullopt},
        {"the last field", object, "url", kNoItem, TextPlace{6, 25}},
        {"the array form's first value", array, "name", kNoItem, TextPlace{1, 2}},
        {"the array form's fourth value", array, "description", kNoItem, TextPlace{1, 15}},
        {"an item in the array form", array, "license", 1, TextPlace{2, 15}},
        {"a value the array form lacks", array, "_maintainers", kNoItem, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ValueLocator locator(c.text);
        const std::optional<TextPlace> got = c.item == kNoItem ? locator.find(c.key) : locator.find(c.key, c.item);
        ASSERT_EQ(got.has_value(), c.place.has_value());
        if (got) {
            EXPECT_EQ(got->line, c.place->line);
            EXPECT_EQ(got->column, c.place->column);
        }
    }
}

// Items asked for in turn are found where they are asked for again, in
// any order, and a place counted before a later one is counted again.
TEST(ValueLocator, AnswersTheSameInAnyOrder) {
    const std::string text = "{\"groups\": [\"a\",\n\"b\",\n\"c\"], \"name\":\n\"n\"}";
    ValueLocator locator(text);
    EXPECT_EQ(locator.find("groups", 2), (TextPlace{3, 1}));
    EXPECT_EQ(locator.find("name"), (TextPlace{4, 1}));
    EXPECT_EQ(locator.find("groups", 0), (TextPlace{1, 13}));
    EXPECT_EQ(locator.find("groups", 1), (TextPlace{2, 1}));
    EXPECT_EQ(locator.find("groups", 2), (TextPlace{3, 1}));
    EXPECT_EQ(locator.find("groups", 3), std::nullopt);
}

// A text that is not a manifest gives no place, and never a read past its
// end.
TEST(ValueLocator, GivesNoPlaceInATextItCannotFollow) {
    const std::vector<std::string> texts = {
        "", "{", "[", "{\"name\"", "{\"name\":", "{\"name\": \"unterminated", "{\"na\\", "{\"name\" 1}",
        "{\"groups\": [\"a\" \"b\"], \"name\": \"n\"}", "{\"x\": [[[, \"name\": \"n\"}", "\"name\"", "5",
        "{\"license\": [\"a\", ", "{\"name\": \"n\\u00",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        ValueLocator locator(text);
        const std::optional<TextPlace> name = locator.find("name");
        const std::optional<TextPlace> item = locator.find("groups", 1);
        const std::optional<TextPlace> license = locator.find("license", 1);
        EXPECT_FALSE(item.has_value());
        EXPECT_FALSE(license.has_value());
        if (name) {
            EXPECT_LE(name->column, text.size());
        }
    }
}

// Every cut of a manifest and every manifest with one byte dropped: each
// place found is a byte of the text, the opening quote or bracket of what
// it asks for (run under the sanitizers, a read past the end fails too).
TEST(ValueLocator, PlacesOnlyBytesOfTheTextWhateverItsDamage) {
    const std::string manifest =
        "{\"name\": \"n\\\"\", \"x\": [{\"a\": \"]}\"}],\n \"groups\": [\"a\", \"b,c\"], \"version\": \"1\",\n"
        " \"license\": [\"\\u00e9\", \"\"]}";
    std::vector<std::string> texts;
    for (std::size_t cut = 0; cut <= manifest.size(); ++cut) texts.push_back(manifest.substr(0, cut));
    for (std::size_t drop = 0; drop < manifest.size(); ++drop) {
        texts.push_back(manifest.substr(0, drop) + manifest.substr(drop + 1));
    }
    for (const std::string& text : texts) {
        ValueLocator locator(text);
        const auto check = [&](std::optional<TextPlace> place, bool item) {
            if (!place) return;
            std::size_t line_begin = 0;
            for (std::uint64_t line = 1; line < place->line; ++line) {
                line_begin = text.find('\n', line_begin);
                ASSERT_NE(line_begin, std::string::npos) << text;
                ++line_begin;
            }
            const std::size_t at = line_begin + place->column - 1;
            ASSERT_LT(at, text.size()) << text;
            const char c = text[at];
            EXPECT_TRUE(c == '"' || (!item && c != ' ' && c != ',' && c != ':')) << text << " at " << at;
        };
        for (const char* key : {"name", "groups", "version", "license", "url"}) {
            check(locator.find(key), false);
            for (std::size_t item = 0; item < 3; ++item) check(locator.find(key, item), true);
        }
    }
}

}  // namespace
}  // namespace pkgindex::check
