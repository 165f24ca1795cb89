// The catalogue page's data, below the browser: how a stored value of any
// type becomes text, how dependencies resolve (by name, through provides)
// and give the reverse dependencies, the JSON of a record, the header's
// facts (its texts, the signature's time, the columns no package fills),
// and the output folder created and replaced whole without following links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_support.h"
#include <sqlite3.h>

#include <map>

#include "site/catalogue.h"
#include "site/options.h"
#include "site/page_facts.h"
#include "site/search_index.h"
#include "site/site_folder.h"
#include "site/site_keys.h"
#include "site/site_writer.h"

namespace pkgindex::site {
namespace {

namespace fs = std::filesystem;
using pkgindex::testing::read_file;
using pkgindex::testing::TempDir;
using pkgindex::testing::write_file;

// The value is a view of `bytes`, not a copy, so the caller keeps the characters alive until the
// row has been used. A temporary std::string passed here would dangle once its statement ends; the
// tests below keep their built texts in vectors for this reason.
RowValue text(std::string_view bytes) { return RowValue{RowValue::Type::kText, 0, 0, bytes}; }

// A row with every column an empty text but those given.
RowValues row(std::string_view name, std::string_view depends = "", std::string_view provides = "") {
    RowValues values;
    // Empty text rather than NULL, because the two come out differently: a NULL is written as null
    // in the record and an empty text as "". The literal also gives the view a pointer that is not
    // null, which the binding in write_database relies on.
    values.fill(text(""));
    values[kNameColumn] = text(name);
    values[kDependsColumn] = text(depends);
    values[kProvidesColumn] = text(provides);
    return values;
}

// A ps4.db holding `rows` (a table without types, as a hand-made one),
// written to `path`.
void write_database(const fs::path& path, const std::vector<RowValues>& rows) {
    sqlite3* db = nullptr;
    // ASSERT works here because the function returns void, but it ends only this helper. The
    // caller, write_rows, still goes on to read_packages and reports what that finds.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string create = "CREATE TABLE packages (";
    std::string insert = "INSERT INTO packages VALUES (";
    // The columns are declared without a type, so SQLite applies no conversion on insert: the
    // integer 7 stays an integer and the text "1" stays a text. With declared types the readers
    // under test could get another storage class than the row gave. Table and statement grow in
    // the same loop, which keeps one "?" for each column.
    for (std::size_t i = 0; i < kRowColumns; ++i) {
        create += std::string(i ? ", " : "") + std::string(kRowColumnNames[i]);
        insert += i ? ", ?" : "?";
    }
    ASSERT_EQ(sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &statement, nullptr), SQLITE_OK);
    // One transaction around all inserts. Otherwise SQLite would commit row by row, which is slow
    // for the thousands of rows of the memory test.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const RowValues& values : rows) {
        for (std::size_t i = 0; i < kRowColumns; ++i) {
            const RowValue& v = values[i];
            // SQLite numbers its parameters from 1, the row its columns from 0.
            const int at = static_cast<int>(i + 1);
            switch (v.type) {
                case RowValue::Type::kNull: sqlite3_bind_null(statement, at); break;
                case RowValue::Type::kInteger: sqlite3_bind_int64(statement, at, v.integer); break;
                case RowValue::Type::kReal: sqlite3_bind_double(statement, at, v.real); break;
                // The length is passed, so a NUL or a byte that is not UTF-8 reaches the database
                // unchanged. SQLITE_TRANSIENT makes SQLite copy the bytes during the call. A null
                // data pointer would bind NULL instead of an empty text, so an empty value has to
                // view a literal, as text("") does.
                case RowValue::Type::kText: sqlite3_bind_text(statement, at, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT); break;
                case RowValue::Type::kBlob: sqlite3_bind_blob(statement, at, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT); break;
            }
        }
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
        // A statement that has been stepped must be reset before it takes new bindings. The old
        // bindings survive the reset, but the loop binds every column again, so nothing of one row
        // leaks into the next.
        sqlite3_reset(statement);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // Finalized before the close: sqlite3_close refuses a connection that still has a statement.
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

// The site of `rows`, written with `memory` bytes into `folder`/site; the
// build's folder.
fs::path write_rows(const fs::path& folder, const std::vector<RowValues>& rows, std::size_t memory = 16 << 20,
                    const PageFacts& page = {}, std::uint32_t search_chunk = kSearchChunk) {
    fs::create_directories(folder);
    write_database(folder / "ps4.db", rows);
    auto packages = read_packages((folder / "ps4.db").c_str(), memory);
    // This function returns a path, so ASSERT, which needs a void function, cannot be used. A
    // failure is recorded with EXPECT and the caller gets an empty path, which it can test before
    // reading files.
    EXPECT_TRUE(packages.has_value()) << (packages ? "" : packages.error().description);
    if (!packages) return {};
    auto site = SiteFolder::prepare((folder / "site").string());
    EXPECT_TRUE(site.has_value());
    if (!site) return {};
    // A made-up digest, the same for every call. The build's folder is named by its first
    // kBuildDigits digits, so two sites written by this helper have the same relative paths and
    // can be compared file by file.
    const std::string digest(128, 'a');
    // The files go into the prepared folder's descriptor, not to the output path. The path
    // returned below can be read only because commit() has by then put the folder in its place.
    auto written = write_site(site->dir(), *packages, IndexFacts{digest, {}, page, search_chunk}, memory);
    EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().description);
    EXPECT_TRUE(site->commit().has_value());
    return folder / "site" / "data" / digest.substr(0, kBuildDigits);
}

// The records of a site, one text each, in name order.
std::vector<std::string> records(const fs::path& build) {
    std::vector<std::string> out;
    // Shards are numbered from 0 without gaps, so the first missing number ends the list. A build
    // without any shard gives an empty result, which the callers catch by checking the size.
    for (std::size_t k = 0; fs::exists(build / ("rec-" + std::to_string(k) + ".json")); ++k) {
        std::string shard = read_file(build / ("rec-" + std::to_string(k) + ".json"));
        std::size_t at = 1;  // past '['
        for (;;) {
            const std::size_t end = shard.find("},\n{", at);
            if (end == std::string::npos) {
                out.push_back(shard.substr(at, shard.size() - at - 2));  // less "]\n"
                break;
            }
            out.push_back(shard.substr(at, end + 1 - at));
            at = end + 3;
        }
    }
    return out;
}

// The "d" part of a record: its depends, resolved.
std::string depends_of(const std::string& record) {
    // A plain search is enough: a quote inside a value is written with a backslash before it, so
    // no package text can imitate these keys. The 5 is the length of the key with its comma and
    // colon; the part ends where the "o" key begins.
    const std::size_t d = record.find(",\"d\":");
    const std::size_t o = record.find(",\"o\":");
    return record.substr(d + 5, o - d - 5);
}

// This runs to the end of the record and so keeps its closing brace, which is why the expected
// texts end in "]}".
std::string dependents_of(const std::string& record) {
    return record.substr(record.find(",\"r\":") + 5);
}

// One value of each storage type is put in a column other than the name and read back through the
// package's view. NULL has to stay apart from an empty text, hence the optional.
TEST(SiteValues, EveryTypeBecomesText) {
    struct Case {
        const char* what;
        RowValue value;
        std::optional<std::string> shown;
    };
    // The blob's view is given its length because it starts with a NUL, which would otherwise end
    // it. In the last case the stray \xFF and the lead byte \xC3 with nothing after it become one
    // U+FFFD each. The literals are split before "b", which would otherwise be read as another hex
    // digit.
    const Case cases[] = {
        {"NULL", RowValue{}, std::nullopt},
        {"integer", RowValue{RowValue::Type::kInteger, -2147483648LL, 0, {}}, "-2147483648"},
        {"real", RowValue{RowValue::Type::kReal, 0, 1.5, {}}, "1.5"},
        {"infinite real", RowValue{RowValue::Type::kReal, 0, -HUGE_VAL, {}}, "-Inf"},
        {"blob", RowValue{RowValue::Type::kBlob, 0, 0, std::string_view("\x00\xff<", 3)}, "x'00ff3c'"},
        {"text kept", text("caf\xC3\xA9 <b>\n\xE2\x80\xAE"), "caf\xC3\xA9 <b>\n\xE2\x80\xAE"},
        {"bytes not UTF-8", text("a\xFF" "b\xC3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RowValues values = row("p");
        values[3] = c.value;
        // The second argument is the row's number, used in error messages; the refusal test below
        // passes 7 and expects "row 7".
        auto package = package_of(values, 1);
        ASSERT_TRUE(package.has_value());
        EXPECT_EQ(package->view().value(3), c.shown);
        EXPECT_EQ(package->view().name(), "p");
        EXPECT_TRUE(package->view().well_formed());
    }
}

TEST(SiteValues, ANameKeepsItsBytesThatAreNotUtf8ApartFromEveryOther) {
    // Each byte that is not UTF-8 becomes U+DC00 + byte, so two such names
    // never meet, and byte order of the keys is the code points' order.
    EXPECT_EQ(name_key("plain"), "plain");
    // Worked out: 0xDC00 + 0xFE is U+DCFE, whose three-byte encoding is ED B3 BE. A replacement by
    // U+FFFD, as other values get, would turn this name and the next into the same key.
    EXPECT_EQ(name_key("dup-\xFE"), "dup-\xED\xB3\xBE");
    EXPECT_EQ(name_key("dup-\xFF"), "dup-\xED\xB3\xBF");
    // \xC3 opens a two-byte sequence, but "(" cannot continue it, so that one byte is escaped as
    // U+DCC3 and "(" is kept. The complete \xC3\xA9 after it passes unchanged.
    EXPECT_EQ(name_key("\xC3(\xC3\xA9"), "\xED\xB3\x83(\xC3\xA9");
    EXPECT_LT(name_key("a\xFF"), name_key("a\xEE\x80\x80"));  // U+DCFF before U+E000
    std::string json;
    append_json_key(json, name_key("d\"\xFF\x01"));
    EXPECT_EQ(json, "\"d\\\"\\udcff\\u0001\"");
}

// The type decides before the content: a blob whose bytes spell a good name is refused just like a
// NULL. An empty text has the right type and gets its own message.
TEST(SiteValues, ARowWithoutANameIsRefused) {
    struct Case {
        const char* what;
        RowValue name;
        const char* message;
    };
    const Case cases[] = {
        {"NULL", RowValue{}, "row 7 of the packages table has a name that is not a text"},
        {"integer", RowValue{RowValue::Type::kInteger, 1, 0, {}}, "row 7 of the packages table has a name that is not a text"},
        {"blob", RowValue{RowValue::Type::kBlob, 0, 0, "name"}, "row 7 of the packages table has a name that is not a text"},
        {"empty", text(""), "row 7 of the packages table has an empty name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RowValues values = row("p");
        values[kNameColumn] = c.name;
        auto package = package_of(values, 7);
        ASSERT_FALSE(package.has_value());
        EXPECT_EQ(package.error().description, c.message);
    }
}

TEST(SiteDependencies, KeysAndLists) {
    // The key is the bare name: a description after the colon, a version condition and the blanks
    // around the name are all cut off. It is what dependencies are looked up by, while the record
    // still shows the entry as it was written.
    EXPECT_EQ(dependency_key("retroarch-assets: menu icons"), "retroarch-assets");
    EXPECT_EQ(dependency_key(" sdl2 >= 2.0"), "sdl2");
    EXPECT_EQ(dependency_key("a=1"), "a");
    EXPECT_EQ(dependency_key("plain"), "plain");
    // An empty list has no entries, not one empty entry. An empty entry between two commas is
    // kept, and the resolution test below expects it to appear as "" without a target.
    EXPECT_EQ(split_list(""), std::vector<std::string_view>{});
    EXPECT_EQ(split_list("a,,b"), (std::vector<std::string_view>{"a", "", "b"}));
    // The limit counts characters, not bytes: two characters of this text are three bytes, and no
    // character is cut in half. A text shorter than the limit comes back whole.
    EXPECT_EQ(utf8_prefix("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
    EXPECT_EQ(utf8_prefix("ab", 5), "ab");
    // An escaped byte of a name key counts as one character although it takes three bytes, so a
    // prefix never splits it either.
    EXPECT_EQ(utf8_prefix(name_key("\xFFx"), 1), "\xED\xB3\xBF");
}

TEST(SiteDependencies, ResolvedByNameThenThroughProvides) {
    TempDir tmp;
    // The dependencies of "user" cover the cases in one row: a version condition, a name that is
    // both a package and provided, a name only provided, one found nowhere, a description, and an
    // empty entry. "zeta" provides "shared" twice and must still be listed once.
    const fs::path build = write_rows(tmp.path(), {
        row("user", "lib>=1,virtual,shared,absent,odd<name,lib: again,,self-ref", ""),
        row("lib", "", "virtual"),
        row("odd<name"),
        row("zeta", "", "shared,shared"),
        row("alpha", "", "shared"),
        row("self-ref", "self-ref"),
        row("virtual"),
    });
    // Sorted by name, byte order: alpha lib odd<name self-ref user virtual zeta.
    const auto all = records(build);
    // A resolved entry holds the text as written, the target names, the count of targets left out,
    // and 1 if it was resolved through provides, else 0. So "shared" gives alpha and zeta with 0
    // and 1, while "virtual" gives the package of that name with 0 and 0 although lib provides it
    // too.
    ASSERT_EQ(all.size(), 7U);
    EXPECT_TRUE(all.front().starts_with("{\"v\":[\"alpha\""));
    EXPECT_TRUE(all.back().starts_with("{\"v\":[\"zeta\""));
    // A package of that name wins over the one that provides it; providers
    // in name order, each once.
    EXPECT_EQ(depends_of(all[4]),
              "[[\"lib>=1\",[\"lib\"],0,0],[\"virtual\",[\"virtual\"],0,0],[\"shared\",[\"alpha\",\"zeta\"],0,1],"
              "[\"absent\",[],0,0],[\"odd<name\",[\"odd<name\"],0,0],[\"lib: again\",[\"lib\"],0,0],[\"\",[],0,0],"
              "[\"self-ref\",[\"self-ref\"],0,0]]");
    // Reverse dependencies: each dependent once, however many entries name it.
    EXPECT_EQ(dependents_of(all[1]), "[\"user\"]}");
    // alpha is reached only through the "shared" it provides, so reverse dependencies follow
    // provides as well as names.
    EXPECT_EQ(dependents_of(all[0]), "[\"user\"]}");
    // A package that depends on itself is listed among its own dependents.
    EXPECT_EQ(dependents_of(all[3]), "[\"self-ref\",\"user\"]}");
    EXPECT_EQ(dependents_of(all[4]), "[]}");
}

TEST(SiteDependencies, ProvidersBeyondTheLimitAreCounted) {
    std::vector<std::string> provider_names;
    // Numbers from 100 up have the same width, so byte order is number order and the first
    // kMaxTargets names are the ones expected to be kept. The vector is complete before any row
    // views its strings; growing it later could move them.
    for (std::size_t i = 0; i < kMaxTargets + 5; ++i) provider_names.push_back("p" + std::to_string(100 + i));
    std::vector<RowValues> rows = {row("user", "common")};
    for (const std::string& name : provider_names) rows.push_back(row(name, "", "common"));
    TempDir tmp;
    const auto all = records(write_rows(tmp.path(), rows));
    // "user" sorts after every "p..." name, so its record is the last one.
    ASSERT_EQ(all.size(), rows.size());
    std::string want = "[[\"common\",[";
    for (std::size_t i = 0; i < kMaxTargets; ++i) want += (i ? ",\"" : "\"") + provider_names[i] + "\"";
    // Five providers were added beyond kMaxTargets, so 5 is the count left out, and the 1 marks a
    // resolution through provides.
    want += "],5,1]]";
    EXPECT_EQ(depends_of(all.back()), want);
}

// The row mixes a quote in the name, a NULL, an integer, a newline, a backslash and a stray byte,
// and the whole record is compared. The second package is named "c\x01", so a dependency with a
// control character has to find its target as well as be escaped.
TEST(SiteRecord, EveryValueEscapedAndTheResolutionWritten) {
    RowValues values = row("a\"b", "c\x01,none", "");
    // NULL is written as null without quotes; the integer on the next line becomes the text "7".
    // Columns that were left alone show as "".
    values[kVersionColumn] = RowValue{};
    values[2] = RowValue{RowValue::Type::kInteger, 7, 0, {}};
    values[3] = text("</script>\\\n\xFF");
    TempDir tmp;
    const auto all = records(write_rows(tmp.path(), {values, row("c\x01")}));
    ASSERT_EQ(all.size(), 2U);
    EXPECT_EQ(all[0],
              "{\"v\":[\"a\\\"b\",null,\"7\",\"</script>\\\\\\u000a\xEF\xBF\xBD\",\"\",\"\",\"\","
              "\"c\\u0001,none\",\"\",\"\",\"\",\"\",\"\"],"
              "\"d\":[[\"c\\u0001\",[\"c\\u0001\"],0,0],[\"none\",[],0,0]],\"o\":[],\"r\":[]}");
    // The reverse list carries the name with its quote, escaped the same way as in that package's
    // own record.
    EXPECT_TRUE(all[1].ends_with(",\"r\":[\"a\\\"b\"]}")) << all[1];
}

// Every file below `folder`, by path, with its bytes.
std::map<std::string, std::string> files_of(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Paths are taken relative to `folder`, so the sites of two different folders can be
        // compared as maps. Directories are skipped: an empty one would not show as a difference.
        if (entry.is_regular_file()) out[fs::relative(entry.path(), folder).string()] = read_file(entry.path());
    }
    return out;
}

// The memory given decides when data is spilled, never what is written: both sites must agree in
// every file name and every byte.
TEST(SiteWriter, TheSameBytesWhateverTheMemory) {
    // Enough packages, dependencies, words, groups and licences that the
    // smallest memory spills every bucket many times over.
    std::vector<std::string> texts;
    std::vector<RowValues> rows;
    const std::size_t count = 3000;
    // Six texts are pushed for each package, so the vector never grows beyond this. That matters
    // because the references and the rows' views point into it: a reallocation would leave them
    // dangling. Adding a seventh text needs a larger reserve.
    texts.reserve(count * 6);
    for (std::size_t i = 0; i < count; ++i) {
        // 7919 shares no factor with 3000, so n takes each value from 0 to 2999 exactly once: i =
        // 0, 1, 2 give 0, 1919, 838. Another multiplier or count must keep that property, or names
        // would repeat.
        const std::size_t n = (i * 7919) % count;  // not in name order
        texts.push_back("pkg-" + std::to_string(n) + (n % 97 == 0 ? "-\xFF" : ""));
        const std::string& name = texts.back();
        // For n = 1 this is "pkg-31,virt-1>=1,lib: why,missing-1". The virt numbers run to 12 here
        // and to 16 in provides, so that entry always finds providers, while "lib" and
        // "missing-..." find none.
        texts.push_back("pkg-" + std::to_string((n * 31) % count) + ",virt-" + std::to_string(n % 13) +
                        ">=1,lib: why,missing-" + std::to_string(n));
        const std::string& depends = texts.back();
        texts.push_back("virt-" + std::to_string(n % 17));
        const std::string& provides = texts.back();
        texts.push_back("A tool number " + std::to_string(n) + " for the caf\xC3\xA9 and emulator " +
                        std::string(n % 11, 'x'));
        const std::string& description = texts.back();
        texts.push_back("group-" + std::to_string(n % 5) + ",all");
        const std::string& groups = texts.back();
        texts.push_back(n % 3 == 0 ? "MIT" : "GPL-3.0-only");
        const std::string& license = texts.back();
        RowValues values = row(name, depends, provides);
        values[kDescriptionColumn] = text(description);
        values[kGroupsColumn] = text(groups);
        values[kLicenseColumn] = text(license);
        rows.push_back(values);
    }
    TempDir tmp;
    write_rows(tmp / "roomy", rows, 64 << 20);
    // One byte of memory is the extreme case: the writer has to work however little it is given,
    // not fail or drop data.
    write_rows(tmp / "tight", rows, 1);
    const auto roomy = files_of(tmp / "roomy" / "site");
    const auto tight = files_of(tmp / "tight" / "site");
    // Two empty maps would also be equal, so this makes sure that there is something to compare.
    // The comparison below uses EXPECT_TRUE because EXPECT_EQ would print the files' contents on a
    // failure.
    EXPECT_GT(roomy.size(), 100U);
    EXPECT_TRUE(roomy == tight);
    // Two names that differ only in a byte that is not UTF-8 stay two.
    const auto all = records(tmp / "roomy" / "site" / "data" / std::string(kBuildDigits, 'a'));
    EXPECT_EQ(all.size(), count);
    const auto escaped = std::ranges::count_if(all, [](const std::string& r) {
        return r.substr(0, r.find("\",")).ends_with("\\udcff");
    });
    EXPECT_EQ(escaped, std::ranges::count_if(rows, [](const RowValues& r) { return r[0].bytes.ends_with("\xFF"); }));
    // Multiples of 97 below 3000 give 31 such names. Without this line, two counts of zero would
    // pass as equal.
    EXPECT_GT(escaped, 0);
}

TEST(SiteWriter, HostileSizesStayOutOfTheListAndTheIndex) {
    // A name of 1 MiB, and a package of 5,000 dependencies: the list and
    // the name directory hold the start of the name, the record all of it
    // and the first kMaxItems dependencies with a count of the rest.
    const std::string huge(1 << 20, 'n');
    std::string many;
    for (int i = 0; i < 5000; ++i) many += (i ? ",dep-" : "dep-") + std::to_string(i);
    const std::string long_description(1 << 20, 'd');
    RowValues big = row(huge);
    big[kDescriptionColumn] = text(long_description);
    TempDir tmp;
    const fs::path build = write_rows(tmp.path(), {big, row("a-many", many), row("dep-7")});
    const std::string list = read_file(build / "list-0.json");
    // The bound covers all three packages together, although one name and one description are 1
    // MiB each.
    EXPECT_LT(list.size(), 2000U);
    EXPECT_NE(list.find("[\"" + std::string(kListName, 'n') + "\",\"\",\"\",\"" + std::string(kListDescription, 'd') + "\",1]"),
              std::string::npos);
    EXPECT_LT(read_file(build / "dir-0.json").size(), 1000U);
    const auto all = records(build);
    // Byte order puts a-many first, dep-7 second and the name of n's last; the indexes below
    // depend on it.
    ASSERT_EQ(all.size(), 3U);
    EXPECT_NE(all[2].find("\"" + huge + "\""), std::string::npos);
    // The count of dependencies left out is written under "dm" just before "r". With 5000 entries
    // it is 5000 less the kMaxItems kept.
    EXPECT_NE(all[0].find(",\"dm\":" + std::to_string(5000 - kMaxItems) + ",\"r\""), std::string::npos);
    // dep-7 is the eighth entry and so among those kept; it resolves, and its own record names
    // a-many in return.
    EXPECT_NE(all[0].find("[\"dep-7\",[\"dep-7\"],0,0]"), std::string::npos);
    EXPECT_EQ(dependents_of(all[1]), "[\"a-many\"]}");
    // Term files hold words taken from names and descriptions. A run of a million letters is one
    // word, cut to kWordMax characters, so these files stay small too.
    for (const auto& entry : fs::directory_iterator(build)) {
        if (entry.path().filename().string().starts_with("t-")) {
            EXPECT_LT(fs::file_size(entry.path()), 5000U) << entry.path();
        }
    }
}

TEST(SiteSearch, WordsTermsAndPostings) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    // Words are split at punctuation and blanks, including the no-break space \xC2\xA0. Only ASCII
    // letters are lowered here: "Media" becomes "media", but the capital \xC3\x9C stays. An
    // overlong word is cut to kWordMax and the word after it is still found.
    const Case cases[] = {
        {"Media-Center, for PS4", {"media", "center", "for", "ps4"}},
        {"caf\xC3\xA9\xC2\xA0\xC3\x9C" "ber\ttab", {"caf\xC3\xA9", "\xC3\x9C" "ber", "tab"}},
        {"  <a/b>  ", {"a", "b"}},
        {std::string(40, 'z') + " y", {std::string(kWordMax, 'z'), "y"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> words;
        append_words(c.text, words);
        EXPECT_EQ(words, c.words);
    }
    // The keys are the pairs of neighbouring characters, each listed once: "abab" has ab, ba and
    // ab again. A word of one character is its own key.
    EXPECT_EQ(term_keys("abab"), (std::vector<std::string>{"ab", "ba"}));
    EXPECT_EQ(term_keys("a"), std::vector<std::string>{"a"});
    // Any character beyond ASCII is one mark, but the two whose lower case
    // is ASCII.
    EXPECT_EQ(term_keys("\xC3\x9C" "b"), (std::vector<std::string>{"\x01" "b"}));
    // U+212A, the Kelvin sign, lowers to a plain "k". U+0130 below lowers to "i" and a combining
    // dot, and the dot becomes the mark \x01.
    EXPECT_EQ(term_keys("\xE2\x84\xAA" "e"), std::vector<std::string>{"ke"});
    EXPECT_EQ(term_keys("\xC4\xB0"), std::vector<std::string>{"i\x01"});
    // A single character takes its own code, below 128. Pairs start at 128 so that they never
    // collide with these: "ab" is 128 + 128 * 97 + 98 = 12642.
    EXPECT_EQ(term_bit("a"), 0x61U);
    EXPECT_EQ(term_bit("ab"), 128U + 128U * 0x61 + 0x62);
    EXPECT_EQ(base64_text("ab"), "YWI=");
    // This input ends in "/", which shows the standard alphabet and not the URL one; the line
    // before it shows the "=" padding.
    EXPECT_EQ(base64_text(std::string("\x01\x02\xff", 3)), "AQL/");
    // A leading 0 marks a list of gaps: 3, then 5 - 3 = 2, then 300 - 5 = 295. 295 is 2 * 128 +
    // 39, so its low seven bits come first with the continuation bit, 0x80 + 0x27 = 0xA7, followed
    // by 2. A bitmap for 1000 packages would take 126 bytes instead of 5.
    EXPECT_EQ(encode_places({3, 5, 300}, 1000), std::string("\x00\x03\x02\xA7\x02", 5));
    std::vector<std::uint32_t> dense;
    // Every second place of 16 gives bits 0, 2, 4 and 6 of each byte, which is 0x55. With the
    // leading 1 that is 3 bytes, where the list of gaps would need 9.
    for (std::uint32_t i = 0; i < 16; i += 2) dense.push_back(i);
    EXPECT_EQ(encode_places(dense, 16), std::string("\x01\x55\x55", 3));
}

TEST(SiteSearch, ChunkOption) {
    struct Case {
        std::vector<std::string_view> args;
        std::uint32_t chunk;
        const char* refused;  // nothing: accepted
    };
    // Both limits are accepted and the numbers just outside them are refused; 16777216 is 2 to the
    // 24th. "8k" shows that a number followed by other characters is refused whole, not read as 8.
    // A missing value gets a shorter message without the range.
    const Case cases[] = {
        {{}, kSearchChunk, nullptr},
        {{"--search-chunk=8"}, 8, nullptr},
        {{"--search-chunk", "16777216"}, 16777216, nullptr},
        {{"--search-chunk=7"}, 0, "--search-chunk needs a number of packages from 8 to 16777216, not \"7\""},
        {{"--search-chunk=16777217"}, 0, "--search-chunk needs a number of packages from 8 to 16777216, not \"16777217\""},
        {{"--search-chunk=8k"}, 0, "--search-chunk needs a number of packages from 8 to 16777216, not \"8k\""},
        {{"--search-chunk"}, 0, "--search-chunk needs a number of packages"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args.back());
        auto options = parse_options(c.args);
        if (c.refused) {
            ASSERT_FALSE(options.has_value());
            EXPECT_EQ(options.error(), c.refused);
            continue;
        }
        ASSERT_TRUE(options.has_value()) << options.error();
        EXPECT_EQ(options->search_chunk, c.chunk);
    }
}

// The places of a posting file (site/search_index.h) of `count` packages.
std::vector<std::uint32_t> decode_places(std::string_view bytes, std::uint32_t count) {
    std::vector<std::uint32_t> places;
    if (bytes.empty()) return places;
    // The first byte tells the form. After a 1 comes a bitmap, lowest bit first: place 10 is bit 2
    // of the second byte after the mark. `count` bounds the loop, so the unused bits of the last
    // byte are not read.
    if (bytes[0] == '\1') {
        for (std::uint32_t place = 0; place < count; ++place) {
            if (static_cast<unsigned char>(bytes[1 + place / 8]) & (1U << (place % 8))) places.push_back(place);
        }
        return places;
    }
    // Otherwise each number is spread over bytes of seven bits, lowest first, and a set high bit
    // means that more follow. A7 02 gives 39 + 2 * 128 = 295.
    std::uint32_t value = 0;
    unsigned shift = 0;
    for (std::size_t at = 1; at < bytes.size(); ++at) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        value |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
        shift += 7;
        if (byte & 0x80) continue;
        // The first number is a place, the later ones are gaps from the place before: after 5, a
        // gap of 295 gives 300. Value and shift start again for the next number.
        places.push_back(places.empty() ? value : places.back() + value);
        value = 0;
        shift = 0;
    }
    return places;
}

TEST(SiteSearch, LongListsCutIntoChunksByPlace) {
    // 100 packages in chunks of 16 (the last of 4): "triple" in every
    // third, "sparse" in chunks 0 and 5 only, "few" inline.
    std::vector<std::string> descriptions;
    std::vector<RowValues> rows;
    descriptions.reserve(100);
    // Chunk 0 holds places 0 to 15 and chunk 5 holds 80 to 95, so the counts expected for "sparse"
    // are 6,0,0,0,0,1,0, and five chunks need no file.
    const std::vector<std::uint32_t> sparse = {0, 1, 2, 3, 4, 5, 90};
    for (std::uint32_t i = 0; i < 100; ++i) {
        std::string description = "all";
        if (i % 3 == 0) description += " triple";
        if (std::ranges::find(sparse, i) != sparse.end()) description += " sparse";
        if (i == 97) description += " few";
        descriptions.push_back(description);
    }
    std::vector<std::string> names;
    // Reserved up front because the rows take views of the names while the vector is still being
    // filled. The descriptions are complete before the first view of them is taken.
    names.reserve(100);
    for (std::uint32_t i = 0; i < 100; ++i) {
        // The leading zero makes byte order equal to number order, so the place of a package in
        // the index is its `i`. Without it "pkg-10" would sort before "pkg-2" and the expected
        // places would be wrong.
        names.push_back("pkg-" + std::string(i < 10 ? "0" : "") + std::to_string(i));
        RowValues values = row(names.back());
        values[kDescriptionColumn] = text(descriptions[i]);
        rows.push_back(values);
    }
    TempDir tmp;
    // The same rows are written twice, with chunks of 16 and with the default size, which leaves
    // these 100 packages in one piece. Both must lead to the same places.
    const fs::path chunked = write_rows(tmp / "chunked", rows, 16 << 20, {}, 16);
    const fs::path whole = write_rows(tmp / "whole", rows);
    EXPECT_NE(read_file(chunked / ".." / "meta.json").find(",\"search_chunk\":16,"), std::string::npos);

    struct Case {
        std::string word;
        std::string term;  // its term file's key
    };
    // The file's key is the first pair of letters in hex: "tr" is 74 72, "sp" is 73 70 and "al" is
    // 61 6c.
    for (const Case& c : {Case{"triple", "7472"}, Case{"sparse", "7370"}, Case{"all", "616c"}}) {
        SCOPED_TRACE(c.word);
        std::vector<std::uint32_t> want;
        for (std::uint32_t i = 0; i < 100; ++i) {
            if (descriptions[i].find(c.word) != std::string::npos) want.push_back(i);
        }
        // Whole: one posting file, by its number.
        const std::string whole_terms = read_file(whole / ("t-" + c.term + ".json"));
        // An entry starts with the word and the number of packages that have it, for example 34
        // for "triple" (0, 3, ... 99). What follows is the number of a posting file here and an
        // object in the chunked site.
        const std::string whole_head = "[\"" + c.word + "\"," + std::to_string(want.size()) + ",";
        const std::size_t w = whole_terms.find(whole_head);
        ASSERT_NE(w, std::string::npos) << whole_terms;
        const std::string number = whole_terms.substr(w + whole_head.size(),
                                                      whole_terms.find(']', w) - w - whole_head.size());
        EXPECT_EQ(decode_places(read_file(whole / ("p-" + number + ".bin")), 100), want);
        // Chunked: the count of each chunk, and a file for each chunk that
        // holds a place, its places from the chunk's start.
        const std::string terms = read_file(chunked / ("t-" + c.term + ".json"));
        const std::string head = whole_head + "{\"p\":";
        const std::size_t at = terms.find(head);
        ASSERT_NE(at, std::string::npos) << terms;
        // The posting's number ends at this comma; the counts come right after it and are compared
        // at the end of the loop.
        const std::size_t comma = terms.find(',', at + head.size());
        const std::string posting = terms.substr(at + head.size(), comma - at - head.size());
        std::string counts = "\"c\":[";
        std::vector<std::uint32_t> found;
        for (std::uint32_t k = 0; k < 7; ++k) {
            const std::uint32_t first = k * 16;
            // The last chunk is short: it starts at 96 and has 100 - 96 = 4 places. The decoder
            // needs this length, because a bitmap covers just the places of its chunk.
            const std::uint32_t length = std::min<std::uint32_t>(16, 100 - first);
            const auto in_chunk = std::ranges::count_if(want, [&](std::uint32_t p) { return p >= first && p < first + length; });
            counts += (k ? "," : "") + std::to_string(in_chunk);
            const fs::path file = chunked / ("p-" + posting + "-" + std::to_string(k) + ".bin");
            // A chunk without a match has no file, so a reader has to consult the counts before
            // asking for one.
            EXPECT_EQ(fs::exists(file), in_chunk > 0) << file;
            if (!fs::exists(file)) continue;
            for (const std::uint32_t place : decode_places(read_file(file), length)) {
                EXPECT_LT(place, length);
                // Places are stored from the chunk's start, so 90 is stored as 10 in chunk 5 and
                // 80 is added back. Chunks are visited in order, which keeps `found` sorted like
                // `want`.
                found.push_back(first + place);
            }
        }
        // The 2 added to the length covers the closing "]}", so a longer list of counts would not
        // pass.
        EXPECT_EQ(terms.substr(comma + 1, counts.size() + 2), counts + "]}") << terms;
        EXPECT_EQ(found, want);
    }
    // A short list stays in the term file, whatever the chunks.
    EXPECT_NE(read_file(chunked / "t-6665.json").find("[\"few\",1,[97]]"), std::string::npos);
}

// What a folder holds, as "name" and "dir/" entries, sorted.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        out.push_back(fs::relative(entry.path(), folder).string() + (entry.is_directory() ? "/" : ""));
    }
    // A directory is walked in no particular order, so the names are sorted before they are
    // compared.
    std::ranges::sort(out);
    return out;
}

TEST(SiteFolder, CreatedThenReplacedWholeWithoutFollowingLinks) {
    TempDir tmp;
    const std::string out = (tmp / "site").string();
    {
        // The block ends the folder's life before the listing below, so whatever its destructor
        // does has been done by then.
        auto folder = SiteFolder::prepare(out);
        ASSERT_TRUE(folder.has_value()) << folder.error().description;
        ASSERT_TRUE(write_new_file(folder->dir(), "index.html", "one").has_value());
        // Nothing at the output path until the commit.
        EXPECT_FALSE(fs::exists(out));
        auto committed = folder->commit();
        ASSERT_TRUE(committed.has_value()) << committed.error().description;
        // There are two layers: the outer value says that the commit succeeded, the inner optional
        // carries a message when there is something to report. Here there must be none.
        EXPECT_FALSE(committed->has_value());
    }
    // The marker was not written by the test: it is what lets the next prepare() recognise the
    // folder as its own and replace it.
    EXPECT_EQ(listing(out), (std::vector<std::string>{".pkgindex-site", "index.html"}));
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::others_read, fs::perms::others_read);

    // The old site holds a link to a folder outside and a deep folder: the
    // link goes, what it names stays.
    write_file(tmp / "outside" / "keep.txt", "keep");
    // Removing the old site must delete the links themselves. Following the first would empty
    // "outside", following the second would reach keep.txt; both are checked afterwards.
    fs::create_directory_symlink(tmp / "outside", fs::path(out) / "link");
    fs::create_symlink(tmp / "outside" / "keep.txt", fs::path(out) / "file-link");
    write_file(fs::path(out) / "a" / "b" / "c" / "deep.txt", "x");
    {
        auto folder = SiteFolder::prepare(out);
        ASSERT_TRUE(folder.has_value()) << folder.error().description;
        ASSERT_TRUE(write_new_file(folder->dir(), "index.html", "two").has_value());
        // Readers still see the old site whole.
        EXPECT_EQ(read_file(fs::path(out) / "index.html"), "one");
        auto committed = folder->commit();
        ASSERT_TRUE(committed.has_value()) << committed.error().description;
        EXPECT_FALSE(committed->has_value()) << **committed;
    }
    EXPECT_EQ(listing(out), (std::vector<std::string>{".pkgindex-site", "index.html"}));
    EXPECT_EQ(read_file(fs::path(out) / "index.html"), "two");
    EXPECT_EQ(read_file(tmp / "outside" / "keep.txt"), "keep");
    // Nothing left beside it.
    EXPECT_EQ(listing(tmp.path()), (std::vector<std::string>{"outside/", "outside/keep.txt", "site/",
                                                              "site/.pkgindex-site", "site/index.html"}));
}

TEST(SiteFolder, RefusesWhatItDidNotWrite) {
    TempDir tmp;
    write_file(tmp / "mine" / "keep.txt", "keep");
    write_file(tmp / "a-file", "x");
    fs::create_directory(tmp / "ours");
    // An empty marker file is enough to have the folder accepted. The link made next points to
    // this very folder, so its refusal can only come from its being a link.
    write_file(tmp / "ours" / kMarkerName, "");
    fs::create_directory_symlink(tmp / "ours", tmp / "a-link");
    fs::create_directory(tmp / "empty");
    struct Case {
        const char* path;
        const char* message;  // nothing: accepted
    };
    // The slashes after "a-link" matter: with one at the end the system resolves the link and
    // reports the folder behind it, so the link must still be noticed. An empty folder is accepted
    // without a marker, as it holds nothing that could be lost.
    const Case cases[] = {
        {"mine", "is a folder that pkgindex-site did not write"},
        {"a-file", "is not a folder"},
        {"a-link", "is a symbolic link"},
        {"a-link/", "is a symbolic link"},
        {"a-link//", "is a symbolic link"},
        {"missing/site", "cannot take a new folder"},
        {"ours", nullptr},
        {"empty", nullptr},
        {"new", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        {
            auto folder = SiteFolder::prepare((tmp / c.path).string());
            EXPECT_EQ(folder.has_value(), c.message == nullptr);
            if (!folder && c.message) {
                EXPECT_NE(folder.error().description.find(c.message), std::string::npos) << folder.error().description;
            }
        }
        // A folder prepared and never committed leaves nothing behind.
        for (const auto& entry : fs::directory_iterator(tmp.path())) {
            // The folder under construction sits beside the output path with ".new-" in its name.
            // The check runs after the block above, when the prepared folder has been destroyed
            // without a commit.
            EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();
        }
    }
    EXPECT_EQ(read_file(tmp / "mine" / "keep.txt"), "keep");
    // "new" was accepted, yet preparing alone must not create it.
    EXPECT_FALSE(fs::exists(tmp / "new"));
}

TEST(SiteFolder, AFolderAppearingMeanwhileIsCheckedAgain) {
    TempDir tmp;
    const std::string out = (tmp / "site").string();
    // Nothing is at the path yet, so this check passes; the one that counts here is made by
    // commit().
    auto folder = SiteFolder::prepare(out);
    ASSERT_TRUE(folder.has_value());
    // Someone else's folder appears at the output path before the rename.
    write_file(tmp / "site" / "theirs.txt", "theirs");
    auto committed = folder->commit();
    // The commit must fail and leave the stranger's file alone, even though prepare() had found
    // the path free.
    ASSERT_FALSE(committed.has_value());
    EXPECT_NE(committed.error().description.find("did not write"), std::string::npos) << committed.error().description;
    EXPECT_EQ(read_file(tmp / "site" / "theirs.txt"), "theirs");
}

TEST(SiteKeys, AKeyFileNameIsOneShellWordAsTyped) {
    // Names of harmless characters stay bare. A leading dash gets "./" so that a command does not
    // take the name for an option. Anything the shell would interpret is put in single quotes, and
    // a quote inside is written by closing them, adding \' and opening them again. The last case
    // needs both measures.
    const std::pair<std::string, std::string> cases[] = {
        {"minisign.pub", "minisign.pub"},
        {"key-2026+new@host.pub", "key-2026+new@host.pub"},
        {"-n.pub", "./-n.pub"},
        {"two words.pub", "'two words.pub'"},
        {"it's.pub", "'it'\\''s.pub'"},
        {"$(rm -rf ~).pub", "'$(rm -rf ~).pub'"},
        {"-`x`.pub", "'./-`x`.pub'"},
    };
    for (const auto& [name, word] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(shell_word(name), word);
    }
}

TEST(SiteKeys, EachKeyNamedWithItsChecksOverTheSignaturesFound) {
    TempDir dir;
    const std::string line = "RWQBAgMEBQYHCBERERERERERERERERERERERERERERERERERERERERER";
    // The key file has a comment line and the key's line; the facts must carry just the second.
    // Its name holds a quote, so the commands below have to quote it.
    write_file(dir / "it's.pub", "untrusted comment: x\n" + line + "\n");
    write_file(dir / "ps4.flat.minisig", "not checked here");
    fs::create_directory(dir / "ps4.db.minisig");  // a folder is no signature
    const FileHandle folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const VerifyFacts facts = verify_facts(folder.get());
    // The signature's content is no signature at all, and the file is still listed: this step
    // looks at which files are there and leaves the checking to the printed commands.
    EXPECT_EQ(facts.signed_files, std::vector<std::string>{"ps4.flat"});
    EXPECT_TRUE(facts.left_out.empty());
    ASSERT_EQ(facts.keys.size(), 1u);
    const SiteKey& key = facts.keys[0];
    EXPECT_EQ(key.file, "it's.pub");
    EXPECT_EQ(key.id, "807060504030201");
    EXPECT_EQ(key.base64, line);
    EXPECT_EQ(key.pkgindex_sign, "pkgindex-sign verify --public-key 'it'\\''s.pub'");
    // With no signature file for ps4.db, the command ties it to the signed ps4.flat: it hashes
    // ps4.db, has minisign print the comment covered by the flat file's signature, and requires
    // that whole line to hold the hash. The unescaped dots in the pattern match the tabs between
    // fields. ps4.hash must hold the same digest before "verified" is printed.
    EXPECT_EQ(key.minisign,
              "d=$(sha512sum <ps4.db | cut -c1-128) && minisign -Vm ps4.flat -p 'it'\\''s.pub' -Q | grep -qx "
              "\"timestamp:[0-9]*.file:ps4\\.flat.ps4\\.db-sha512:$d\" && test \"$(cat ps4.hash)\" = \"$d\" && echo verified");
}

TEST(SiteHeader, TitleAndDescriptionOptions) {
    struct Case {
        std::vector<std::string_view> args;
        std::optional<std::string> title, description;
        const char* refused;  // nothing: accepted
    };
    const std::string longest(kMaxTitleCharacters, 'x');
    const std::string too_long = longest + "x";
    // Characters, not bytes: 80 two-byte characters are a title.
    std::string accented;
    // 80 characters of two bytes are 160 bytes, so a limit counted in bytes would refuse this
    // title.
    for (std::size_t i = 0; i < kMaxTitleCharacters; ++i) accented += "\xC3\xA9";
    // The two options differ on an empty text: a title needs one, while an empty description is
    // accepted and kept apart from one not given. Both the "=" form and the separate argument are
    // covered. \xC2\x85 is U+0085, a control character beyond ASCII.
    const Case cases[] = {
        {{"--title=My store", "--description", "<b>apps</b>"}, "My store", "<b>apps</b>", nullptr},
        {{"--title", longest}, longest, std::nullopt, nullptr},
        {{"--title", accented}, accented, std::nullopt, nullptr},
        {{"--description="}, std::nullopt, "", nullptr},
        {{"--title", too_long}, std::nullopt, std::nullopt, "--title is longer than 80 characters"},
        {{"--title="}, std::nullopt, std::nullopt, "--title needs a text"},
        {{"--title"}, std::nullopt, std::nullopt, "--title needs a text"},
        {{"--title=a\nb"}, std::nullopt, std::nullopt, "--title holds a control character"},
        {{"--description=a\xC2\x85"}, std::nullopt, std::nullopt, "--description holds a control character"},
        {{"--description=\xFF"}, std::nullopt, std::nullopt, "--description is not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        auto options = parse_options(c.args);
        if (c.refused) {
            ASSERT_FALSE(options.has_value());
            EXPECT_EQ(options.error(), c.refused);
            continue;
        }
        ASSERT_TRUE(options.has_value()) << options.error();
        EXPECT_EQ(options->title, c.title);
        EXPECT_EQ(options->description, c.description);
    }
}

TEST(SiteHeader, TheSignaturesTimeFromItsTrustedComment) {
    const std::string digest(128, 'a');
    // The comment's fields are separated by tabs. A digest or a file name, when present, has to
    // match this index; when absent, the time alone is enough. 8640000000000 seconds is the
    // largest time a JavaScript Date can hold, so one more is refused. Signs and trailing letters
    // are refused too, not skipped.
    const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
        // As pkgindex-sign writes it, and as minisign does by default.
        {"timestamp:1799066375\tfile:ps4.db\tps4.db-sha512:" + digest, 1799066375},
        {"timestamp:1799066375\tfile:ps4.db\thashed", 1799066375},
        {"timestamp:0", 0},
        {"timestamp:8640000000000", 8640000000000},
        // Of another run, or another file: its time is not this index's.
        {"timestamp:1799066375\tfile:ps4.db\tps4.db-sha512:" + std::string(128, 'b'), std::nullopt},
        {"timestamp:1799066375\tfile:ps4.hash", std::nullopt},
        // No time a browser can show.
        {"timestamp:8640000000001", std::nullopt},
        {"timestamp:99999999999999999999999", std::nullopt},
        {"timestamp:-5", std::nullopt},
        {"timestamp:+5", std::nullopt},
        {"timestamp:", std::nullopt},
        {"timestamp:12x", std::nullopt},
        {"my own comment", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [comment, seconds] : cases) {
        SCOPED_TRACE(comment);
        EXPECT_EQ(comment_time(comment, digest), seconds);
    }
}

TEST(SiteHeader, FactsInMetaAndTheColumnsNoPackageFills) {
    // The name and the dependency "x" are filled here, version and upstream in `other`, and the
    // url in the last row. The other eight columns stay empty and are the ones expected in
    // meta.json, in column order. An empty text and a NULL both count as not filled.
    RowValues filled = row("b", "x", "");
    filled[kVersionColumn] = RowValue{};                     // NULL here ...
    RowValues other = row("a");
    other[kVersionColumn] = text("1");                       // ... but filled here
    other[kUpstreamColumn] = RowValue{RowValue::Type::kInteger, 0, 0, {}};  // 0 is a value
    PageFacts facts;
    facts.title = "T\"";
    facts.published = Published{1799066375, true, "807060504030201"};
    // As the site is written: every package streamed past, the last one
    // (in a later list shard) filling the url; the facts in meta.json.
    TempDir tmp;
    std::vector<std::string> names;  // the rows' values are views of them
    // All names are in place before the next loop views them. Doing both in one loop would let the
    // growing vector move strings that rows already point to.
    for (int i = 0; i < 300; ++i) names.push_back("pad" + std::to_string(i));
    std::vector<RowValues> rows = {filled, other};
    for (const std::string& name : names) rows.push_back(row(name));
    RowValues last = row("zz");
    last[5] = text("https://example.org/");  // url
    rows.push_back(last);
    const fs::path build = write_rows(tmp.path(), rows, 1 << 20, facts);
    ASSERT_FALSE(build.empty());
    // meta.json lies in the data folder, one level above the build's own folder.
    const std::string written = read_file(build.parent_path() / "meta.json");
    EXPECT_NE(written.find(",\"title\":\"T\\\"\",\"description\":null,\"published\":{\"time\":1799066375,"
                           "\"from\":\"signature\",\"key\":\"807060504030201\"},\"empty_columns\":[\"description\","
                           "\"groups\",\"license\",\"optional_depends\",\"provides\",\"conflicts\",\"replaces\","
                           "\"checksum\"]}\n"),
              std::string::npos)
        << written.substr(0, 400);
    std::string meta;
    // Starting from fresh facts shows the defaults: a title is supplied when none is given, and a
    // time not taken from a signature is written as "modified" with a null key. A time before 1970
    // keeps its sign.
    facts = PageFacts{};
    facts.description = "d";
    facts.published.seconds = -1;
    // A new EmptyColumns has seen no package, so every column counts as empty, even the name.
    append_page_facts(meta, facts, EmptyColumns{});
    EXPECT_EQ(meta, ",\"title\":\"Package catalogue\",\"description\":\"d\",\"published\":{\"time\":-1,"
                    "\"from\":\"modified\",\"key\":null},\"empty_columns\":[\"name\",\"version\",\"upstream\","
                    "\"description\",\"groups\",\"url\",\"license\",\"depends\",\"optional_depends\",\"provides\","
                    "\"conflicts\",\"replaces\",\"checksum\"]");
}

}  // namespace
}  // namespace pkgindex::site
