// The name list and the digest file, written into scratch folders.
#include <gtest/gtest.h>

#include <string>

#include "common/test_support.h"
#include "common/text_display.h"
#include "outputs/digest_file.h"
#include "outputs/flat_list.h"

namespace pkgindex {
namespace {

using testing::read_file;
using testing::sha512_hex_of_file;
using testing::TempDir;
using testing::write_file;

// Writes the name list and the digest file into a scratch folder and compares them byte for byte
// with content worked out separately. Names are gathered in memory by append and reach the disk
// only with write, so the growth test can check both stages. The digest tests read a database
// file, compare its hash with an independent one, and check that the file handles passed back are
// open. Failures are provoked with absent files and with directories standing where a file
// belongs.
TEST(FlatNameList, WritesNamesAsTheyStandAndTruncatesOldContent) {
    TempDir dir;
    const auto path = dir / "ps4.flat";
    // Longer than what is written next, so a write that did not truncate would leave a tail of the
    // old bytes.
    write_file(path, std::string(1000, 'o'));
    FlatNameList names;
    for (std::string_view name : {"alpha", "", "two\nlines", "alpha", "caf\xC3\xA9"}) names.append(name);
    ASSERT_TRUE(names.write(path.c_str()));
    EXPECT_EQ(read_file(path), "alpha\n\ntwo\nlines\nalpha\ncaf\xC3\xA9\n");
}

// The list grows in steps, moves its buffer to the unnamed file whenever
// it fills, and falls back to memory where no such file can be made; every
// byte must survive each step, whatever the names' lengths against the
// buffer's and the growth's boundaries, and the file write after it.
TEST(FlatNameList, KeepsEveryNameAcrossItsGrowth) {
    TempDir dir;
    const auto path = dir / "ps4.flat";
    constexpr std::size_t kBuffer = FlatNameList::kBufferSize;
    struct Case {
        std::size_t names;
        std::size_t length;  // of each name, before the line feed
    };
    for (const Case c : {Case{4095, 0}, Case{2048, 1}, Case{1, 4095}, Case{1, 4096}, Case{3, 5000},
                         Case{70000, 14}, Case{9, 300000}, Case{2, kBuffer / 2 - 1}, Case{3, kBuffer / 2 - 1},
                         Case{3, kBuffer - 1}, Case{3, kBuffer}, Case{2, kBuffer + 1}, Case{5, 3 * kBuffer},
                         Case{3 * kBuffer + 7, 0}}) {
        // The folder of ps4.flat, and one where no file can be made: the
        // same bytes from the unnamed file as from memory.
        for (const auto& spill_directory : {dir.path(), dir / "no-such-folder"}) {
            FlatNameList names(spill_directory);
            std::string expected;
            for (std::size_t i = 0; i < c.names; ++i) {
                std::string name(c.length, static_cast<char>('a' + i % 26));
                if (!name.empty()) name.back() = static_cast<char>('A' + i % 17);
                names.append(name);
                expected += name;
                expected += '\n';
            }
            SCOPED_TRACE(std::to_string(c.names) + " names of " + std::to_string(c.length) + ", spilled to " +
                         spill_directory.string());
            EXPECT_EQ(names.held_in_memory(), spill_directory != dir.path() && expected.size() > kBuffer);
            ASSERT_TRUE(names.write(path.c_str()));
            EXPECT_EQ(read_file(path), expected);
            // Nothing but the list itself is left in the folder.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                    std::filesystem::directory_iterator()),
                      1);
        }
    }
}

TEST(FlatNameList, EmptyListGivesAnEmptyFile) {
    TempDir dir;
    const auto path = dir / "ps4.flat";
    write_file(path, "old\n");
    // Nothing was ever appended, yet the old content must still go.
    ASSERT_TRUE(FlatNameList().write(path.c_str()));
    EXPECT_EQ(read_file(path), "");
}

TEST(FlatNameList, DirectoryInTheWayIsACreateFailure) {
    TempDir dir;
    std::filesystem::create_directory(dir / "ps4.flat");
    FlatNameList names;
    names.append("alpha");
    auto written = names.write((dir / "ps4.flat").c_str());
    ASSERT_FALSE(written);
    EXPECT_EQ(diagnostic(written.error()),
              "Failed to create flat db: os error 21 (IsADirectory): Is a directory");
}

TEST(DigestFile, DigestMatchesAnIndependentSha512AtEveryBufferBoundary) {
    TempDir dir;
    const auto path = dir / "ps4.db";
    for (std::size_t size : {0u, 1u, 1023u, 1024u, 1025u, 2048u, 12288u, 16383u, 16384u, 16385u, 70000u}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + size) & 0xFF);
        write_file(path, bytes);
        auto digest = digest_database(path.c_str());
        ASSERT_TRUE(digest) << size;
        EXPECT_EQ(digest->hex, sha512_hex_of_file(path)) << size;
        EXPECT_TRUE(digest->source.is_open());
    }
}

TEST(DigestFile, KnownDigestOfTheEmptyFile) {
    TempDir dir;
    write_file(dir / "ps4.db", "");
    auto digest = digest_database((dir / "ps4.db").c_str());
    ASSERT_TRUE(digest);
    // A fixed value, so this check does not depend on the helper used above.
    EXPECT_EQ(digest->hex,
              "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
              "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
}

TEST(DigestFile, SourceFailures) {
    TempDir dir;
    auto missing = digest_database((dir / "ps4.db").c_str());
    ASSERT_FALSE(missing);
    EXPECT_EQ(diagnostic(missing.error()),
              "Failed to open ps4.db! Aborting...: os error 2 (NotFound): No such file or directory");

    // A directory opens for reading, but reading it fails.
    std::filesystem::create_directory(dir / "ps4.db");
    auto unreadable = digest_database((dir / "ps4.db").c_str());
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(diagnostic(unreadable.error()),
              "Failed to read ps4.db! Aborting...: os error 21 (IsADirectory): Is a directory");
}

TEST(DigestFile, HashFileHoldsExactlyTheTextAndReplacesALongerOne) {
    TempDir dir;
    const auto path = dir / "ps4.hash";
    // 301 old bytes against 128 new ones: leftovers would show, and so would an added line feed.
    write_file(path, std::string(300, 'z') + "\n");
    const std::string hex(128, 'a');
    auto file = write_digest_file(hex, path.c_str());
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->is_open());
    // Lets go of the file before it is read back by path.
    file->reset();
    EXPECT_EQ(read_file(path), hex);
}

TEST(DigestFile, DirectoryInPlaceOfTheHashFile) {
    TempDir dir;
    std::filesystem::create_directory(dir / "ps4.hash");
    auto file = write_digest_file(std::string(128, 'a'), (dir / "ps4.hash").c_str());
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "Failed to create ps4.hash! Aborting...");
}

TEST(DigestFile, HexIsLowercaseHighNibbleFirst) {
    // 0x0F shows that a leading zero is kept, 0xF0 that the high half comes first; five bytes give
    // ten digits.
    const unsigned char bytes[] = {0x00, 0x0F, 0xF0, 0xAB, 0xFF};
    EXPECT_EQ(to_hex(bytes), "000ff0abff");
}

}  // namespace
}  // namespace pkgindex
