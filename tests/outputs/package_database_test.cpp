// PackageDatabase against real SQLite files in scratch folders.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "common/test_support.h"
#include "outputs/package_database.h"
#include "outputs/sqlite_memory.h"

namespace pkgindex {
namespace {

using testing::query;
using testing::TempDir;
using testing::write_file;

// SQLite set up as the tool sets it up, before any test here starts it.
class SqliteSetUp : public ::testing::Environment {
public:
    // Google Test runs this after main has started but before the first test, so no earlier SQLite
    // call can have started the library. A refused set-up is a fatal failure here rather than a
    // puzzle in later tests.
    void SetUp() override { ASSERT_TRUE(configure_sqlite()); }
};
// The variable exists only so that the registration runs during static initialisation. Google Test
// takes ownership of the environment and deletes it, so nothing here may.
const ::testing::Environment* const kSqliteSetUp = ::testing::AddGlobalTestEnvironment(new SqliteSetUp);

// The lists that stay unset (optional_depends, provides, conflicts, replaces) are the ones tests
// fill in when they need them. _make_depends and _maintainers have no column in the table, so no
// row read back shows them.
PackageInfo sample_package(std::string name) {
    PackageInfo p;
    p.name = std::move(name);
    p.version = "1.2.3";
    p.upstream = 4;
    p.description = "A package";
    p.groups = {"games"};
    p.url = "https://example.org";
    p.license = {"MIT", "GPL-2.0"};
    p.depends = {"libc"};
    p._make_depends = {"make"};
    p._maintainers = {"someone"};
    return p;
}

// Whether another connection can take the write lock on the file at once.
bool write_lock_is_free(const std::string& path) {
    // sqlite3_open_v2 can hand out a connection even when it fails, so the close below runs on
    // both paths. Closing a null handle does nothing.
    sqlite3* other = nullptr;
    // BEGIN IMMEDIATE asks for the write lock at once. A plain BEGIN would put that off until the
    // first write and succeed even while another connection holds the lock.
    const bool taken = sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    // The lock is given back before the answer is returned, so the probe leaves the file as it
    // found it.
    if (taken) sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    return taken;
}

class PackageDatabaseTest : public ::testing::Test {
protected:
    std::string path() const { return (dir / "ps4.db").string(); }
    // Also used on a file that already has the table: create_table then succeeds and the rows
    // stay. The checks are EXPECT because ASSERT returns without a value and cannot stand in a
    // function that returns one.
    PackageDatabase open_with_table() {
        PackageDatabase db;
        EXPECT_TRUE(db.open(path().c_str()));
        EXPECT_TRUE(db.create_table());
        return db;
    }
    // Google Test builds a new fixture object for each test, so each gets its own folder and no
    // ps4.db is carried over.
    TempDir dir;
};

// SQLite keeps the body of a CREATE TABLE statement as it was written, so line feeds and
// indentation count here. Reformatting the statement in the program changes the schema text and
// fails this test.
TEST(PackageDatabaseSchema, TableStatementIsExactAndRecordedInTheSchema) {
    TempDir dir;
    PackageDatabase db;
    ASSERT_TRUE(db.open((dir / "ps4.db").c_str()));
    ASSERT_TRUE(db.create_table());
    // The connection is closed before query looks at the file by its path, so what is compared is
    // what reached the disk.
    db.close();
    const auto rows = query(dir / "ps4.db", "SELECT sql FROM sqlite_master WHERE name = 'packages'");
    ASSERT_EQ(rows.size(), 1u);
    const std::string expected =
        "CREATE TABLE packages\n"
        "            (\n"
        "                name             text       not null\n"
        "                                            primary key\n"
        "                                            unique,\n"
        "                version          text       not null,\n"
        "                upstream         integer    not null,\n"
        "                description      text       not null,\n"
        "                groups           text,\n"
        "                url              text,\n"
        "                license          text,\n"
        "                depends          text,\n"
        "                optional_depends text,\n"
        "                provides         text,\n"
        "                conflicts        text,\n"
        "                replaces         text,\n"
        "                checksum         text\n"
        "            )";
    EXPECT_EQ(rows[0][0], expected);
}

TEST(SqliteSettings, HoldOnceSqliteHasStartedAndCannotBeChangedThen) {
    // SQLite's blocks come from the pool, which hands out its own rounded
    // sizes, and no memory statistics are kept.
    void* block = sqlite3_malloc(100);
    ASSERT_NE(block, nullptr);
    // sqlite3_msize asks the configured allocator for the block's size. For a request of 100 the
    // pool answers 112, which tells it apart from an allocator that reports the size asked for.
    EXPECT_EQ(sqlite3_msize(block), SmallBlockPool::round_up(100));
    sqlite3_free(block);
    TempDir dir;
    PackageDatabase db;
    ASSERT_TRUE(db.open((dir / "ps4.db").c_str()));
    ASSERT_TRUE(db.create_table());
    // The open database holds memory at this point, so zero means that the counting is off, not
    // that nothing is in use.
    EXPECT_EQ(sqlite3_memory_used(), 0);

    // A second set-up, now that SQLite runs, is refused and changes nothing.
    EXPECT_FALSE(configure_sqlite());
    // The same probe as before the refused call: 112 again means the pool is still the allocator.
    block = sqlite3_malloc(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(sqlite3_msize(block), SmallBlockPool::round_up(100));
    sqlite3_free(block);
    // The connection opened before the refused call must go on working, so it carries a whole
    // transaction through.
    ASSERT_TRUE(db.begin_transaction());
    ASSERT_TRUE(db.store_package(sample_package("alpha")));
    ASSERT_TRUE(db.commit());
}

// Joining is one-way: {"a", "b", "c"} and {"a,b", "c"} both give "a,b,c". Empty items still count,
// so two of them leave a single comma.
TEST(VecToString, JoinsWithCommasAndEscapesNothing) {
    struct Case {
        TextList items;
        std::string_view joined;
    };
    const Case cases[] = {
        {{}, ""},
        {{"a"}, "a"},
        {{"a", "b", "c"}, "a,b,c"},
        {{"a,b", "c"}, "a,b,c"},
        {{"", ""}, ","},
        {{"x", "", "x"}, "x,,x"},
        {{"caf\xC3\xA9", "a b"}, "caf\xC3\xA9,a b"},
        // Just past the short-string buffer, short of twice it: a joiner
        // that trusted the size libstdc++ hands it would add bytes here.
        {{"sixteen-byte-abc", "d"}, "sixteen-byte-abc,d"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string_view(vec_to_string(c.items)), c.joined);
}

TEST(VecToString, TheJoinedTextTakesTheListsMemory) {
    // The arena has to be declared before the list and the joined text, because both hold memory
    // from it and must be destroyed first.
    std::pmr::monotonic_buffer_resource arena;
    const TextList items({"a-long-item-past-the-short-string-buffer", "b"}, &arena);
    const Text joined = vec_to_string(items);
    EXPECT_EQ(joined, "a-long-item-past-the-short-string-buffer,b");
    // Copying a pmr string falls back to the default resource, so this holds only while the result
    // is built on the list's allocator and then moved or returned in place.
    EXPECT_EQ(joined.get_allocator().resource(), &arena);
}

// The empty values are the point: an empty list or url must be stored as text of length zero.
// typeof in the query tells that from NULL, which the value alone might not.
TEST_F(PackageDatabaseTest, StoresEveryColumnWithItsTypeAndNeverNull) {
    auto db = open_with_table();
    ASSERT_TRUE(db.begin_transaction());
    PackageInfo p = sample_package("alpha");
    // The lowest signed 32-bit value, to show that the sign and the full range survive the
    // binding.
    p.upstream = -2147483648;
    p.groups = {};
    p.url = "";
    p.optional_depends = {"a,b", "c"};
    p.provides = {"", ""};
    p.conflicts = {"x"};
    p.replaces = {};
    // The explicit length of 6 is needed because a plain literal would end at the NUL. The query
    // reads the name through hex so that the zero byte shows as 00 in 616C00706861.
    p.name = std::string("al\0pha", 6);  // NUL inside a text is kept
    ASSERT_TRUE(db.store_package(p));
    ASSERT_TRUE(db.commit());
    db.close();

    const auto rows = query(dir / "ps4.db",
                            "SELECT hex(name), version, upstream, typeof(upstream), description,"
                            " groups, typeof(groups), url, typeof(url), license, depends,"
                            " optional_depends, provides, conflicts, replaces, typeof(replaces),"
                            " checksum, typeof(checksum) FROM packages");
    ASSERT_EQ(rows.size(), 1u);
    // The order follows the SELECT list. The last pair is the checksum column, which gets an empty
    // text although the sample package sets nothing for it.
    const std::vector<std::string> expected = {
        "616C00706861", "1.2.3", "-2147483648", "integer", "A package",
        "",             "text",  "",            "text",    "MIT,GPL-2.0", "libc",
        "a,b,c",        ",",     "x",           "",        "text",
        "",             "text"};
    EXPECT_EQ(rows[0], expected);
}

// Names are compared byte by byte, so "Alpha" and "alpha" are two rows, and only the second
// "alpha" replaces an earlier one. The same ordering puts the capital first in the result.
TEST_F(PackageDatabaseTest, ReplacesByExactNameAndKeepsOtherRows) {
    auto db = open_with_table();
    ASSERT_TRUE(db.begin_transaction());
    ASSERT_TRUE(db.store_package(sample_package("alpha")));
    ASSERT_TRUE(db.store_package(sample_package("Alpha")));
    PackageInfo later = sample_package("alpha");
    later.version = "2.0";
    ASSERT_TRUE(db.store_package(later));
    ASSERT_TRUE(db.commit());
    db.close();
    const auto rows = query(dir / "ps4.db", "SELECT name, version FROM packages ORDER BY name");
    const std::vector<std::vector<std::string>> expected = {{"Alpha", "1.2.3"}, {"alpha", "2.0"}};
    EXPECT_EQ(rows, expected);
}

// The insert is compiled once and kept: a row that fails must leave it
// usable for the next, and a connection closed and opened again must
// compile it anew rather than step the old connection's statement.
TEST_F(PackageDatabaseTest, KeptInsertOutlivesAFailedRowAndIsCompiledAgainAfterAReopen) {
    auto db = open_with_table();
    // RAISE(ABORT) undoes the failing statement but leaves the transaction open, so the row stored
    // before it is still there to commit.
    ASSERT_TRUE(db.run_batch("CREATE TRIGGER refuse BEFORE INSERT ON packages WHEN NEW.name = 'refused' "
                             "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;"));
    ASSERT_TRUE(db.begin_transaction());
    ASSERT_TRUE(db.store_package(sample_package("alpha")));
    auto refused = db.store_package(sample_package("refused"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Failed to insert package into database! Aborting...");
    // The trigger's own text has to reach the caller, not just the fixed message above.
    EXPECT_NE(refused.error().error.description.find("refused by trigger"), std::string::npos)
        << refused.error().error.description;
    // Values unlike the sample's, so that anything left bound from the refused row would show in
    // beta's version or depends.
    PackageInfo beta = sample_package("beta");
    beta.version = "2.0";
    beta.depends = {"x", "y"};
    ASSERT_TRUE(db.store_package(beta));
    ASSERT_TRUE(db.commit());
    db.close();

    // A row of the new connection's transaction, rolled back with it: an
    // insert stepped on the old connection would have been committed there.
    ASSERT_TRUE(db.open(path().c_str()));
    // The rollback comes between two inserts of the same connection, so delta also shows that the
    // kept statement still works after an abandoned transaction.
    ASSERT_TRUE(db.begin_transaction());
    ASSERT_TRUE(db.store_package(sample_package("gamma")));
    db.abandon_transaction();
    ASSERT_TRUE(db.begin_transaction());
    ASSERT_TRUE(db.store_package(sample_package("delta")));
    ASSERT_TRUE(db.commit());
    db.close();

    const auto rows = query(dir / "ps4.db", "SELECT name, version, depends FROM packages ORDER BY name");
    // Neither "refused" nor "gamma" may appear, and each remaining row carries its own values.
    const std::vector<std::vector<std::string>> expected = {
        {"alpha", "1.2.3", "libc"}, {"beta", "2.0", "x,y"}, {"delta", "1.2.3", "libc"}};
    EXPECT_EQ(rows, expected);
}

TEST_F(PackageDatabaseTest, AbandonedTransactionLeavesExactlyTheEarlierRows) {
    {
        auto db = open_with_table();
        ASSERT_TRUE(db.begin_transaction());
        ASSERT_TRUE(db.store_package(sample_package("kept")));
        ASSERT_TRUE(db.commit());
    }
    // Opens the file that already holds a committed row, so create_table must leave it alone. The
    // transaction then both changes that row and adds one, and both have to vanish.
    auto db = open_with_table();
    ASSERT_TRUE(db.begin_transaction());
    PackageInfo changed = sample_package("kept");
    changed.version = "9";
    ASSERT_TRUE(db.store_package(changed));
    ASSERT_TRUE(db.store_package(sample_package("new")));
    db.abandon_transaction();
    // Rolled back, not merely left to the close: the write lock is free
    // while the connection is still open.
    EXPECT_TRUE(write_lock_is_free(path()));
    db.close();
    const auto rows = query(dir / "ps4.db", "SELECT name, version FROM packages");
    const std::vector<std::vector<std::string>> expected = {{"kept", "1.2.3"}};
    EXPECT_EQ(rows, expected);
}

// SQLite does not read the file's header when opening it, so open succeeds on 4096 letters and the
// first statement is what reports the error.
TEST_F(PackageDatabaseTest, FileThatIsNotADatabaseFailsAtTheTable) {
    write_file(dir / "ps4.db", std::string(4096, 'x'));
    PackageDatabase db;
    ASSERT_TRUE(db.open(path().c_str()));
    auto created = db.create_table();
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message, "Failed to insert table into database! Aborting...");
    EXPECT_EQ(created.error().error.description,
              "SqliteFailure(class: NotADatabase, code: 26, message: \"file is not a database\")");
}

TEST_F(PackageDatabaseTest, DirectoryInPlaceOfTheFileCannotBeOpened) {
    std::filesystem::create_directory(dir / "ps4.db");
    PackageDatabase db;
    auto opened = db.open(path().c_str());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "Failed to create database! Aborting...");
    EXPECT_NE(opened.error().error.description.find("class: CannotOpen"), std::string::npos)
        << opened.error().error.description;
    // The message ends with the path that was tried, so a user can see which file it was.
    EXPECT_NE(opened.error().error.description.find(": " + path() + "\")"), std::string::npos)
        << opened.error().error.description;
    // The run's way out after a failed open: nothing to roll back or close.
    db.abandon_transaction();
    db.close();
}

// create_table accepts a table of that name whatever its columns are. The mismatch comes to light
// only when the insert names a column the table lacks.
TEST_F(PackageDatabaseTest, TableOfAnotherLayoutStaysAndTheInsertFails) {
    {
        PackageDatabase db;
        ASSERT_TRUE(db.open(path().c_str()));
        ASSERT_TRUE(db.run_batch("CREATE TABLE packages (name text primary key, version text);"
                                 "INSERT INTO packages VALUES ('old', '1');"));
    }
    auto db = open_with_table();
    ASSERT_TRUE(db.begin_transaction());
    auto stored = db.store_package(sample_package("alpha"));
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message, "Failed to insert package into database! Aborting...");
    EXPECT_NE(stored.error().error.description.find("table packages has no column named upstream"),
              std::string::npos)
        << stored.error().error.description;
    db.abandon_transaction();
    db.close();
    // The old two-column row must come through the failed insert and the rollback unchanged.
    const auto rows = query(dir / "ps4.db", "SELECT * FROM packages");
    const std::vector<std::vector<std::string>> expected = {{"old", "1"}};
    EXPECT_EQ(rows, expected);
}

TEST_F(PackageDatabaseTest, StatementRunnerChecksParametersAndResults) {
    auto db = open_with_table();
    // The cases below hold spans over this array, so it has to outlive them.
    const SqlValue two[] = {std::string_view("a"), std::int64_t{1}};
    struct Case {
        std::string_view sql;
        std::span<const SqlValue> values;
        std::string description;
    };
    // In InvalidParameterCount the first number is how many values were given and the second how
    // many the statement takes: two values for "SELECT ?1" give (2, 1).
    const Case cases[] = {
        {"SELECT ?1", {}, "InvalidParameterCount(0, 1)"},
        {"SELECT ?1", two, "InvalidParameterCount(2, 1)"},
        {"SELECT ?1, ?2, ?3", two, "InvalidParameterCount(2, 3)"},
        {"SELECT 1", {}, "ExecuteReturnedResults"},
        {"SELEC 1", {}, "SqliteFailure(class: Unknown, code: 1, message: \"near \"SELEC\": syntax error\")"},
    };
    for (const auto& c : cases) {
        auto done = db.run_statement(c.sql, c.values);
        ASSERT_FALSE(done) << c.sql;
        EXPECT_EQ(done.error().description, c.description) << c.sql;
    }
    // Only the first statement of the text runs.
    ASSERT_TRUE(db.run_statement("CREATE TABLE t (x); CREATE TABLE u (y);", {}));
    db.close();
    // Both names are asked for and one row comes back, so the second CREATE TABLE was not run.
    EXPECT_EQ(query(dir / "ps4.db", "SELECT name FROM sqlite_master WHERE name IN ('t', 'u')").size(), 1u);
}

// An extended code keeps its primary code in the low eight bits: SQLITE_IOERR_WRITE is 778, which
// is 10 + 3 * 256, and 10 is SQLITE_IOERR. The class has to come from that low part.
TEST_F(PackageDatabaseTest, SqliteClassesFollowThePrimaryCode) {
    EXPECT_EQ(sqlite_class_name(SQLITE_BUSY), "DatabaseBusy");
    EXPECT_EQ(sqlite_class_name(SQLITE_IOERR_WRITE), "SystemIoFailure");
    EXPECT_EQ(sqlite_class_name(SQLITE_CANTOPEN_ISDIR), "CannotOpen");
    EXPECT_EQ(sqlite_class_name(SQLITE_NOTADB), "NotADatabase");
    // SQLITE_ERROR is among the codes without a class of their own, which is why a syntax error is
    // reported as Unknown in the test above.
    for (int unknown : {SQLITE_ERROR, SQLITE_EMPTY, SQLITE_FORMAT, SQLITE_NOTICE, SQLITE_ROW, SQLITE_DONE}) {
        EXPECT_EQ(sqlite_class_name(unknown), "Unknown") << unknown;
    }
}

}  // namespace
}  // namespace pkgindex
