// The list's index and the trigram narrowing of its search: the same rows as
// the plain LIKE statement the history has always run, in the same order.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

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

// The search table and its triggers as they were before a row holding a NUL
// got the marker: such a row was indexed only up to its first NUL.
std::string search_schema_before_nul_sql() {
    auto body = [](const std::string& r) {
        return "CASE WHEN " + r + ".encrypted = 1 THEN '' WHEN length(" + r + ".text) + length(" + r +
               ".files) > 1048576 THEN char(57344, 57344, 57344) ELSE " + r + ".text || " + r +
               ".files || char(57345, 57345) END";
    };
    return "CREATE VIRTUAL TABLE clips_search USING fts5(body, content='', tokenize='trigram', detail='none');\n"
           "CREATE VIRTUAL TABLE clips_search_terms USING fts5vocab(clips_search, 'row');\n"
           "CREATE TRIGGER clips_search_insert AFTER INSERT ON clips BEGIN "
           "INSERT INTO clips_search(rowid, body) VALUES (new.id, " + body("new") + "); END;\n"
           "CREATE TRIGGER clips_search_delete AFTER DELETE ON clips BEGIN "
           "INSERT INTO clips_search(clips_search, rowid, body) VALUES ('delete', old.id, " + body("old") + "); END;\n"
           "CREATE TRIGGER clips_search_update AFTER UPDATE OF text, files, encrypted ON clips BEGIN "
           "INSERT INTO clips_search(clips_search, rowid, body) VALUES ('delete', old.id, " + body("old") + "); "
           "INSERT INTO clips_search(rowid, body) VALUES (new.id, " + body("new") + "); END;\n";
}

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

    static std::vector<int64_t> ids(const std::string& list) {
        std::vector<int64_t> out;
        for (const auto& clip : nlohmann::json::parse(list)) out.push_back(clip.at("id").get<int64_t>());
        return out;
    }

    // Every (trigram, row) entry of the search table, through a vocabulary
    // table that lists them row by row, so stale and missing entries show.
    static std::vector<std::pair<std::string, int64_t>> index_entries(db::Database& db) {
        EXPECT_TRUE(db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.clips_search_entries "
                            "USING fts5vocab(main, clips_search, 'instance')")
                        .ok());
        auto st = db.prepare("SELECT term, doc FROM temp.clips_search_entries ORDER BY term, doc");
        EXPECT_TRUE(st.ok()) << st.error();
        std::vector<std::pair<std::string, int64_t>> out;
        while (st.ok() && st->step().value()) out.emplace_back(st->column_text(0), st->column_int64(1));
        return out;
    }

    // The entries a database made now holds for the rows of this one.
    std::vector<std::pair<std::string, int64_t>> entries_built_anew() {
        testing::TempDir fresh_dir;
        auto fresh = db::Database::open(fresh_dir.path() / "quorvel.db");
        EXPECT_TRUE(fresh.ok()) << fresh.error();
        EXPECT_TRUE(db::create_clips_schema(*fresh).ok());
        const Status copied = fresh->exec("ATTACH DATABASE '" + (dir_.path() / "quorvel.db").string() +
                                          "' AS upgraded; INSERT INTO clips SELECT * FROM upgraded.clips;");
        EXPECT_TRUE(copied.ok()) << copied.error();
        return index_entries(*fresh);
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

// Texts and file lists holding a NUL, as they arrive from peers: the
// tokenizer stops at the first NUL, LIKE reads the text and the file list
// each up to its own first one. Beside them a row without a NUL.
const std::vector<Row> kNulRows = {
    {.text = std::string("xa\0yz", 5)},
    {.text = "a"},
    {.text = std::string("ab\0", 3)},
    {.text = std::string("\0hidden", 7)},
    {.kind = "files", .text = "one", .files = std::string("[\"/tmp/w\0\"]", 11)},
    {.kind = "files", .text = std::string("n\0ul", 4), .files = R"(["/home/me/notes.txt"])"},
    {.text = std::string("k\0", 2) + std::string(db::kSearchIndexedChars, 'q')},
    {.text = std::string(db::kSearchIndexedChars, 'r') + std::string("\0tail", 5)},
    {.text = std::string("c2Vh\0bGVk", 9), .encrypted = true},
    {.text = "plain words"},
};

const std::vector<std::string> kNulQueries = {"a",     "x",  "xa", "yz", "ab", "b", "hidden", "w", "/w", "one",
                                              "notes", "no", "s",  "n",  "ul", "k", "q",      "qqq", "r", "tail",
                                              "c2V",   "plain", "%",  "_",  "a_", "%a", "words"};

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

TEST_F(HistorySearchTest, RowsHoldingANulAreFoundAsByThePlainStatement) {
    create_schema();
    insert(kNulRows[0]);
    insert(kNulRows[1]);
    EXPECT_EQ(ids(reference("a", "all")), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(ids(listed("a", "all")), (std::vector<int64_t>{2, 1}));
    for (size_t i = 2; i < kNulRows.size(); ++i) insert(kNulRows[i]);
    for (const std::string& q : kNulQueries) {
        for (const char* kind : {"all", "text", "files"}) {
            EXPECT_EQ(listed(q, kind), reference(q, kind)) << "query '" << q << "' kind '" << kind << "'";
        }
    }
}

// A history indexed before rows holding a NUL got the marker: the first
// start indexes those rows anew, once, and the table stays exactly what a
// new database would hold through further starts and later changes.
TEST_F(HistorySearchTest, RowsHoldingANulIndexedByOlderTriggersAreIndexedAnewOnce) {
    exec(kOldSchemaSql);
    exec(search_schema_before_nul_sql());
    for (const Row& r : kNulRows) insert(r);
    create_schema();
    create_schema();
    open();  // a later start
    create_schema();
    auto check = [&](const char* when) {
        for (const std::string& q : kNulQueries) {
            EXPECT_EQ(listed(q, "all"), reference(q, "all")) << when << ": query '" << q << "'";
        }
        EXPECT_EQ(index_entries(db_), entries_built_anew()) << when;
    };
    check("after the start");

    exec("UPDATE clips SET text = 'xa plain now' WHERE id = 1");
    exec("UPDATE clips SET text = 'plain' || char(0) || 'again' WHERE id = 10");
    exec("UPDATE clips SET text = 'unsealed', encrypted = 0 WHERE id = 9");
    exec("DELETE FROM clips WHERE id IN (3, 5)");
    open();
    create_schema();
    check("after changes and another start");

    exec("DELETE FROM clips");
    EXPECT_TRUE(index_entries(db_).empty());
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
