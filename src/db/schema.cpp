/*
 * Creates the clips schema by running kClipsSchemaSql on the database.
 */
#include "db/schema.hpp"

namespace quorvel::db {

Status create_clips_schema(Database& db) { return db.exec(kClipsSchemaSql); }

}  // namespace quorvel::db
