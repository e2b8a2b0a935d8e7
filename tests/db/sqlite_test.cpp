#include "db/sqlite.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using quorvel::db::Database;
using quorvel::db::Transaction;

namespace {

class SqliteTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }
    quorvel::testing::TempDir tmp_;
    // tmp_ is declared before dir_, so it is constructed first and dir_ can copy its path;
    // swapping the two members would read an unconstructed TempDir.
    fs::path dir_ = tmp_.path();
};

std::string pragma_text(Database& db, const char* sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st.ok()) << st.error();
    auto row = st->step();
    EXPECT_TRUE(row.ok() && *row);
    return st->column_text(0);
}

TEST_F(SqliteTest, OpenCreatesTheFileInWalModeWithNormalSync) {
    auto db = Database::open(dir_ / "quorvel.db");
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_TRUE(fs::exists(dir_ / "quorvel.db"));
    EXPECT_EQ(pragma_text(*db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(pragma_text(*db, "PRAGMA synchronous"), "1");  // NORMAL
    // busy_timeout is in milliseconds, so 5000 is five seconds.
    EXPECT_EQ(pragma_text(*db, "PRAGMA busy_timeout"), "5000");
    // mmap_size is in bytes: 268435456 is 256 MiB.
    EXPECT_EQ(pragma_text(*db, "PRAGMA mmap_size"), "268435456");
}

TEST_F(SqliteTest, BindsAndReadsEveryKindByNumberedParameter) {
    auto db = Database::open(dir_ / "quorvel.db");
    ASSERT_TRUE(db.ok()) << db.error();
    ASSERT_TRUE(db->exec("CREATE TABLE t (i INTEGER, s TEXT, b BLOB, n TEXT);").ok());

    // The placeholders run in reverse order of the column list, so each value must land by its
    // number, not by its position.
    auto ins = db->prepare("INSERT INTO t (n, b, s, i) VALUES (?4, ?3, ?2, ?1)");
    ASSERT_TRUE(ins.ok()) << ins.error();
    // The explicit length 9 keeps the embedded NUL; a length taken from a C string would stop
    // after "a".
    const std::string text("a\0b \xe6\x9c\xac\xe6\x9c\xba", 9);  // embedded NUL, Chinese
    const std::vector<uint8_t> blob{0, 1, 2, 255};
    ASSERT_TRUE(ins->bind_int64(1, INT64_MIN).ok());
    ASSERT_TRUE(ins->bind_text(2, text).ok());
    ASSERT_TRUE(ins->bind_blob(3, blob).ok());
    ASSERT_TRUE(ins->bind_null(4).ok());
    ASSERT_TRUE(ins->run().ok());
    EXPECT_EQ(db->last_insert_rowid(), 1);
    EXPECT_EQ(db->changes(), 1);

    // An empty blob stays a blob, not NULL.
    ins->reset();
    // A default span has no data pointer, yet the row must hold a zero-length blob; the b IS NULL
    // column reads 0 below.
    ASSERT_TRUE(ins->bind_blob(3, std::span<const uint8_t>()).ok());
    ASSERT_TRUE(ins->run().ok());

    // A text bound where it lies reads back the same; an empty view (no
    // bytes behind it at all) is the empty text, not NULL.
    ins->reset();
    ASSERT_TRUE(ins->bind_text_unowned(2, text).ok());
    ASSERT_TRUE(ins->bind_text_unowned(4, std::string_view()).ok());
    ASSERT_TRUE(ins->run().ok());

    auto sel = db->prepare("SELECT i, s, b, n, b IS NULL FROM t ORDER BY rowid");
    ASSERT_TRUE(sel.ok());
    auto row = sel->step();
    ASSERT_TRUE(row.ok() && *row);
    EXPECT_EQ(sel->column_count(), 5);
    EXPECT_EQ(sel->column_int64(0), INT64_MIN);
    EXPECT_EQ(sel->column_text(1), text);
    EXPECT_EQ(sel->column_blob(2), blob);
    EXPECT_TRUE(sel->column_is_null(3));
    // NULL reads back as empty text, so column_is_null is the way to tell NULL from "".
    EXPECT_EQ(sel->column_text(3), "");
    row = sel->step();
    ASSERT_TRUE(row.ok() && *row);
    EXPECT_TRUE(sel->column_blob(2).empty());
    EXPECT_EQ(sel->column_int64(4), 0);
    row = sel->step();
    ASSERT_TRUE(row.ok() && *row);
    EXPECT_EQ(sel->column_text(1), text);
    // The empty view was stored with type text, not as NULL.
    EXPECT_EQ(sel->column_type(3), quorvel::db::ColumnType::text);
    EXPECT_EQ(sel->column_text(3), "");
    row = sel->step();
    ASSERT_TRUE(row.ok());
    // Past the last row, step succeeds and yields false.
    EXPECT_FALSE(*row);
}

TEST_F(SqliteTest, ColumnTypesAndNames) {
    auto db = Database::open(dir_ / "quorvel.db");
    ASSERT_TRUE(db.ok()) << db.error();
    ASSERT_TRUE(db->exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n);"
                         "INSERT INTO t VALUES (7, 0.5, 'x', x'00ff', NULL);"
                         // Column affinity: '12' in an INTEGER column is stored as an integer.
                         "INSERT INTO t VALUES ('12', 3, 4, '', 'text');")
                    .ok());
    auto sel = db->prepare("SELECT i, r AS ratio, s, b, n, i + 1 FROM t ORDER BY rowid");
    ASSERT_TRUE(sel.ok());
    // Names need no row.
    const std::string names[] = {"i", "ratio", "s", "b", "n", "i + 1"};
    // Names are available before any step; an alias replaces the column name, and an expression
    // keeps its own text.
    for (int c = 0; c < 6; ++c) EXPECT_EQ(sel->column_name(c), names[c]) << c;
    EXPECT_EQ(sel->column_name(6), "");
    // Out-of-range indices give an empty name rather than an error.
    EXPECT_EQ(sel->column_name(-1), "");

    using quorvel::db::ColumnType;
    // The second row follows SQLite affinity. '12' goes into INTEGER as an integer, 3 into REAL as
    // a real and 4 into TEXT as text. The BLOB and untyped columns keep the text they were given.
    const ColumnType rows[2][6] = {
        {ColumnType::integer, ColumnType::real, ColumnType::text, ColumnType::blob, ColumnType::null,
         ColumnType::integer},
        {ColumnType::integer, ColumnType::real, ColumnType::text, ColumnType::text, ColumnType::text,
         ColumnType::integer},
    };
    for (const auto& expected : rows) {
        auto row = sel->step();
        ASSERT_TRUE(row.ok() && *row);
        for (int c = 0; c < 6; ++c) EXPECT_EQ(sel->column_type(c), expected[c]) << c;
        // Past the last column the type reads as null.
        EXPECT_EQ(sel->column_type(6), ColumnType::null);
    }
}

TEST_F(SqliteTest, FailuresCarrySqlitesOwnMessage) {
    auto db = Database::open(dir_ / "quorvel.db");
    ASSERT_TRUE(db.ok());
    auto bad = db->prepare("SELEC 1");
    ASSERT_FALSE(bad.ok());
    // The message is SQLite's text alone, with no code or prefix added.
    EXPECT_EQ(bad.error(), "near \"SELEC\": syntax error");

    ASSERT_TRUE(db->exec("CREATE TABLE u (k TEXT UNIQUE)").ok());
    auto ins = db->prepare("INSERT INTO u VALUES (?1)");
    ASSERT_TRUE(ins.ok());
    ASSERT_TRUE(ins->bind_text(1, "x").ok());
    ASSERT_TRUE(ins->run().ok());
    ins->reset();
    auto st = ins->run();
    ASSERT_FALSE(st.ok());
    // The constraint fires only if "x" is still bound after reset, since UNIQUE allows many NULLs;
    // reset therefore keeps bindings.
    EXPECT_EQ(st.error(), "UNIQUE constraint failed: u.k");

    EXPECT_FALSE(ins->bind_int64(9, 1).ok());  // no parameter 9
}

TEST_F(SqliteTest, ExecStopsAtTheFailingStatementAndKeepsTheEarlierOnes) {
    auto db = Database::open(dir_ / "quorvel.db");
    ASSERT_TRUE(db.ok());
    auto st = db->exec("CREATE TABLE a (x); PRAGMA journal_mode = WAL; CREATE TABLE a (y); CREATE TABLE b (z);");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "table a already exists");
    EXPECT_TRUE(db->prepare("SELECT x FROM a").ok());
    EXPECT_FALSE(db->prepare("SELECT z FROM b").ok());
}

TEST_F(SqliteTest, AFolderInPlaceOfTheFileFailsTheOpen) {
    fs::create_directory(dir_ / "quorvel.db");
    // open_connection is used so the failure comes from opening alone.
    auto db = Database::open_connection(dir_ / "quorvel.db");
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error(), "unable to open database file");
}

TEST_F(SqliteTest, AFileThatIsNoDatabaseOpensButFailsItsFirstStatement) {
    std::ofstream(dir_ / "quorvel.db") << "this is not a database, just some text that is long enough";
    auto db = Database::open_connection(dir_ / "quorvel.db");
    ASSERT_TRUE(db.ok()) << db.error();
    // The memory map is set up at the open all the same: it reads nothing.
    EXPECT_EQ(pragma_text(*db, "PRAGMA mmap_size"), "268435456");
    // The first statement that has to read the file reports that it is no database.
    auto st = db->exec("PRAGMA journal_mode = WAL");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "file is not a database");

    // The combined open reports the same at once.
    auto full = Database::open(dir_ / "quorvel.db");
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), "file is not a database");
}

TEST_F(SqliteTest, AReaderSeesEachCommitAndWritesNothing) {
    auto db = Database::open(dir_ / "quorvel.db");
    ASSERT_TRUE(db.ok()) << db.error();
    ASSERT_TRUE(db->exec("CREATE TABLE t (v TEXT)").ok());
    ASSERT_TRUE(db->exec("INSERT INTO t VALUES ('first')").ok());
    auto reader = Database::open_reader(dir_ / "quorvel.db");
    ASSERT_TRUE(reader.ok()) << reader.error();
    EXPECT_EQ(pragma_text(*reader, "SELECT group_concat(v) FROM t"), "first");
    ASSERT_TRUE(db->exec("INSERT INTO t VALUES ('later')").ok());
    // Each new statement on the reader sees commits made since its previous one.
    EXPECT_EQ(pragma_text(*reader, "SELECT group_concat(v) FROM t"), "first,later");
    auto write = reader->exec("INSERT INTO t VALUES ('no')");
    ASSERT_FALSE(write.ok());
    EXPECT_EQ(write.error(), "attempt to write a readonly database");
    {
        // One read transaction: every statement sees the state of its first.
        auto snapshot = Transaction::begin_read(*reader);
        ASSERT_TRUE(snapshot.ok()) << snapshot.error();
        EXPECT_EQ(pragma_text(*reader, "SELECT count(*) FROM t"), "2");
        ASSERT_TRUE(db->exec("INSERT INTO t VALUES ('meanwhile')").ok());
        // Inside the snapshot, the insert made on the other connection stays invisible.
        EXPECT_EQ(pragma_text(*reader, "SELECT group_concat(v) FROM t"), "first,later");
    }
    // Leaving the block ends the snapshot, so the third row shows up.
    EXPECT_EQ(pragma_text(*reader, "SELECT count(*) FROM t"), "3");
    // It never makes the file: a missing one is an error.
    EXPECT_FALSE(Database::open_reader(dir_ / "missing.db").ok());
    EXPECT_FALSE(fs::exists(dir_ / "missing.db"));
}

TEST_F(SqliteTest, APathWithANulCharacterIsRefused) {
    // The length 6 keeps the NUL; handed on as a C string the name would be cut to "a", which is
    // why no file "a" may appear.
    EXPECT_FALSE(Database::open_connection(dir_ / std::string("a\0b.db", 6)).ok());
    EXPECT_FALSE(fs::exists(dir_ / "a"));
}

// Run alone, as ctest runs each test, this is the first use of SQLite in the
// process, as in the program.
TEST(SqliteMemory, LargeValuesRoundTripWithTheAdvisedAllocator) {
    // The advice only works before SQLite's first use in the process; false means it came too
    // late.
    if (!quorvel::db::advise_large_sqlite_allocations()) {
        GTEST_SKIP() << "SQLite was in use in this process already";
    }
    quorvel::testing::TempDir dir;
    auto db = Database::open(dir.path() / "quorvel.db");
    ASSERT_TRUE(db.ok()) << db.error();
    ASSERT_TRUE(db->exec("CREATE TABLE t (v TEXT)").ok());
    // 9 << 20 is 9 MiB, so the concatenation below builds 18 MiB inside SQLite.
    std::string big(9 << 20, 'a');
    // Every 4099th byte cycles through 23 letters from 'b', so a shifted or truncated copy would
    // not compare equal.
    for (size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('b' + i % 23);
    auto ins = db->prepare("INSERT INTO t VALUES (?1 || ?1)");  // SQLite builds a value of twice the size
    ASSERT_TRUE(ins.ok()) << ins.error();
    ASSERT_TRUE(ins->bind_text(1, big).ok());
    ASSERT_TRUE(ins->run().ok());
    auto sel = db->prepare("SELECT v FROM t");
    ASSERT_TRUE(sel.ok()) << sel.error();
    ASSERT_TRUE(*sel->step());
    // A plain == inside EXPECT_TRUE keeps a mismatch from printing both 18 MiB strings.
    EXPECT_TRUE(sel->column_text(0) == big + big);
}

TEST(SqliteClosed, AClosedDatabaseReportsInsteadOfCrashing) {
    // A default-constructed Database holds no connection; exec and prepare return errors instead
    // of using one.
    Database db;
    EXPECT_FALSE(db.is_open());
    EXPECT_FALSE(db.exec("SELECT 1").ok());
    EXPECT_FALSE(db.prepare("SELECT 1").ok());
}

}  // namespace
