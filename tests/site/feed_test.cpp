// The feed's pieces below the program: XML text that no byte can break,
// the state of past entries read back exactly as written and bounded, and
// the ids that stay the same for the same publication.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "site/feed_writer.h"

namespace pkgindex::site {
namespace {

TEST(FeedXml, EveryTextBecomesCharacterData) {
    struct Case {
        std::string text;
        std::string xml;
    };
    const std::vector<Case> cases = {
        {"plain é 中", "plain é 中"},
        {"<a href=\"x\">&'</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;"},
        {"]]>", "]]&gt;"},
        {"tab\tline\ncr\r", "tab\tline\ncr\r"},
        {std::string("nul\0bell\x07" "esc\x1b", 13), "nul\uFFFDbell\uFFFDesc\uFFFD"},
        {"bad\xff\xfe", "bad\uFFFD\uFFFD"},
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate's encoding is no UTF-8
        {"\xef\xbf\xbe\xef\xbf\xbf", "\uFFFD\uFFFD"},  // U+FFFE, U+FFFF
        {"\x7f\xc2\x85", "\x7f\xc2\x85"},              // allowed in XML 1.0, shown escaped before
    };
    for (const Case& c : cases) {
        std::string out;
        append_xml_text(out, c.text);
        EXPECT_EQ(out, c.xml) << c.text;
    }
}

FeedEntry entry(std::string id, std::uint64_t added) {
    FeedEntry e{std::move(id), "2027-01-04T12:00:00Z", false, {}};
    e.changes.added_count = added;
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(added, kListed); ++i) {
        e.changes.added.push_back({"pkg-" + std::to_string(i) + " é \\x01", "pkg-" + std::to_string(i), "1.0", {}});
    }
    e.changes.updated_count = 1;
    e.changes.updated.push_back({"kodi", "kodi", "21.2", ""});
    e.changes.removed_count = 3;
    return e;
}

TEST(FeedState, ReadBackAsWrittenAndBounded) {
    FeedState state;
    state.id = "urn:uuid:00000000-0000-5000-8000-000000000000";
    for (int i = 0; i < 30; ++i) add_feed_entry(state, entry("urn:uuid:entry-" + std::to_string(i), 1000));
    ASSERT_EQ(state.entries.size(), kKeptEntries);
    EXPECT_EQ(state.entries.front().id, "urn:uuid:entry-29");
    // The same publication again takes its entry's place.
    add_feed_entry(state, entry("urn:uuid:entry-20", 1));
    ASSERT_EQ(state.entries.size(), kKeptEntries);
    EXPECT_EQ(state.entries.front().id, "urn:uuid:entry-20");
    EXPECT_EQ(std::count_if(state.entries.begin(), state.entries.end(),
                            [](const FeedEntry& e) { return e.id == "urn:uuid:entry-20"; }),
              1);

    const std::string text = feed_state_text(state);
    auto read = parse_feed_state(text);
    ASSERT_TRUE(read.has_value()) << read.error().description;
    EXPECT_EQ(feed_state_text(*read), text);
    EXPECT_EQ(read->entries[1].changes.added.size(), kListed);
    EXPECT_EQ(read->entries[1].changes.added_count, 1000U);
    EXPECT_EQ(read->entries[0].changes.updated[0].old_version, "");
    EXPECT_LT(text.size(), kMaxStateBytes);

    // One line off and the whole state is refused.
    const std::vector<std::string> bad_states = {text + "entry\turn:x\t2027-01-04T12:00:00Z\tnext\t1\t0\t0\n",
                                   text + "added\tx\tx\n", text + "\n", text.substr(0, text.size() - 1),
                                   "pkgindex-site feed 1\n", "pkgindex-site feed 1\nid\ta b\n"};
    for (const std::string& bad : bad_states) {
        EXPECT_FALSE(parse_feed_state(bad).has_value()) << bad.substr(bad.size() > 80 ? bad.size() - 80 : 0);
    }
}

TEST(FeedIds, NameBasedAndStable) {
    const std::string id = name_uuid("publication abc");
    EXPECT_EQ(id, name_uuid("publication abc"));
    EXPECT_NE(id, name_uuid("publication abd"));
    ASSERT_EQ(id.size(), 9U + 36U);
    EXPECT_EQ(id.substr(0, 9), "urn:uuid:");
    EXPECT_EQ(id[9 + 14], '5');  // version 5
    EXPECT_NE(std::string("89ab").find(id[9 + 19]), std::string::npos);  // the variant
    EXPECT_EQ(atom_time(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(atom_time(1799066506), "2027-01-04T12:41:46Z");
    EXPECT_EQ(atom_time(-5), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace pkgindex::site
