/*
 * Stores snippets in the `snippets` table. query_snippets searches with LIKE through its own
 * sqlite3 statement so it can check each column's type. upsert_snippet saves by id or by
 * abbreviation, and two small statements delete a row and count a use. Rows become JSON objects
 * whose keys keep the insertion order set in snippet_to_json.
 */
#include "commands/snippet_store.hpp"

#include <sqlite3.h>

#include <utility>

#include "base/text.hpp"

namespace quorvel::commands {

namespace {

// Most used first, then most recently updated; ?1 is the trimmed query and ?2 the same text
// between '%'.
constexpr std::string_view kSearchSql =
    "SELECT id, abbr, title, content, used_count, updated_at FROM snippets\n"
    "WHERE (?1 = '' OR abbr LIKE ?2 OR title LIKE ?2 OR content LIKE ?2)\n"
    "ORDER BY used_count DESC, updated_at DESC";

// The search reads column types, which the statement wrapper does not expose,
// so it owns its statement handle directly.
class RawStatement {
public:
    // Runs even when prepare failed, since sqlite3_finalize on a null handle does nothing.
    ~RawStatement() { sqlite3_finalize(stmt_); }
    sqlite3_stmt** out() { return &stmt_; }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

std::string column_string(sqlite3_stmt* stmt, int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    // The length comes from sqlite3_column_bytes, read after sqlite3_column_text, so text with
    // embedded NUL bytes is kept whole.
    return p == nullptr ? std::string() : std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
}

// Columns 0..5 of a search row, or nothing when a value is not of the field's
// type (integers must be INTEGER, texts TEXT).
std::optional<Snippet> read_snippet_row(sqlite3_stmt* stmt) {
    // A NULL or wrongly typed value drops the row from the search result instead of failing the
    // search.
    for (int col : {0, 4, 5}) {
        if (sqlite3_column_type(stmt, col) != SQLITE_INTEGER) return std::nullopt;
    }
    for (int col : {1, 2, 3}) {
        if (sqlite3_column_type(stmt, col) != SQLITE_TEXT) return std::nullopt;
    }
    Snippet s;
    s.id = sqlite3_column_int64(stmt, 0);
    s.abbr = column_string(stmt, 1);
    s.title = column_string(stmt, 2);
    s.content = column_string(stmt, 3);
    s.used_count = sqlite3_column_int64(stmt, 4);
    s.updated_at = sqlite3_column_int64(stmt, 5);
    return s;
}

int bind_text(sqlite3_stmt* stmt, int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the bound text need not outlive the call.
    return sqlite3_bind_text64(stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

json::OrderedJson snippet_to_json(const Snippet& s) {
    json::OrderedJson j = json::OrderedJson::object();
    j["id"] = s.id;
    j["abbr"] = s.abbr;
    j["title"] = s.title;
    j["content"] = s.content;
    j["usedCount"] = s.used_count;
    // Keys appear in this order: id, abbr, title, content, usedCount, updatedAt.
    j["updatedAt"] = s.updated_at;
    return j;
}

std::string snippets_to_json_text(const std::vector<Snippet>& snippets) {
    json::OrderedJson arr = json::OrderedJson::array();
    for (const Snippet& s : snippets) arr.push_back(snippet_to_json(s));
    return json::dump_compact(arr);
}

Result<std::vector<Snippet>> query_snippets(db::Database& db, std::string_view query) {
    // Checked first because the raw calls below use the handle directly.
    if (!db.is_open()) return err("database is closed");
    const std::string search = text::trim_unicode(query);
    const std::string pattern = "%" + search + "%";
    RawStatement stmt;
    if (sqlite3_prepare_v2(db.handle(), kSearchSql.data(), static_cast<int>(kSearchSql.size()), stmt.out(),
                           nullptr) != SQLITE_OK ||
        bind_text(stmt.get(), 1, search) != SQLITE_OK || bind_text(stmt.get(), 2, pattern) != SQLITE_OK) {
        // A failed prepare and a failed bind share this error, the connection's last message.
        return err(db.error_message());
    }
    std::vector<Snippet> out;
    bool first = true;
    for (;;) {
        const int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_ROW) {
            if (auto s = read_snippet_row(stmt.get())) out.push_back(std::move(*s));
        } else if (rc != SQLITE_DONE && first) {
            // The statement did not start at all: that is the command's failure.
            return err(db.error_message());
        } else {
            // Reached on SQLITE_DONE, or on a failure after the first step, which ends the list
            // with the rows already read.
            break;
        }
        first = false;
    }
    return out;
}

Result<int64_t> upsert_snippet(db::Database& db, std::optional<int64_t> id, std::string_view abbr,
                               std::string_view title, std::string_view content, int64_t now_ms) {
    // Only the abbreviation is trimmed: "  sig " is saved as "sig", while title and content are
    // stored as given, so a content of " " is accepted.
    const std::string_view key = text::trim_unicode_view(abbr);
    if (content.empty() || key.empty()) return err("缩写和内容不能为空");
    if (id) {
        // With an id, the row is updated in place and its used_count is kept. An abbreviation that
        // another row holds fails on the UNIQUE constraint with the database's message.
        auto stmt = db.prepare("UPDATE snippets SET abbr=?1, title=?2, content=?3, updated_at=?4 WHERE id=?5");
        if (!stmt) return err(stmt.error());
        Status st = stmt->bind_text(1, key);
        if (st) st = stmt->bind_text(2, title);
        if (st) st = stmt->bind_text(3, content);
        if (st) st = stmt->bind_int64(4, now_ms);
        if (st) st = stmt->bind_int64(5, *id);
        if (st) st = stmt->run();
        if (!st) return err(st.error());
        return *id;
    }
    // RETURNING yields the row that holds the abbreviation afterwards, on the
    // insert and on the update branch alike; the connection's last insert id
    // would be stale on the update branch.
    auto stmt = db.prepare(
        "INSERT INTO snippets (abbr, title, content, updated_at) VALUES (?1,?2,?3,?4)\n"
        "ON CONFLICT(abbr) DO UPDATE SET title=excluded.title, content=excluded.content, "
        "updated_at=excluded.updated_at\n"
        "RETURNING id");
    if (!stmt) return err(stmt.error());
    // On a conflict the existing row keeps its id and used_count; only title, content and
    // updated_at change.
    Status st = stmt->bind_text(1, key);
    if (st) st = stmt->bind_text(2, title);
    if (st) st = stmt->bind_text(3, content);
    if (st) st = stmt->bind_int64(4, now_ms);
    if (!st) return err(st.error());
    auto row = stmt->step();
    if (!row) return err(row.error());
    // A step that yields no row is treated as a failure and reported with the connection's
    // message.
    if (!*row) return err(db.error_message());
    const int64_t saved = stmt->column_int64(0);
    // Finish the statement so that it holds no read or write lock afterwards.
    auto done = stmt->step();
    if (!done) return err(done.error());
    return saved;
}

Status delete_snippet_row(db::Database& db, int64_t id) {
    auto stmt = db.prepare("DELETE FROM snippets WHERE id = ?1");
    if (!stmt) return err(stmt.error());
    if (auto st = stmt->bind_int64(1, id); !st) return st;
    // An id with no row deletes nothing and still succeeds.
    return stmt->run();
}

Status count_snippet_use(db::Database& db, int64_t id) {
    auto stmt = db.prepare("UPDATE snippets SET used_count = used_count + 1 WHERE id = ?1");
    if (!stmt) return err(stmt.error());
    if (auto st = stmt->bind_int64(1, id); !st) return st;
    // An unknown id changes nothing and the status is still success.
    return stmt->run();
}

}  // namespace quorvel::commands
