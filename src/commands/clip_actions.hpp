#pragma once
// The copy, paste and pin commands: put a stored item or a text back on the
// clipboard (a paste then hides the panel, hands the focus back and sends
// Ctrl+V), pin or unpin an item, move a pinned item one place.
//
// Every command answers null or one error text and runs on the main thread.
// The `database` lock is held only around loading the item or the pin
// statements, `vault_key` only while it is read; neither is held during the
// clipboard write, the hiding of the panel or the pauses.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "commands/snippets.hpp"
#include "winclip/writer.hpp"

namespace quorvel::db {
struct ClipDto;
}

namespace quorvel::commands {

// How long the watcher ignores clipboard changes after the program's own
// copy; after a paste it is kPasteIgnoreClipboardMs (1600 ms), and the pause
// before Ctrl+V is kPasteKeyDelayMs (140 ms).
inline constexpr int64_t kCopyIgnoreClipboardMs = 1200;

inline constexpr std::string_view kClipNotFoundText = "片段不存在";

// What the pastes need from the application shell.
struct ClipActionServices {
    // Hides the panel and gives the focus back to the window the user came
    // from. Main thread; called with no lock held. While it is missing,
    // paste_clip and paste_text answer not_available_text(name) before
    // touching anything.
    std::function<void(app::App&)> hide_panel_and_restore_focus{};
};

// The clipboard writer over the application: its clipboard and clock, the
// data directory (resolve_data_dir, asked only for pictures), the vault key
// (read under its lock, copied and wiped after use) and the program's PNG
// decode bounds. Without a clipboard facility a write fails as a busy
// clipboard would. Neither raises the watcher's ignore window: the caller
// does, when `clipboard_changed`.
winclip::WriteOutcome write_clip_to_clipboard(app::App& app, const db::ClipDto& clip);
winclip::WriteOutcome set_clipboard_text(app::App& app, std::string_view text);

// Command bodies.
// copy_clip: load, write, ignore window now + 1200 ms. Errors: the
// database's message, kClipNotFoundText, the writer's texts.
CommandResult copy_clip(app::App& app, int64_t id);
// paste_clip: load; "VAULT_LOCKED" for a sealed item while no key is held,
// before anything is written; write; ignore window now + 1600 ms; hide the
// panel and hand the focus back; wait 140 ms; Ctrl+V. A failed write ends
// it: the panel stays and no keys are sent.
CommandResult paste_clip(app::App& app, int64_t id, const ClipActionServices& services);
// copy_text / paste_text: the same for a text, written as it is (empty too).
CommandResult copy_text(app::App& app, const std::string& text);
CommandResult paste_text(app::App& app, const std::string& text, const ClipActionServices& services);
// toggle_pin: pinned = 1 and pinned_at = now, or 0 and 0; null also when no
// row has the id. Error: the database's message.
CommandResult toggle_pin(app::App& app, int64_t id, bool pinned);
// move_pin: exchanges the pinned_at of the item and of its neighbour at
// position + dir in the pinned list (newest pinned_at first), so the item
// moves by dir places and the others keep theirs. Nothing changes when the
// item is not pinned or the neighbour does not exist. Error: the database's
// message (the first update may then stay).
CommandResult move_pin(app::App& app, int64_t id, int64_t dir);

// Plugs the six bodies into `bodies`.
void install_clip_action_bodies(CommandBodies& bodies, ClipActionServices services);

// The writer and panel for paste_snippet, so that a snippet paste takes the
// same road as paste_text. A write that fails after the clipboard was
// emptied still raises the paste's ignore window before the failure is
// returned, so the partial content is not recorded.
PasteServices snippet_paste_services(ClipActionServices services);

}  // namespace quorvel::commands
