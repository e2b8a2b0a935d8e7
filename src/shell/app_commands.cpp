/*
 * Implements the settings and application commands the page calls. A save is first normalised,
 * then merged with the live vault values and token under the settings lock, then written to the
 * settings file from its own copy. Only after that are the hotkey re-registered, start at log-on
 * aligned, the sync receiver restarted and both windows told. The read-only commands take their
 * values from the live settings or the application and answer JSON. lock_vault_and_tell tells the
 * windows only when the wrapped vault lock succeeds.
 */
#include "shell/app_commands.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"
#include "config/app_config.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/data_dir.hpp"
#include "app/settings_file.hpp"
#include "shell/autostart.hpp"
#include "shell/hotkey.hpp"
#include "shell/panel.hpp"
#include "shell/quit.hpp"
#include "shell/settings_window.hpp"

namespace quorvel::shell {

// Every check runs before anything live changes, so a bad hotkey answers kInvalidHotkeyText and
// leaves the settings as they were. The hotkey is trimmed here because parse_shortcut trims
// nothing: " Ctrl+Shift+V " is stored as "Ctrl+Shift+V". A max_items of 5 becomes 20, and 5000
// becomes 2000.
Result<app::Settings> normalise_saved_settings(app::Settings s, const std::string& default_device_name) {
    s.general.hotkey = text::trim_unicode(s.general.hotkey);
    if (!parse_shortcut(s.general.hotkey)) return err(kInvalidHotkeyText);
    s.general.max_items = std::clamp(s.general.max_items, kMinSaveMaxItems, kMaxSaveMaxItems);
    if (s.sync.port == 0) s.sync.port = app::kDefaultSyncPort;
    s.sync.device_name = text::trim_unicode(s.sync.device_name);
    if (s.sync.device_name.empty()) s.sync.device_name = default_device_name;
    return s;
}

commands::CommandResult get_settings(app::App& app) {
    return commands::JsonText{app::settings_reply_json(app::current_settings(app))};
}

commands::CommandResult save_settings(app::App& app, const ShellServices& services, app::Settings settings) {
    auto normalised = normalise_saved_settings(std::move(settings), app::default_device_name(app.system()));
    if (!normalised) return err(normalised.error());
    app::Settings saved = std::move(normalised).value();
    {
        // The merge and the replacement happen in one hold of the lock, so a reader under the same
        // lock sees either the whole old record or the whole new one.
        auto live = app.state().live_settings.lock();
        // The vault's values are set only by the vault commands, and a blank
        // token means "keep mine": the page never sees a reason to resend it.
        saved.vault = live->vault;
        if (text::is_blank(saved.sync.token)) saved.sync.token = live->sync.token;
        *live = saved;
    }
    // Written from this command's own copy, after the lock is released.
    if (Status st = app::write_settings_file(app::resolve_data_dir(app), saved); !st) return err(st.error());

    // These steps come after the file write because a failed write returns early. In that case the
    // new record is live, but the hotkey, start at log-on, listener and windows stay as they were.
    register_hotkey(app);
    sync_autostart(app, saved.general.auto_start);
    // start_sync_listener may be empty; then no sync receiver is restarted.
    if (services.start_sync_listener) services.start_sync_listener(app);
    tell_windows_settings_changed(app);
    return commands::JsonText{app::settings_reply_json(saved)};
}

void tell_windows_settings_changed(app::App& app) {
    platform::WindowShell& shell = *app.platform().shell;
    (void)shell.emit(kPanelLabel, kSettingsChangedEvent, "null");
    (void)shell.emit(kSettingsLabel, kSettingsChangedEvent, "null");
}

commands::CommandResult lock_vault_and_tell(app::App& app, const commands::Body<>& lock) {
    // Only a successful lock notifies the windows. A failed one is returned to the page as it
    // came.
    commands::CommandResult locked = lock(app);
    if (locked) tell_windows_settings_changed(app);
    return locked;
}

commands::CommandResult get_app_info(app::App& app) {
    json::Json info = json::Json::object();  // a std::map: keys in byte order
    info["dataDir"] = text::sanitize_utf8(app::resolve_data_dir(app).string());
    info["deviceName"] = app::current_settings(app).sync.device_name;
    info["hotkey"] = app::current_settings(app).general.hotkey;
    info["portable"] = app.portable_root().has_value();
    info["version"] = std::string(config::kAppVersion);
    return commands::json_value(info);
}

commands::CommandResult is_portable(app::App& app) { return commands::json_bool(app.portable_root().has_value()); }

commands::CommandResult quit_app(app::App& app) {
    quit_application(app);
    return commands::json_null();
}

commands::CommandResult reveal_data_dir(app::App& app) {
    if (Status st = app.system().open_folder(app::resolve_data_dir(app)); !st) return err(st.error());
    return commands::json_null();
}

}  // namespace quorvel::shell
