#pragma once
// The page commands that read and change the settings and ask about the
// application: get_settings, save_settings, get_app_info, is_portable,
// quit_app, reveal_data_dir. Main thread, one at a time.

#include <string>

#include "app/app_fwd.hpp"
#include "app/settings.hpp"
#include "commands/dispatcher.hpp"
#include "shell/services.hpp"

namespace quorvel::shell {

inline constexpr const char* kInvalidHotkeyText = "快捷键格式无效，例如 Ctrl+Shift+V";
inline constexpr const char* kSettingsChangedEvent = "settings-changed";
inline constexpr int64_t kMinSaveMaxItems = 20;
inline constexpr int64_t kMaxSaveMaxItems = 2000;

// The normalisation of a save, before anything is changed: the hotkey
// trimmed of Unicode white space and parsed (kInvalidHotkeyText when it does
// not parse), "maxItems" clamped to 20..2000, port 0 made 47421, the device
// name trimmed and, when blank, `default_device_name`.
Result<app::Settings> normalise_saved_settings(app::Settings settings, const std::string& default_device_name);

// The live settings in their compact JSON, the token and vault values
// included.
commands::CommandResult get_settings(app::App& app);

// Normalises `settings`, keeps the live vault "salt" and "verifier" and,
// when the given token is blank, the live token (all under the settings
// lock), makes the record the live settings and writes the settings file
// after releasing the lock. A failed write answers its text with the new
// record left in force and nothing else done. Otherwise registers the
// hotkey anew, brings start at log-on in line, restarts the sync receiver,
// sends "settings-changed" to "panel" and then "settings", and answers the
// record as saved.
commands::CommandResult save_settings(app::App& app, const ShellServices& services, app::Settings settings);

// Sends "settings-changed" to "panel" and then "settings": the pages reload
// what they show of the program's state.
void tell_windows_settings_changed(app::App& app);

// vault_lock, then the news to the windows: the panel must not go on showing
// the opened text of a sealed item once the vault is locked, wherever the
// lock was asked for.
commands::CommandResult lock_vault_and_tell(app::App& app, const commands::Body<>& lock);

// {"dataDir","deviceName","hotkey","portable","version"}, keys in byte order;
// the data directory is resolved (and created) anew.
commands::CommandResult get_app_info(app::App& app);

commands::CommandResult is_portable(app::App& app);

// Runs the quit path and answers null; the process may end before the page
// sees the answer.
commands::CommandResult quit_app(app::App& app);

// Opens the data directory in the file manager (an argument list, never a
// shell); the error is the system's text.
commands::CommandResult reveal_data_dir(app::App& app);

}  // namespace quorvel::shell
