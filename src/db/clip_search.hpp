#pragma once
// Narrowing a history search with the trigram table `clips_search`.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "db/sqlite.hpp"

namespace quorvel::db {

// An FTS5 query for `clips_search` whose rows include every unsealed row
// whose text or file list matches LIKE '%' || search || '%' (ASCII letters
// without regard to case, % and _ as wildcards): narrowing only, LIKE still
// decides. None when narrowing cannot be done or would cost more than
// walking the list: a search of wildcards alone, or of one or two
// characters that are common in the history or have a case outside ASCII.
// `search` is not empty. The caller holds the database lock.
Result<std::optional<std::string>> search_narrowing_query(Database& db, std::string_view search);

}  // namespace quorvel::db
