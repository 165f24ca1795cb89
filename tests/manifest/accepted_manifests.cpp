/*
 * Pairs manifest texts with the records the reader must make of them. base_values and base_record
 * are the two sides of one manifest; with and record_with change one side each, and object_form or
 * array_form turns the values into text. Four functions group the cases by what they exercise, and
 * accepted_manifest_cases joins the groups in order. A change to a base value has to be made on
 * both sides, or nearly all cases fail.
 */
#include "accepted_manifests.h"

#include <cstdint>
#include <limits>
#include <utility>

namespace pkgindex {

// The entries are JSON source, with quotes and escapes still in place, and their position picks
// the field: 0 is the name, 2 upstream, 7 depends, 13 _maintainers.
Values base_values() {
    return {
        R"("pkg")",
        R"("1.2.3")",
        "7",
        R"("A \"quoted\" description")",
        R"(["games"])",
        R"("https://example.org/pkg")",
        R"(["MIT"])",
        R"(["libc","libm"])",
        R"([])",
        R"(["cmake"])",
        R"(["pkg-bin"])",
        R"(["old-pkg"])",
        R"(["older-pkg"])",
        R"(["someone"])",
    };
}

PackageInfo base_record() {
    PackageInfo r;
    r.name = "pkg";
    r.version = "1.2.3";
    r.upstream = 7;
    // The decoded form of the escaped text in base_values.
    r.description = "A \"quoted\" description";
    r.groups = {"games"};
    r.url = "https://example.org/pkg";
    r.license = {"MIT"};
    r.depends = {"libc", "libm"};
    r.optional_depends = {};
    r._make_depends = {"cmake"};
    r.provides = {"pkg-bin"};
    r.conflicts = {"old-pkg"};
    r.replaces = {"older-pkg"};
    r._maintainers = {"someone"};
    return r;
}

// Keys come from kPackageInfoFields by position, so that table must follow the order of Values.
// The text has no whitespace outside strings and starts with the first key, which the cases that
// cut or insert at fixed offsets rely on.
std::string object_form(const Values& v) {
    std::string out = "{";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ',';
        out += '"';
        out += kPackageInfoFields[i].key;
        out += "\":";
        out += v[i];
    }
    return out + "}";
}

// Without keys, position alone tells the fields apart.
std::string array_form(const Values& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ',';
        out += v[i];
    }
    return out + "]";
}

// The index runs from 0 to 13 and is not checked. `json` goes in as it is, so a text needs its own
// quotes.
Values with(std::size_t index, std::string json) {
    Values v = base_values();
    v[index] = std::move(json);
    return v;
}

PackageInfo record_with(const std::function<void(PackageInfo&)>& change) {
    PackageInfo r = base_record();
    change(r);
    return r;
}

std::vector<RecordCase> both_forms_cases() {
    const std::string object = object_form(base_values());
    std::string spaced;  // the same object with whitespace around every token
    bool in_text = false;
    for (std::size_t i = 0; i < object.size(); ++i) {
        const char c = object[i];
        // A quote after a backslash belongs to the text and does not end it. Looking back one
        // character is enough because no base value holds an escaped backslash, and object[0] is a
        // brace, so i - 1 stays in range.
        if (c == '"' && object[i - 1] != '\\') in_text = !in_text;
        if (in_text || c == '"') {
            spaced += c;
        } else if (c == '{' || c == '[' || c == ',' || c == ':') {
            // Whitespace goes after openers, commas and colons but before closers, so even an
            // empty list gets some between its brackets.
            spaced += c;
            spaced += " \n\t\r";
        } else if (c == '}' || c == ']') {
            spaced += "\r\n ";
            spaced += c;
        } else {
            spaced += c;
        }
    }
    // In the last case substr(1) drops the opening bracket, which the prefix already supplies.
    return {
        {"object form", object, base_record()},
        {"array form", array_form(base_values()), base_record()},
        {"whitespace around every token and a final line feed", " \n" + spaced + "\n", base_record()},
        {"array form with whitespace", "\t[ " + array_form(base_values()).substr(1) + " \n", base_record()},
    };
}

std::vector<RecordCase> key_order_and_extra_key_cases() {
    const Values v = base_values();
    std::string reversed = "{";
    // Counts from 13 down to 0; testing before the decrement keeps the unsigned index from
    // wrapping. Field 0 comes last and closes the object.
    for (std::size_t i = v.size(); i-- > 0;) {
        reversed += '"';
        reversed += kPackageInfoFields[i].key;
        reversed += "\":" + v[i] + (i > 0 ? "," : "}");
    }
    // Extra keys before, between and after the fields, repeated, with
    // nested values that a field could not take; a key that differs from a
    // field name by case is one of them.
    std::string extras = object_form(v);
    // Goes in right after the opening brace, and its trailing comma leads on to the first field.
    extras.insert(1, R"("x":{"a":[1,-2.5e-3,{"b":null,"b":true}],"":false}, "Name":"other",)");
    // A lone surrogate and a number too big for a double stand under an unknown key here, and the
    // record must still come out unchanged.
    extras.insert(extras.find(R"("url")"), R"("x":[[[]],{},"\ud800",1e400,-0,0.5E+2,"\u00e9\"\\\/\b\f\n\r\t"],)");
    // Goes in before the closing brace, hence the leading comma. The space inside the last key
    // makes it differ from the field's name.
    extras.insert(extras.size() - 1, R"(,"x":"again","_maintainers ":1)");
    return {
        {"reversed field order", reversed, base_record()},
        {"extra keys everywhere", extras, base_record()},
        {"a field key written with escapes", "{\"n\\u0061me\"" + object_form(v).substr(7), base_record()},
    };
}

std::vector<RecordCase> decoded_text_cases() {
    const auto name = [](std::string value) {
        return record_with([&](PackageInfo& r) { r.name = std::move(value); });
    };
    // Long enough to be scanned in wide blocks rather than byte by byte.
    std::string long_plain(70, 'a');
    std::string long_utf8;
    // Two bytes and four bytes in UTF-8, twenty times over, make 120 bytes without any ASCII.
    for (int i = 0; i < 20; ++i) long_utf8 += "\u00e9\U0001F600";
    std::string long_escaped = long_plain;
    // Inserts a backslash and an n, two characters, where the decoded text has one line feed at
    // the same offset: 72 bytes against 71.
    long_escaped.insert(33, "\\n");
    std::string long_decoded = long_plain;
    long_decoded.insert(33, "\n");
    // The expected NUL text is given its length of 3, as it would otherwise end at the NUL. The
    // pair d83d de00 decodes as 0x10000 + 0x3d * 0x400 + 0x200 = 0x1F600.
    return {
        {"empty text", object_form(with(0, R"("")")), name("")},
        {"short escapes", object_form(with(0, R"("\"\\\/\b\f\n\r\t")")), name("\"\\/\b\f\n\r\t")},
        {"\\u escapes in either case", object_form(with(0, R"("\u0041\u00e9\u00E9\u20AC")")), name("A\u00e9\u00e9\u20ac")},
        {"NUL", object_form(with(0, R"("a\u0000b")")), name(std::string("a\0b", 3))},
        {"surrogate pair", object_form(with(0, R"("\ud83d\ude00")")), name("\U0001F600")},
        {"highest pair", object_form(with(0, R"("\udbff\udfff")")), name("\U0010FFFF")},
        {"raw UTF-8 and DEL stay as they are", object_form(with(0, "\"\u00e9\U0001F600\x7f\"")),
         name("\u00e9\U0001F600\x7f")},
        {"long plain text", object_form(with(0, '"' + long_plain + '"')), name(long_plain)},
        {"long non-ASCII text", object_form(with(0, '"' + long_utf8 + '"')), name(long_utf8)},
        {"escape deep inside a long text", object_form(with(0, '"' + long_escaped + '"')), name(long_decoded)},
    };
}

std::vector<RecordCase> upstream_and_list_cases() {
    const auto upstream = [](std::int32_t value) {
        return record_with([&](PackageInfo& r) { r.upstream = value; });
    };
    // Matches a default PackageInfo, so this case also expects upstream to start at 0 there.
    const std::string all_empty = array_form(
        {R"("")", R"("")", "0", R"("")", "[]", R"("")", "[]", "[]", "[]", "[]", "[]", "[]", "[]", "[]"});
    // The minimum and maximum are the ends of the 32-bit signed range, so both limits themselves
    // must be accepted.
    return {
        {"upstream 0", object_form(with(2, "0")), upstream(0)},
        {"upstream minimum", object_form(with(2, "-2147483648")), upstream(std::numeric_limits<std::int32_t>::min())},
        {"upstream maximum", object_form(with(2, "2147483647")), upstream(std::numeric_limits<std::int32_t>::max())},
        {"upstream negative", object_form(with(2, "-7")), upstream(-7)},
        {"all texts and lists empty", all_empty, PackageInfo{}},
        {"list keeps duplicates and empty texts in order", object_form(with(7, R"([ "a" , "a","" ])")),
         record_with([](PackageInfo& r) { r.depends = {"a", "a", ""}; })},
        {"both discarded fields are still read", object_form(with(13, R"(["x\ty"])")),
         record_with([](PackageInfo& r) { r._maintainers = {"x\ty"}; })},
    };
}

std::vector<RecordCase> accepted_manifest_cases() {
    std::vector<RecordCase> all;
    for (auto&& group : {both_forms_cases(), key_order_and_extra_key_cases(), decoded_text_cases(),
                         upstream_and_list_cases()}) {
        all.insert(all.end(), group.begin(), group.end());
    }
    return all;
}

}  // namespace pkgindex
