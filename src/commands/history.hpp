#pragma once
// The history commands: list and search, read one, count, delete one, clear.
// Each runs its statements on the one connection under the `database` lock;
// picture files are removed after the lock is released.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "db/clips.hpp"
#include "db/sqlite.hpp"

namespace quorvel::commands {

inline constexpr int64_t kDefaultListLimit = 200;
inline constexpr int64_t kMaxListLimit = 500;

// The statements of the list: ?1 the trimmed query, ?2 '%' query '%', ?3 the
// kind or 'all', ?4 the limit, ?5 (second only) search_narrowing_query.
// Both walk idx_clips_list in list order and stop at the limit. The second
// also asks the trigram table which rows can match (?5): that check needs
// only the index, so a row is read only when it may match, and a search that
// matches little reads little. LIKE decides in both, so they list the same
// rows.
#define QV_LIST_WHERE                                                                    \
    "SELECT * FROM clips\n"                                                              \
    "WHERE (?1 = '' OR text LIKE ?2 OR files LIKE ?2 OR (encrypted = 1 AND ?1 <> ''))\n" \
    "AND (?3 = 'all' OR kind = ?3)\n"
#define QV_LIST_ORDER                                          \
    "ORDER BY pinned DESC, pinned_at DESC, created_at DESC\n" \
    "LIMIT ?4"
inline constexpr std::string_view kListClipsSql = QV_LIST_WHERE QV_LIST_ORDER;
inline constexpr std::string_view kNarrowedListClipsSql =
    QV_LIST_WHERE "AND (encrypted = 1 OR id IN (SELECT rowid FROM clips_search WHERE clips_search MATCH ?5))\n"
        QV_LIST_ORDER;
#undef QV_LIST_WHERE
#undef QV_LIST_ORDER

// 200 when absent, else clamped to 1..500.
int64_t effective_list_limit(std::optional<int64_t> limit);

// The listing as a compact JSON array of ClipDto, on a connection whose lock
// the caller holds. `query` is trimmed of Unicode white space and matched
// with LIKE between '%' (no escaping), narrowed first through the trigram
// table where that pays; an empty `kind` means "all". Pinned rows first
// (newest pin first), then newest first. Error: the database's message; no
// partial list.
Result<std::string> list_clips_json(db::Database& db, std::string_view query, std::string_view kind,
                                    std::optional<int64_t> limit);

// {"imageBytes","maxItems","pinned","total"}; a count that fails reads 0.
struct ClipStats {
    int64_t image_bytes = 0;
    int64_t max_items = 0;
    int64_t pinned = 0;
    int64_t total = 0;
};
ClipStats count_clips(db::Database& db);  // max_items left 0
json::Json clip_stats_to_json(const ClipStats& s);

// Command bodies.
CommandResult list_clips(app::App& app, const std::string& query, const std::string& kind,
                         std::optional<int64_t> limit);
CommandResult get_clip(app::App& app, int64_t id);
CommandResult get_stats(app::App& app);
CommandResult delete_clip(app::App& app, int64_t id);
CommandResult clear_history(app::App& app, bool keep_pinned);

}  // namespace quorvel::commands
