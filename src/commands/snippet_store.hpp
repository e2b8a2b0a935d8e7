#pragma once
// The snippet table: search, save by id or by abbreviation, delete, count a
// use. Every function runs on a connection whose `database` lock the caller
// holds; none takes a lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_strict.hpp"
#include "base/result.hpp"
#include "db/sqlite.hpp"

namespace quorvel::commands {

struct Snippet {
    int64_t id = 0;
    std::string abbr;
    std::string title;
    std::string content;
    int64_t used_count = 0;
    int64_t updated_at = 0;

    bool operator==(const Snippet&) const = default;
};

// {"id","abbr","title","content","usedCount","updatedAt"} in that order.
json::OrderedJson snippet_to_json(const Snippet& s);
// A compact JSON array of snippets.
std::string snippets_to_json_text(const std::vector<Snippet>& snippets);

// Snippets whose abbreviation, title or content contains the trimmed query in
// the sense of LIKE ('%' and '_' are wildcards), every snippet for a blank
// query; most used first, then most recently saved. A row whose columns are not
// of the snippet's types is left out; a failure while stepping ends the list
// there. Error: the database's message when the statement cannot start.
Result<std::vector<Snippet>> query_snippets(db::Database& db, std::string_view query);

// Saves one snippet and answers its id. The abbreviation is trimmed; title and
// content are stored as given. "缩写和内容不能为空" for an empty content or a
// blank abbreviation. With an id: updates that row (the given id is answered
// even when no row has it). Without: inserts, or updates the row that holds
// the abbreviation, keeping its id and use count. Error: the database's message.
Result<int64_t> upsert_snippet(db::Database& db, std::optional<int64_t> id, std::string_view abbr,
                               std::string_view title, std::string_view content, int64_t now_ms);

// Error: the database's message. An id without a row is no failure.
Status delete_snippet_row(db::Database& db, int64_t id);

// Raises the use count by one.
Status count_snippet_use(db::Database& db, int64_t id);

}  // namespace quorvel::commands
