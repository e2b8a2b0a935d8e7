#pragma once
// The snippet commands: list (search), save, delete, paste.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"

namespace quorvel::commands {

// Pause between giving the focus back and sending Ctrl+V, and how long the
// watcher ignores clipboard changes after the program's own write.
inline constexpr int64_t kPasteKeyDelayMs = 140;
inline constexpr int64_t kPasteIgnoreClipboardMs = 1600;

// What a paste needs from the layers around the command surface: the
// clipboard writer and the panel. The application supplies both when it
// assembles the command bodies; while either is missing, a paste answers
// not_available_text("paste_snippet") before touching anything.
struct PasteServices {
    // Puts the text on the clipboard as plain Unicode text; the writer's
    // failure text otherwise. Main thread.
    std::function<Status(app::App&, std::string_view text)> set_clipboard_text{};
    // Hides the panel and gives the focus back to the window the user came
    // from. Main thread; takes no lock of the caller's.
    std::function<void(app::App&)> hide_panel_and_restore_focus{};
};

CommandResult list_snippets(app::App& app, const std::string& query);
// The body of save_snippet: one upsert under the `database` lock.
CommandResult store_snippet(app::App& app, std::optional<int64_t> id, const std::string& abbr,
                            const std::string& title, const std::string& content);
CommandResult delete_snippet(app::App& app, int64_t id);
// Counts a use, writes the content to the clipboard, keeps the watcher from
// recording it, hides the panel, waits 140 ms and sends Ctrl+V.
CommandResult paste_snippet(app::App& app, int64_t id, const PasteServices& paste);

}  // namespace quorvel::commands
