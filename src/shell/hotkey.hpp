#pragma once
// The global hotkey: one system-wide shortcut, the text of General "hotkey",
// that shows the panel beside the cursor or hides it again.
//
// The program keeps no record of what is registered: the shell holds the one
// registration, and a new registration first drops every shortcut of the
// process. Main thread only.

#include <string_view>

#include "app/app_fwd.hpp"
#include "base/result.hpp"
#include "platform/shell.hpp"

namespace quorvel::shell {

// Reads a shortcut text. Accepted: modifiers ("Ctrl", "Shift", "Alt",
// "Super", each at most once, in any order, any letter case; "Control",
// "CmdOrCtrl", "CommandOrControl", "Option", "Meta", "Win", "Cmd" and
// "Command" as aliases) and one key, joined by "+", or a function key alone.
// Keys, in any letter case: a letter or a digit ("KeyA", "Digit1" too),
// "F1".."F24", the named keys of the browser's keyboard events ("Space",
// "Enter", "Tab", "Escape", "Backspace", "Delete", "Insert", "Home", "End",
// "PageUp", "PageDown", "ArrowUp", ...; "Up", "Esc", "Return", "Del" too)
// and the unshifted punctuation keys, by character ("/") or by name
// ("Slash"). The key comes out in its canonical name: "V", "1", "F5",
// "Space", "ArrowUp", "Slash". Nothing is trimmed: blanks anywhere fail, as
// do an empty text, an empty part, a second key and a key other than a
// function key without a modifier (which would take that key from every
// program). The error says which part failed.
Result<platform::Shortcut> parse_shortcut(std::string_view text);

// Registers the hotkey of the live settings anew: unregisters every shortcut
// of the process, parses the text exactly as stored and registers it with
// on_hotkey. Never fails towards its caller: each failure is a WARN line
// ("注销旧热键失败: {}", "热键格式无效: {}", "注册热键 {} 失败: {}"), success
// an INFO line ("已注册热键 {}"), all under quorvel_lib.
void register_hotkey(app::App& app);

// The shortcut's handler: a press toggles the panel, a release does nothing.
void on_hotkey(app::App& app, const platform::Shortcut& shortcut, platform::KeyState state);

}  // namespace quorvel::shell
