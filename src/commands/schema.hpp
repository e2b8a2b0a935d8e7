#pragma once
// The tables the command surface owns: `snippets` and `app_meta`. The start-up
// hook runs them after the clips schema, in this order, in its one batch.

#include <string_view>

#include "base/result.hpp"
#include "db/sqlite.hpp"

namespace quorvel::commands {

inline constexpr std::string_view kSnippetsSchemaSql =
    "CREATE TABLE IF NOT EXISTS snippets ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "abbr TEXT NOT NULL UNIQUE, "
    "title TEXT NOT NULL DEFAULT '', "
    "content TEXT NOT NULL, "
    "used_count INTEGER NOT NULL DEFAULT 0, "
    "updated_at INTEGER NOT NULL);";

inline constexpr std::string_view kAppMetaSchemaSql =
    "CREATE TABLE IF NOT EXISTS app_meta (key TEXT PRIMARY KEY, value TEXT);";

// Creates `snippets`, then `app_meta`, when missing; an existing table is
// never altered. The error is the database's message.
Status create_command_schema(db::Database& db);

}  // namespace quorvel::commands
