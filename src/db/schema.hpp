#pragma once
// The table `clips`: the clipboard history, one row per distinct content.

#include <string_view>

#include "base/result.hpp"
#include "db/sqlite.hpp"

namespace quorvel::db {

// The table and its two indexes. Idempotent: an existing table is left as it
// is (there is no schema version and no migration). AUTOINCREMENT keeps ids
// from being handed out twice, even after the newest rows were deleted.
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
    "CREATE INDEX IF NOT EXISTS idx_clips_created ON clips(created_at DESC);\n";

// Runs kClipsSchemaSql; the error is SQLite's own message. The start-up hook
// runs it after its pragmas and before the tables of the other modules.
Status create_clips_schema(Database& db);

}  // namespace quorvel::db
