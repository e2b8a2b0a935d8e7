#pragma once
// The table `clips`: the clipboard history, one row per distinct content.

#include <string_view>

#include "base/result.hpp"
#include "db/sqlite.hpp"

namespace quorvel::db {

// A row whose text and file list together hold more characters than this is
// not broken into trigrams: indexing costs about 60 ms per million
// characters under the database lock, and a single huge copy would stall
// every other writer for seconds. Such rows carry kUnindexedMarker in the
// search table instead and every search checks them directly. So do rows
// whose text or file list holds a NUL: the trigram tokenizer stops at the
// first one, so the characters just before it, and all that follows, start
// no trigram, while LIKE still reads the text and the file list each up to
// its own first NUL.
inline constexpr int kSearchIndexedChars = 1 << 20;

// Three private-use characters, one trigram: what the search table holds for
// a row too long to index or holding a NUL. A search asks for it beside its
// own trigrams.
inline constexpr std::string_view kUnindexedMarker = "\xEE\x80\x80\xEE\x80\x80\xEE\x80\x80";

// The table, its indexes and the search table. Idempotent: an existing table
// is left as it is. AUTOINCREMENT keeps ids from being handed out twice, even
// after the newest rows were deleted.
//
// idx_clips_list serves the history list: its first three columns are the
// list's order, and the flag and the kind let the list and the search skip
// rows without reading them.
//
// clips_search holds the trigrams (case-folded) of each row's text and file
// list, kept in step by triggers; a search narrows the rows to those holding
// every trigram of its query before LIKE decides. It stores no copy of the
// text (contentless), and no positions (detail=none): the trigrams of a
// query are asked for one by one, so positions would buy nothing but size.
// Two private-use characters close every indexed value, so that every
// character of a row starts a trigram and queries of one or two characters
// can be narrowed as well. Sealed rows are not indexed: a search lists them
// all. The table, its triggers and its first filling are one savepoint, so a
// database from before the table gets it complete at start-up and the
// triggers' presence says the table is in step.
//
// The triggers clips_search_insert, _delete and _update come from before
// rows holding a NUL got the marker: they indexed such a row's text up to
// its first NUL. Where they are found, those rows are indexed anew (first
// removed with exactly what those triggers wrote, as a contentless table
// needs) and the triggers are replaced, inside the same savepoint. The
// repair is guarded by a join that sqlite_master leads, so a start that has
// nothing to repair does not walk the history.

// What the search table holds for one row, `r` naming it ("new", "old" or
// the table's name): nothing for a sealed row, the marker for a row too long
// to index or holding a NUL, else its text and file list closed by two
// U+E001. length() counts only up to a NUL; instr() catches a long text after
// an early NUL, stopping at that NUL.
#define QV_SEARCH_BODY(r)                                                                     \
    "CASE WHEN " r ".encrypted = 1 THEN '' "                                                  \
    "WHEN length(" r ".text) + length(" r ".files) > 1048576 "                               \
    "OR instr(" r ".text, char(0)) > 0 OR instr(" r ".files, char(0)) > 0 "                  \
    "THEN char(57344, 57344, 57344) "                                                         \
    "ELSE " r ".text || " r ".files || char(57345, 57345) END"
// The rows for which the older triggers wrote something other than
// QV_SEARCH_BODY, and what they wrote.
#define QV_NUL_ROWS_INDEXED_BEFORE(r)                                                  \
    r ".encrypted = 0 AND length(" r ".text) + length(" r ".files) <= 1048576 "        \
    "AND (instr(" r ".text, char(0)) > 0 OR instr(" r ".files, char(0)) > 0)"
#define QV_BODY_BEFORE_NUL_MARKER(r) r ".text || " r ".files || char(57345, 57345)"
#define QV_TRIGGER_FOUND(name) \
    " FROM sqlite_master AS t CROSS JOIN clips AS c WHERE t.type = 'trigger' AND t.name = " name

inline constexpr std::string_view kClipsSchemaSql =
    "CREATE TABLE IF NOT EXISTS clips ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "kind TEXT NOT NULL, "
    "text TEXT NOT NULL DEFAULT '', "
    "html TEXT NOT NULL DEFAULT '', "
    "files TEXT NOT NULL DEFAULT '[]', "
    "image_file TEXT NOT NULL DEFAULT '', "
    "thumb_file TEXT NOT NULL DEFAULT '', "
    "img_w INTEGER NOT NULL DEFAULT 0, "
    "img_h INTEGER NOT NULL DEFAULT 0, "
    "bytes INTEGER NOT NULL DEFAULT 0, "
    "hash TEXT NOT NULL, "
    "pinned INTEGER NOT NULL DEFAULT 0, "
    "pinned_at INTEGER NOT NULL DEFAULT 0, "
    "created_at INTEGER NOT NULL, "
    "device_id TEXT NOT NULL DEFAULT '', "
    "device_name TEXT NOT NULL DEFAULT '', "
    "encrypted INTEGER NOT NULL DEFAULT 0"
    ");\n"
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_clips_hash ON clips(hash);\n"
    "CREATE INDEX IF NOT EXISTS idx_clips_created ON clips(created_at DESC);\n"
    "CREATE INDEX IF NOT EXISTS idx_clips_list ON clips(pinned, pinned_at, created_at, encrypted, kind);\n"
    "SAVEPOINT clips_search_setup;\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS clips_search USING fts5("
    "body, content='', tokenize='trigram', detail='none');\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS clips_search_terms USING fts5vocab(clips_search, 'row');\n"
    "INSERT INTO clips_search(rowid, body) SELECT c.id, " QV_SEARCH_BODY("c") " FROM clips AS c "
    "WHERE NOT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'trigger' "
    "AND name IN ('clips_search_insert', 'clips_search_after_insert'));\n"
    "INSERT INTO clips_search(clips_search, rowid, body) SELECT 'delete', c.id, " QV_BODY_BEFORE_NUL_MARKER("c")
    QV_TRIGGER_FOUND("'clips_search_insert'") " AND " QV_NUL_ROWS_INDEXED_BEFORE("c") ";\n"
    "INSERT INTO clips_search(rowid, body) SELECT c.id, " QV_SEARCH_BODY("c")
    QV_TRIGGER_FOUND("'clips_search_insert'") " AND " QV_NUL_ROWS_INDEXED_BEFORE("c") ";\n"
    "DROP TRIGGER IF EXISTS clips_search_insert;\n"
    "DROP TRIGGER IF EXISTS clips_search_delete;\n"
    "DROP TRIGGER IF EXISTS clips_search_update;\n"
    "CREATE TRIGGER IF NOT EXISTS clips_search_after_insert AFTER INSERT ON clips BEGIN "
    "INSERT INTO clips_search(rowid, body) VALUES (new.id, " QV_SEARCH_BODY("new") "); END;\n"
    "CREATE TRIGGER IF NOT EXISTS clips_search_after_delete AFTER DELETE ON clips BEGIN "
    "INSERT INTO clips_search(clips_search, rowid, body) VALUES ('delete', old.id, " QV_SEARCH_BODY("old") "); END;\n"
    "CREATE TRIGGER IF NOT EXISTS clips_search_after_update AFTER UPDATE OF text, files, encrypted ON clips BEGIN "
    "INSERT INTO clips_search(clips_search, rowid, body) VALUES ('delete', old.id, " QV_SEARCH_BODY("old") "); "
    "INSERT INTO clips_search(rowid, body) VALUES (new.id, " QV_SEARCH_BODY("new") "); END;\n"
    "RELEASE clips_search_setup;\n";

// Empties the search table and fills it again from every row, as its first
// filling does. Sealing runs it so that neither the segment that indexed the
// old text nor the entry that marks it deleted is left: both hold every
// trigram of it. (FTS5's 'optimize' drops them too, but SQLite 3.40 adds
// two levels to the index with each run and calls the table corrupt past
// 2,000: about a thousand seals.)
inline constexpr std::string_view kRefillClipsSearchSql =
    "INSERT INTO clips_search(clips_search) VALUES ('delete-all');\n"
    "INSERT INTO clips_search(rowid, body) SELECT id, " QV_SEARCH_BODY("clips") " FROM clips;\n";

#undef QV_SEARCH_BODY
#undef QV_NUL_ROWS_INDEXED_BEFORE
#undef QV_BODY_BEFORE_NUL_MARKER
#undef QV_TRIGGER_FOUND
static_assert(kSearchIndexedChars == 1048576, "the limit is written out in QV_SEARCH_BODY");

// Runs kClipsSchemaSql; the error is SQLite's own message. The start-up hook
// runs it after its pragmas and before the tables of the other modules.
Status create_clips_schema(Database& db);

}  // namespace quorvel::db
