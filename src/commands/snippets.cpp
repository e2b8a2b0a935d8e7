/*
 * Command bodies for the snippet table. Each one takes the `database` lock only inside an
 * immediately invoked lambda, so the lock is released before the result becomes JSON, and for a
 * paste before any clipboard or focus work. List, save and delete each make one store call. A
 * paste finds the row, counts a use, writes the clipboard, opens a window in which the watcher
 * ignores clipboard changes, hides the panel, waits, then sends Ctrl+V.
 */
#include "commands/snippets.hpp"

#include <utility>
#include <vector>

#include "commands/snippet_store.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"

namespace quorvel::commands {

CommandResult list_snippets(app::App& app, const std::string& query) {
    auto found = [&] {
        auto db = app.state().database.lock();
        return query_snippets(*db, query);
    }();
    if (!found) return err(found.error());
    return JsonText{snippets_to_json_text(*found)};
}

CommandResult store_snippet(app::App& app, std::optional<int64_t> id, const std::string& abbr,
                            const std::string& title, const std::string& content) {
    auto saved = [&] {
        auto db = app.state().database.lock();
        return upsert_snippet(*db, id, abbr, title, content, app.clock().now_ms());
    }();
    if (!saved) return err(saved.error());
    return json_int(*saved);
}

CommandResult delete_snippet(app::App& app, int64_t id) {
    Status done = [&] {
        auto db = app.state().database.lock();
        return delete_snippet_row(*db, id);
    }();
    if (!done) return err(done.error());
    return json_null();
}

CommandResult paste_snippet(app::App& app, int64_t id, const PasteServices& paste) {
    if (!paste.set_clipboard_text || !paste.hide_panel_and_restore_focus) {
        return err(not_available_text("paste_snippet"));
    }
    Result<std::string> content = [&]() -> Result<std::string> {
        auto db = app.state().database.lock();
        // An empty query lists every snippet, and the id is matched in memory, so a paste reads
        // the whole table.
        auto all = query_snippets(*db, "");
        if (!all) return err(all.error());
        for (Snippet& s : *all) {
            if (s.id != id) continue;
            // A use that cannot be counted does not stop the paste.
            (void)count_snippet_use(*db, id);
            return std::move(s.content);
        }
        return err("短语不存在");
    }();
    if (!content) return err(content.error());

    if (Status written = paste.set_clipboard_text(app, *content); !written) return err(written.error());
    // The ignore window is set only after a successful write and starts at the clock's time then:
    // at 10 000 ms it runs until 11 600 ms.
    app.state().ignore_clipboard_until_ms.store(app.clock().now_ms() + kPasteIgnoreClipboardMs);
    paste.hide_panel_and_restore_focus(app);
    app.clock().sleep_ms(kPasteKeyDelayMs);
    // Without a desktop backend the text stays on the clipboard and no key is sent. A failed send
    // still answers null.
    if (platform::Desktop* desktop = app.platform().desktop) (void)desktop->send_ctrl_v();
    return json_null();
}

}  // namespace quorvel::commands
