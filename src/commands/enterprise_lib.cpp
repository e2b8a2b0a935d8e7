/*
 * Imports a company snippet library and reads it back. The import parses the file outside any
 * lock, then, under the `database` lock, stores the whole record as one `app_meta` row and saves
 * each item as a snippet keyed by its abbreviation. The read answers that row rebuilt as JSON, or
 * null before any import.
 */
#include "commands/enterprise_lib.hpp"

#include <utility>

#include "commands/snippet_store.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"

namespace quorvel::commands {

Status store_enterprise_lib(db::Database& db, const ImportedLibrary& lib, int64_t now_ms) {
    const EnterpriseLib stored{lib.items, now_ms, lib.version};
    // INSERT OR REPLACE on the primary key `key` leaves at most one library row, so each import
    // replaces the previous record whole.
    auto st = db.prepare("INSERT OR REPLACE INTO app_meta (key, value) VALUES ('enterprise_lib', ?1)");
    if (!st) return err(st.error());
    Status done = st->bind_text(1, json::dump_compact(enterprise_lib_to_json(stored)));
    if (done) done = st->run();
    // A failed bind or run returns here, before any snippet is written.
    if (!done) return done;
    for (const EnterpriseItem& item : lib.items) {
        // A refused item (an empty content, a blank abbreviation) stays in the
        // stored library and simply makes no snippet.
        (void)upsert_snippet(db, std::nullopt, item.abbr, item.title, item.content, now_ms);
    }
    // Snippet failures never reach the status: once the record is stored, the import succeeds.
    return {};
}

Result<std::optional<EnterpriseLib>> load_enterprise_lib(db::Database& db) {
    auto st = db.prepare("SELECT value FROM app_meta WHERE key = 'enterprise_lib'");
    if (!st) return err(st.error());
    auto row = st->step();
    if (!row) return err(row.error());
    // No row means no import has happened yet, which is an empty value rather than an error.
    if (!*row) return std::optional<EnterpriseLib>();
    auto lib = enterprise_lib_from_stored(st->column_text(0));
    if (!lib) return err(lib.error());
    return std::optional<EnterpriseLib>(std::move(*lib));
}

CommandResult import_enterprise_lib(app::App& app, const std::string& json_text) {
    // Parsed before the lock is taken: a large file does not hold up the
    // watcher's writes.
    auto parsed = parse_enterprise_file(json_text);
    if (!parsed) return err(parsed.error());
    // The lambda scopes the lock, so it is released before the error or the null answer is built.
    Status stored = [&] {
        auto db = app.state().database.lock();
        return store_enterprise_lib(*db, *parsed, app.clock().now_ms());
    }();
    if (!stored) return err(stored.error());
    return json_null();
}

CommandResult get_enterprise_lib(app::App& app) {
    Result<json::Json> answer = [&]() -> Result<json::Json> {
        auto db = app.state().database.lock();
        auto lib = load_enterprise_lib(*db);
        if (!lib) return err(lib.error());
        // Before the first import the pages get JSON null.
        if (!lib->has_value()) return json::Json(nullptr);
        return enterprise_lib_to_json(**lib);
    }();
    if (!answer) return err(answer.error());
    return json_value(*answer);
}

}  // namespace quorvel::commands
