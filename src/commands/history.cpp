/*
 * Serves the history commands over the clips table. list_clips builds the JSON array straight from
 * statement rows through list_clips_json; it prefers the separate `history_reader` connection
 * inside a read transaction and falls back to `database` when the reader is closed. The other
 * commands hold the `database` lock only for their statements. Delete and clear take the
 * picture-file lock before the database lock and collect the picture file names through the
 * database. They then remove those files after the database lock is released, while the file lock
 * is still held.
 */
#include "commands/history.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "db/clip_search.hpp"
#include "db/clips.hpp"
#include "db/images.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/data_dir.hpp"
#include "app/settings.hpp"

namespace quorvel::commands {

namespace {

int64_t count_of(db::Database& db, std::string_view sql) {
    auto st = db.prepare(sql);
    // Any failure to prepare or step, or a missing row, counts as 0, so the stats always answer.
    if (!st) return 0;
    auto row = st->step();
    if (!row || !*row) return 0;
    return st->column_int64(0);
}

}  // namespace

int64_t effective_list_limit(std::optional<int64_t> limit) {
    if (!limit) return kDefaultListLimit;
    // Examples: no limit gives 200, 0 or a negative gives 1, 1000 gives 500, and 50 stays 50.
    return std::clamp<int64_t>(*limit, 1, kMaxListLimit);
}

Result<std::string> list_clips_json(db::Database& db, std::string_view query, std::string_view kind,
                                    std::optional<int64_t> limit) {
    // For a query of "  abc " the search is "abc" and the pattern "%abc%".
    const std::string_view search = text::trim_unicode_view(query);
    std::string pattern;
    pattern.reserve(search.size() + 2);
    pattern += '%';
    pattern += search;
    pattern += '%';
    const std::string_view kind_filter = kind.empty() ? std::string_view("all") : kind;

    std::optional<std::string> narrowing;
    // Only a non-empty search consults the trigram table; an empty one lists with the plain
    // statement and binds no ?5.
    if (!search.empty()) {
        auto q = db::search_narrowing_query(db, search);
        if (!q) return err(q.error());
        narrowing = std::move(*q);
    }

    auto st = db.prepare(narrowing ? kNarrowedListClipsSql : kListClipsSql);
    if (!st) return err(st.error());
    Status bound = st->bind_text(1, search);
    if (bound) bound = st->bind_text(2, pattern);
    if (bound) bound = st->bind_text(3, kind_filter);
    if (bound) bound = st->bind_int64(4, effective_list_limit(limit));
    if (bound && narrowing) bound = st->bind_text(5, *narrowing);
    if (!bound) return err(bound.error());

    std::string out = "[";
    for (;;) {
        auto row = st->step();
        if (!row) return err(row.error());
        if (!*row) break;
        // `out` is "[" before the first row, so only the second and later rows get a leading
        // comma: "[a" becomes "[a,b".
        if (out.size() > 1) out += ',';
        // A row that fails to serialize fails the whole listing; no partial array is returned.
        if (Status written = db::append_clip_json(out, *st); !written) return err(written.error());
    }
    out += ']';
    return out;
}

ClipStats count_clips(db::Database& db) {
    ClipStats s;
    s.total = count_of(db, "SELECT COUNT(*) FROM clips");
    s.pinned = count_of(db, "SELECT COUNT(*) FROM clips WHERE pinned = 1");
    s.image_bytes = count_of(db, "SELECT COALESCE(SUM(bytes),0) FROM clips WHERE kind='image'");
    return s;
}

json::Json clip_stats_to_json(const ClipStats& s) {
    return {{"imageBytes", s.image_bytes}, {"maxItems", s.max_items}, {"pinned", s.pinned}, {"total", s.total}};
}

CommandResult list_clips(app::App& app, const std::string& query, const std::string& kind,
                         std::optional<int64_t> limit) {
    // Each text goes from SQLite's buffer into the answer in one pass, with
    // nothing else done under the lock. On the reader the watcher and the
    // receiver store meanwhile; on `database` they would wait for the list.
    auto listed = [&]() -> Result<std::string> {
        {
            auto reader = app.state().history_reader.lock();
            // A closed reader falls through: its lock is released at the end of this block before
            // `database` is locked, so the two are never held together here.
            if (reader->is_open()) {
                // A search reads in two statements: both see the same commits.
                auto snapshot = db::Transaction::begin_read(*reader);
                if (!snapshot) return err(snapshot.error());
                // The snapshot object stays alive until this return has produced the text.
                return list_clips_json(*reader, query, kind, limit);
            }
        }
        auto db = app.state().database.lock();
        return list_clips_json(*db, query, kind, limit);
    }();
    if (!listed) return err(listed.error());
    return JsonText{std::move(*listed)};
}

CommandResult get_clip(app::App& app, int64_t id) {
    auto loaded = [&] {
        auto db = app.state().database.lock();
        return db::load_clip_by_id(*db, id);
    }();
    if (!loaded) return err(loaded.error());
    // An id with no row answers null rather than an error.
    if (!loaded->has_value()) return json_null();
    return JsonText{db::serialize_clip_json(**loaded)};
}

CommandResult get_stats(app::App& app) {
    ClipStats stats;
    {
        auto db = app.state().database.lock();
        stats = count_clips(*db);
        // The one place two locks are held together: always database first.
        stats.max_items = app::current_settings(app).general.max_items;
    }
    return json_value(clip_stats_to_json(stats));
}

CommandResult delete_clip(app::App& app, int64_t id) {
    const std::filesystem::path data_dir = app::resolve_data_dir(app);
    std::vector<std::string> files;
    // Until the files are gone, so no writer starts naming one of them.
    auto files_lock = db::lock_picture_files();
    {
        auto db = app.state().database.lock();
        const int64_t ids[] = {id};
        // The names are read before the DELETE, while the row still holds them.
        files = db::image_files_of_clips(*db, ids);
        auto st = db->prepare("DELETE FROM clips WHERE id = ?1");
        if (!st) return err(st.error());
        Status done = st->bind_int64(1, id);
        if (done) done = st->run();
        if (!done) return err(done.error());
    }
    // Files are removed after the database lock is released; an id with no row deletes nothing and
    // still answers null.
    db::remove_data_files(data_dir, files);
    return json_null();
}

CommandResult clear_history(app::App& app, bool keep_pinned) {
    const std::filesystem::path data_dir = app::resolve_data_dir(app);
    // Until the files are gone, so no writer starts naming one of them.
    auto files_lock = db::lock_picture_files();
    Result<std::vector<std::string>> files = [&] {
        auto db = app.state().database.lock();
        return db::clear_clips(*db, keep_pinned);
    }();
    if (!files) return err(files.error());
    db::remove_data_files(data_dir, *files);
    // The answer is the count of file names clear_clips returned, not of rows deleted.
    return json_int(static_cast<int64_t>(files->size()));
}

}  // namespace quorvel::commands
