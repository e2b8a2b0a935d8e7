// The list's index and the trigram narrowing of its search: the same rows as
// the plain LIKE statement the history has always run, in the same order.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "commands/history.hpp"
#include "db/clips.hpp"
#include "db/schema.hpp"
#include "db/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::commands {
namespace {

// The statement every search ran before the trigram table, kept as the
// reference the listing must agree with.
constexpr std::string_view kReferenceSql =
    "SELECT * FROM clips\n"
    "WHERE (?1 = '' OR text LIKE ?2 OR files LIKE ?2 OR (encrypted = 1 AND ?1 <> ''))\n"
    "AND (?3 = 'all' OR kind = ?3)\n"
    "ORDER BY pinned DESC, pinned_at DESC, created_at DESC\n"
    "LIMIT ?4";

// Without the list's index and the search table: a database as older
// versions of the program left it.
constexpr std::string_view kOldSchemaSql =
    "CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, "
    "text TEXT NOT NULL DEFAULT '', html TEXT NOT NULL DEFAULT '', files TEXT NOT NULL DEFAULT '[]', "
    "image_file TEXT NOT NULL DEFAULT '', thumb_file TEXT NOT NULL DEFAULT '', "
    "img_w INTEGER NOT NULL DEFAULT 0, img_h INTEGER NOT NULL DEFAULT 0, bytes INTEGER NOT NULL DEFAULT 0, "
    "hash TEXT NOT NULL, pinned INTEGER NOT NULL DEFAULT 0, pinned_at INTEGER NOT NULL DEFAULT 0, "
    "created_at INTEGER NOT NULL, device_id TEXT NOT NULL DEFAULT '', device_name TEXT NOT NULL DEFAULT '', "
    "encrypted INTEGER NOT NULL DEFAULT 0);\n"
    "CREATE UNIQUE INDEX idx_clips_hash ON clips(hash);\n"
    "CREATE INDEX idx_clips_created ON clips(created_at DESC);\n";

struct Row {
    std::string kind = "text";
    std::string text;
    std::string files = "[]";
    bool pinned = false;
    bool encrypted = false;
};

class HistorySearchTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }

    void open() {
        auto db = db::Database::open(dir_.path() / "quorvel.db");
        ASSERT_TRUE(db.ok()) << db.error();
        db_ = std::move(*db);
    }

    void create_schema() {
        const Status st = db::create_clips_schema(db_);
        ASSERT_TRUE(st.ok()) << st.error();
    }

    void exec(std::string_view sql) {
        const Status st = db_.exec(sql);
        ASSERT_TRUE(st.ok()) << st.error() << " in " << sql;
    }

    // Every row a time of its own, so the order has no ties to break.
    int64_t insert(const Row& r) {
        ++n_;
        auto st = db_.prepare(
            "INSERT INTO clips (kind, text, files, hash, pinned, pinned_at, created_at, encrypted) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        EXPECT_TRUE(st.ok()) << st.error();
        EXPECT_TRUE(st->bind_text(1, r.kind).ok());
        EXPECT_TRUE(st->bind_text(2, r.text).ok());
        EXPECT_TRUE(st->bind_text(3, r.files).ok());
        EXPECT_TRUE(st->bind_text(4, "h" + std::to_string(n_)).ok());
        EXPECT_TRUE(st->bind_int64(5, r.pinned ? 1 : 0).ok());
        EXPECT_TRUE(st->bind_int64(6, r.pinned ? 5000 + n_ : 0).ok());
        EXPECT_TRUE(st->bind_int64(7, 1000 + n_).ok());
        EXPECT_TRUE(st->bind_int64(8, r.encrypted ? 1 : 0).ok());
        const Status run = st->run();
        EXPECT_TRUE(run.ok()) << run.error();
        return db_.last_insert_rowid();
    }

    std::string reference(std::string_view query, std::string_view kind, int64_t limit = 500) {
        const std::string search = text::trim_unicode(query);
        auto st = db_.prepare(kReferenceSql);
        EXPECT_TRUE(st.ok()) << st.error();
        EXPECT_TRUE(st->bind_text(1, search).ok());
        EXPECT_TRUE(st->bind_text(2, "%" + search + "%").ok());
        EXPECT_TRUE(st->bind_text(3, kind.empty() ? "all" : kind).ok());
        EXPECT_TRUE(st->bind_int64(4, limit).ok());
        std::string out = "[";
        while (st->step().value()) {
            if (out.size() > 1) out += ',';
            out += db::serialize_clip_json(db::clip_from_row(*st).value());
        }
        return out + "]";
    }

    std::string listed(std::string_view query, std::string_view kind, int64_t limit = 500) {
        auto r = list_clips_json(db_, query, kind, limit);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : "";
    }

    std::vector<std::string> plan(std::string_view sql) {
        auto st = db_.prepare("EXPLAIN QUERY PLAN " + std::string(sql));
        EXPECT_TRUE(st.ok()) << st.error();
        std::vector<std::string> details;
        while (st.ok() && st->step().value()) details.push_back(st->column_text(3));
        return details;
    }

    testing::TempDir dir_;
    db::Database db_;
    int64_t n_ = 0;
};

// What the table holds: letters in both cases inside and outside ASCII,
// Chinese, wildcards and backslashes as text, paths, sealed rows of two
// kinds, and a row too long for the trigram table.
void seed_fixture(const std::function<void(const Row&)>& insert) {
    const std::vector<Row> rows = {
        {.text = "hello world"},
        {.text = "Hello World, HELLO again"},
        {.text = "50% off"},
        {.text = "5000 items"},
        {.text = "abc"},
        {.text = "a_c and aXc"},
        {.text = "README.txt"},
        {.text = "中文内容"},
        {.text = "内容中文混合 Mixed"},
        {.text = "会议纪要：项目截止日期"},
        {.text = "Ünïcödé ÉCOLE école"},
        {.text = "straße STRASSE"},
        {.text = "back\\slash and c:\\temp"},
        {.text = "x"},
        {.text = "xy"},
        {.text = "ab"},
        {.text = "tab\there\nnewline"},
        {.text = "quote \"inside\" text"},
        {.text = "emoji 😀 smile"},
        {.text = "c2VhbGVkIHRleHQ=", .encrypted = true},
        {.kind = "image", .text = "", .encrypted = true},
        {.kind = "files", .text = "report.pdf", .files = R"(["C:\\Users\\me\\report.pdf"])"},
        {.kind = "files", .text = "notes.txt、图片.png",
         .files = R"(["/home/me/notes.txt","/home/me/图片.png"])"},
        {.kind = "image", .text = ""},
        {.text = "pinned hello", .pinned = true},
        {.text = "pinned 中文", .pinned = true},
        {.text = std::string(db::kSearchIndexedChars, 'q') + " needle at the end"},
    };
    for (const Row& r : rows) insert(r);
}

const std::vector<std::string> kQueries = {
    "", " ", "\u3000", "hello", "HELLO", "hElLo wOrLd", "world, hello", "o w", "50%", "5%0", "%", "%%", "_",
    "__", "a_c", "a%c", "_b_", "readme", "README.TXT", ".txt", "中文", "中", "文内", "容中", "会议纪要", "项目截止",
    "é", "É", "école", "ÉCOLE", "ü", "ß", "STRASSE", "\\", "back\\slash", "c:\\temp", "me\\report", "Users",
    "\\\\Users", "report", "图片", "x", "X", "xy", "XY", "ab", "b", "y", "\t", "tab\th", "\"inside\"", "\"",
    "😀", "smile", "needle", "qqq", "q", "zzz", "zq", "pinned", "内容中文混合 Mixed", "  hello  ", "h%o",
    "l_o w", "%%%", "a\\%", "0%", "c2VhbGVk", "]", "\"]", "[]"};

TEST_F(HistorySearchTest, ListsWhatThePlainStatementListsForEveryQueryAndKind) {
    create_schema();
    seed_fixture([&](const Row& r) { insert(r); });
    for (const std::string& q : kQueries) {
        for (const char* kind : {"all", "", "text", "files", "image"}) {
            EXPECT_EQ(listed(q, kind), reference(q, kind)) << "query '" << q << "' kind '" << kind << "'";
        }
        EXPECT_EQ(listed(q, "all", 2), reference(q, "all", 2)) << "query '" << q << "' limit 2";
    }
}

// Random texts and queries over a small alphabet that is all edge: both
// cases in and out of ASCII, wildcards, a backslash, Chinese, space.
TEST_F(HistorySearchTest, ListsWhatThePlainStatementListsForRandomTextsAndQueries) {
    create_schema();
    const std::vector<std::string> alphabet = {"a", "A", "b", "B", "%", "_", "\\", "中", "文", "é", "É", " ", "c"};
    std::mt19937 rng(20240501);
    auto random_text = [&](size_t max_len) {
        std::string s;
        const size_t n = std::uniform_int_distribution<size_t>(0, max_len)(rng);
        for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int i = 0; i < 300; ++i) {
        Row r{.text = random_text(12)};
        if (i % 7 == 0) {
            r.kind = "files";
            r.files = "[\"" + random_text(6) + "\"]";
        }
        r.encrypted = i % 29 == 0;
        insert(r);
    }
    for (int i = 0; i < 400; ++i) {
        const std::string q = random_text(5);
        EXPECT_EQ(listed(q, "all"), reference(q, "all")) << "query '" << q << "'";
    }
}

// A text that is not UTF-8 (a database written by another build, a hand
// edit): LIKE still finds the characters before the stray bytes, and so
// must the short searches that go through the table's terms.
TEST_F(HistorySearchTest, TextWithBytesOutsideUtf8IsFoundAsByThePlainStatement) {
    create_schema();
    for (const char* text : {"ab\xF7\xBF\xBF\xBF", "xy\xFF", "\xF5\x80\x80\x80z", "中\xF8\x88\x80\x80\x80"}) {
        insert({.text = text});
    }
    for (const char* q : {"ab", "a", "b", "xy", "y", "z", "中", "abc"}) {
        EXPECT_EQ(listed(q, "all"), reference(q, "all")) << "query '" << q << "'";
    }
}

// Rows written after the table exists reach the search through the
// triggers: a changed text, a sealed and unsealed row, a deleted row.
TEST_F(HistorySearchTest, ChangedRowsAreSearchedByWhatTheyNowHold) {
    create_schema();
    const int64_t id = insert({.text = "first words"});
    insert({.text = "other words"});
    exec("UPDATE clips SET text = 'second thoughts' WHERE id = " + std::to_string(id));
    exec("UPDATE clips SET pinned = 1, pinned_at = 9, created_at = 3 WHERE id = " + std::to_string(id));
    for (const char* q : {"first", "second", "thoughts", "words", "ir"}) EXPECT_EQ(listed(q, "all"), reference(q, "all")) << q;

    exec("UPDATE clips SET text = 'c2VhbGVk', encrypted = 1 WHERE id = " + std::to_string(id));
    for (const char* q : {"second", "c2V", "zzz"}) EXPECT_EQ(listed(q, "all"), reference(q, "all")) << q;
    exec("UPDATE clips SET text = 'unsealed again', encrypted = 0 WHERE id = " + std::to_string(id));
    for (const char* q : {"unsealed", "c2V", "zzz"}) EXPECT_EQ(listed(q, "all"), reference(q, "all")) << q;

    exec("DELETE FROM clips WHERE id = " + std::to_string(id));
    EXPECT_EQ(listed("unsealed", "all"), "[]");
    exec("DELETE FROM clips");
    EXPECT_EQ(listed("words", "all"), "[]");
    insert({.text = "fresh words"});
    EXPECT_EQ(listed("words", "all"), reference("words", "all"));
}

// A database from before the search table gets it filled at start-up, once:
// running the schema again neither fails nor indexes a row twice.
TEST_F(HistorySearchTest, ExistingHistoryIsIndexedWhenTheSchemaFirstRuns) {
    exec(kOldSchemaSql);
    seed_fixture([&](const Row& r) { insert(r); });
    create_schema();
    create_schema();
    open();  // a later start
    create_schema();
    for (const std::string& q : kQueries) EXPECT_EQ(listed(q, "all"), reference(q, "all")) << "query '" << q << "'";
    auto st = db_.prepare("SELECT count(*) FROM clips_search_docsize");
    ASSERT_TRUE(st.ok() && st->step().value());
    EXPECT_EQ(st->column_int64(0), n_);
}

TEST_F(HistorySearchTest, TheListWalksItsIndexWithoutSorting) {
    create_schema();
    for (std::string_view sql : {kListClipsSql, kNarrowedListClipsSql}) {
        const std::vector<std::string> details = plan(sql);
        ASSERT_FALSE(details.empty());
        EXPECT_EQ(details[0], "SCAN clips USING INDEX idx_clips_list") << sql;
        for (const std::string& d : details) EXPECT_EQ(d.find("TEMP B-TREE"), std::string::npos) << d;
    }
}

}  // namespace
}  // namespace quorvel::commands
