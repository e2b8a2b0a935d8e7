/*
 * Creates `snippets` and then `app_meta`; the first failing statement's status returns at once.
 */
#include "commands/schema.hpp"

namespace quorvel::commands {

Status create_command_schema(db::Database& db) {
    if (auto st = db.exec(kSnippetsSchemaSql); !st) return st;
    return db.exec(kAppMetaSchemaSql);
}

}  // namespace quorvel::commands
