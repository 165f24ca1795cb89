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
#include "site/catalogue.h"
#include "site/options.h"
#include "site/page_facts.h"
#include "site/site_folder.h"
#include "site/site_keys.h"
#include "site/site_writer.h"

namespace pkgindex::site {
namespace {

namespace fs = std::filesystem;
using pkgindex::testing::read_file;
using pkgindex::testing::TempDir;
using pkgindex::testing::write_file;

RowValue text(std::string_view bytes) { return RowValue{RowValue::Type::kText, 0, 0, bytes}; }

// A row with every column an empty text but those given.
RowValues row(std::string_view name, std::string_view depends = "", std::string_view provides = "") {
    RowValues values;
    values.fill(text(""));
    values[kNameColumn] = text(name);
    values[kDependsColumn] = text(depends);
    values[kProvidesColumn] = text(provides);
    return values;
}

Catalogue catalogue_of(const std::vector<RowValues>& rows) {
    Catalogue catalogue;
    std::uint64_t number = 0;
    for (const RowValues& values : rows) {
        auto package = Catalogue::package_of(values, ++number);
        EXPECT_TRUE(package.has_value()) << (package ? "" : package.error().description);
        if (package) catalogue.packages.push_back(std::move(*package));
    }
    catalogue.finish();
    return catalogue;
}

std::uint32_t index_of(const Catalogue& catalogue, std::string_view name) {
    for (std::uint32_t i = 0; i < catalogue.packages.size(); ++i) {
        if (catalogue.packages[i].name() == name) return i;
    }
    ADD_FAILURE() << "no package " << name;
    return 0;
}

std::vector<std::string> names(const Catalogue& catalogue, const std::vector<std::uint32_t>& indexes) {
    std::vector<std::string> out;
    for (const std::uint32_t i : indexes) out.emplace_back(catalogue.packages[i].name());
    return out;
}

TEST(SiteValues, EveryTypeBecomesText) {
    struct Case {
        const char* what;
        RowValue value;
        std::optional<std::string> shown;
    };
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
        auto package = Catalogue::package_of(values, 1);
        ASSERT_TRUE(package.has_value());
        EXPECT_EQ(package->value(3), c.shown);
        EXPECT_EQ(package->name(), "p");
    }
}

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
        auto package = Catalogue::package_of(values, 7);
        ASSERT_FALSE(package.has_value());
        EXPECT_EQ(package.error().description, c.message);
    }
}

TEST(SiteDependencies, KeysAndLists) {
    EXPECT_EQ(dependency_key("retroarch-assets: menu icons"), "retroarch-assets");
    EXPECT_EQ(dependency_key(" sdl2 >= 2.0"), "sdl2");
    EXPECT_EQ(dependency_key("a=1"), "a");
    EXPECT_EQ(dependency_key("plain"), "plain");
    EXPECT_EQ(split_list(""), std::vector<std::string_view>{});
    EXPECT_EQ(split_list("a,,b"), (std::vector<std::string_view>{"a", "", "b"}));
    EXPECT_EQ(utf8_prefix("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
    EXPECT_EQ(utf8_prefix("ab", 5), "ab");
}

TEST(SiteDependencies, ResolvedByNameThenThroughProvides) {
    const Catalogue catalogue = catalogue_of({
        row("user", "lib>=1,virtual,shared,absent,odd<name,lib: again,,self-ref", ""),
        row("lib", "", "virtual"),
        row("odd<name"),
        row("zeta", "", "shared,shared"),
        row("alpha", "", "shared"),
        row("self-ref", "self-ref"),
        row("virtual"),
    });
    // Sorted by name, byte order.
    EXPECT_EQ(catalogue.packages.front().name(), "alpha");
    EXPECT_EQ(catalogue.packages.back().name(), "zeta");

    struct Case {
        std::string_view entry;
        std::vector<std::string> targets;
        bool through_provides;
    };
    const Case cases[] = {
        {"lib>=1", {"lib"}, false},
        // A package of that name wins over the one that provides it.
        {"virtual", {"virtual"}, false},
        // Providers in name order, each once.
        {"shared", {"alpha", "zeta"}, true},
        {"absent", {}, false},
        {"odd<name", {"odd<name"}, false},
        {"lib: again", {"lib"}, false},
        {"", {}, false},
        {"self-ref", {"self-ref"}, false},
    };
    const auto dependencies = catalogue.dependencies(index_of(catalogue, "user"), kDependsColumn);
    ASSERT_EQ(dependencies.size(), std::size(cases));
    for (std::size_t i = 0; i < dependencies.size(); ++i) {
        SCOPED_TRACE(cases[i].entry);
        EXPECT_EQ(dependencies[i].entry, cases[i].entry);
        EXPECT_EQ(names(catalogue, dependencies[i].targets), cases[i].targets);
        EXPECT_EQ(dependencies[i].through_provides, cases[i].through_provides);
        EXPECT_EQ(dependencies[i].more, 0U);
    }
    // Reverse dependencies: each dependent once, however many entries name it.
    EXPECT_EQ(names(catalogue, catalogue.dependents(index_of(catalogue, "lib"))), std::vector<std::string>{"user"});
    EXPECT_EQ(names(catalogue, catalogue.dependents(index_of(catalogue, "alpha"))), std::vector<std::string>{"user"});
    EXPECT_EQ(names(catalogue, catalogue.dependents(index_of(catalogue, "self-ref"))),
              (std::vector<std::string>{"self-ref", "user"}));
    EXPECT_TRUE(catalogue.dependents(index_of(catalogue, "user")).empty());
}

TEST(SiteDependencies, ProvidersBeyondTheLimitAreCounted) {
    std::vector<std::string> provider_names;
    for (std::size_t i = 0; i < kMaxTargets + 5; ++i) provider_names.push_back("p" + std::to_string(100 + i));
    std::vector<RowValues> rows = {row("user", "common")};
    for (const std::string& name : provider_names) rows.push_back(row(name, "", "common"));
    const Catalogue catalogue = catalogue_of(rows);
    const auto dependencies = catalogue.dependencies(index_of(catalogue, "user"), kDependsColumn);
    ASSERT_EQ(dependencies.size(), 1U);
    EXPECT_EQ(names(catalogue, dependencies[0].targets),
              std::vector<std::string>(provider_names.begin(), provider_names.begin() + kMaxTargets));
    EXPECT_EQ(dependencies[0].more, 5U);
    EXPECT_TRUE(dependencies[0].through_provides);
}

TEST(SiteRecord, EveryValueEscapedAndTheResolutionWritten) {
    RowValues values = row("a\"b", "c\x01,none", "");
    values[kVersionColumn] = RowValue{};
    values[2] = RowValue{RowValue::Type::kInteger, 7, 0, {}};
    values[3] = text("</script>\\\n\xFF");
    const Catalogue catalogue = catalogue_of({values, row("c\x01")});
    std::string out;
    append_record(out, catalogue, index_of(catalogue, "a\"b"));
    EXPECT_EQ(out,
              "{\"v\":[\"a\\\"b\",null,\"7\",\"</script>\\\\\\u000a\xEF\xBF\xBD\",\"\",\"\",\"\","
              "\"c\\u0001,none\",\"\",\"\",\"\",\"\",\"\"],"
              "\"d\":[[\"c\\u0001\",[\"c\\u0001\"],0,0],[\"none\",[],0,0]],\"o\":[],\"r\":[]}");
    out.clear();
    append_record(out, catalogue, index_of(catalogue, "c\x01"));
    EXPECT_TRUE(out.ends_with(",\"r\":[\"a\\\"b\"]}")) << out;
}

// What a folder holds, as "name" and "dir/" entries, sorted.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        out.push_back(fs::relative(entry.path(), folder).string() + (entry.is_directory() ? "/" : ""));
    }
    std::ranges::sort(out);
    return out;
}

TEST(SiteFolder, CreatedThenReplacedWholeWithoutFollowingLinks) {
    TempDir tmp;
    const std::string out = (tmp / "site").string();
    {
        auto folder = SiteFolder::prepare(out);
        ASSERT_TRUE(folder.has_value()) << folder.error().description;
        ASSERT_TRUE(write_new_file(folder->dir(), "index.html", "one").has_value());
        // Nothing at the output path until the commit.
        EXPECT_FALSE(fs::exists(out));
        auto committed = folder->commit();
        ASSERT_TRUE(committed.has_value()) << committed.error().description;
        EXPECT_FALSE(committed->has_value());
    }
    EXPECT_EQ(listing(out), (std::vector<std::string>{".pkgindex-site", "index.html"}));
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::others_read, fs::perms::others_read);

    // The old site holds a link to a folder outside and a deep folder: the
    // link goes, what it names stays.
    write_file(tmp / "outside" / "keep.txt", "keep");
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
    write_file(tmp / "ours" / kMarkerName, "");
    fs::create_directory_symlink(tmp / "ours", tmp / "a-link");
    fs::create_directory(tmp / "empty");
    struct Case {
        const char* path;
        const char* message;  // nothing: accepted
    };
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
            EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();
        }
    }
    EXPECT_EQ(read_file(tmp / "mine" / "keep.txt"), "keep");
    EXPECT_FALSE(fs::exists(tmp / "new"));
}

TEST(SiteFolder, AFolderAppearingMeanwhileIsCheckedAgain) {
    TempDir tmp;
    const std::string out = (tmp / "site").string();
    auto folder = SiteFolder::prepare(out);
    ASSERT_TRUE(folder.has_value());
    // Someone else's folder appears at the output path before the rename.
    write_file(tmp / "site" / "theirs.txt", "theirs");
    auto committed = folder->commit();
    ASSERT_FALSE(committed.has_value());
    EXPECT_NE(committed.error().description.find("did not write"), std::string::npos) << committed.error().description;
    EXPECT_EQ(read_file(tmp / "site" / "theirs.txt"), "theirs");
}

TEST(SiteKeys, AKeyFileNameIsOneShellWordAsTyped) {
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
    write_file(dir / "it's.pub", "untrusted comment: x\n" + line + "\n");
    write_file(dir / "ps4.flat.minisig", "not checked here");
    fs::create_directory(dir / "ps4.db.minisig");  // a folder is no signature
    const FileHandle folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const VerifyFacts facts = verify_facts(folder.get());
    EXPECT_EQ(facts.signed_files, std::vector<std::string>{"ps4.flat"});
    EXPECT_TRUE(facts.left_out.empty());
    ASSERT_EQ(facts.keys.size(), 1u);
    const SiteKey& key = facts.keys[0];
    EXPECT_EQ(key.file, "it's.pub");
    EXPECT_EQ(key.id, "807060504030201");
    EXPECT_EQ(key.base64, line);
    EXPECT_EQ(key.pkgindex_sign, "pkgindex-sign verify --public-key 'it'\\''s.pub'");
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
    for (std::size_t i = 0; i < kMaxTitleCharacters; ++i) accented += "\xC3\xA9";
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
    RowValues filled = row("b", "x", "");
    filled[kVersionColumn] = RowValue{};                     // NULL here ...
    RowValues other = row("a");
    other[kVersionColumn] = text("1");                       // ... but filled here
    other[kUpstreamColumn] = RowValue{RowValue::Type::kInteger, 0, 0, {}};  // 0 is a value
    const Catalogue catalogue = catalogue_of({filled, other});
    EmptyColumns empty;
    for (const Package& package : catalogue.packages) empty.add(package);
    PageFacts facts;
    facts.title = "T\"";
    facts.published = Published{1799066375, true, "807060504030201"};
    std::string meta;
    append_page_facts(meta, facts, empty);
    EXPECT_EQ(meta,
              ",\"title\":\"T\\\"\",\"description\":null,\"published\":{\"time\":1799066375,\"from\":\"signature\","
              "\"key\":\"807060504030201\"},\"empty_columns\":[\"description\",\"groups\",\"url\",\"license\","
              "\"optional_depends\",\"provides\",\"conflicts\",\"replaces\",\"checksum\"]");
    meta.clear();
    facts = PageFacts{};
    facts.description = "d";
    facts.published.seconds = -1;
    append_page_facts(meta, facts, EmptyColumns{});
    EXPECT_EQ(meta, ",\"title\":\"Package catalogue\",\"description\":\"d\",\"published\":{\"time\":-1,"
                    "\"from\":\"modified\",\"key\":null},\"empty_columns\":[\"name\",\"version\",\"upstream\","
                    "\"description\",\"groups\",\"url\",\"license\",\"depends\",\"optional_depends\",\"provides\","
                    "\"conflicts\",\"replaces\",\"checksum\"]");
}

}  // namespace
}  // namespace pkgindex::site
