/*
 * Builds, opens, reveals and closes the one settings window, found by its label. A new window is
 * created hidden from the spec and then shown; an existing one is reused, and a tab reaches it by
 * an event rather than by a new address.
 */
#include "shell/settings_window.hpp"

#include "base/json_strict.hpp"
#include "config/app_config.hpp"
#include "app/app.hpp"
#include "app/logging.hpp"

namespace quorvel::shell {

platform::WindowSpec settings_window_spec(const std::optional<std::string>& tab) {
    platform::WindowSpec spec;
    spec.label = kSettingsLabel;
    // A tab "sync" gives the page document followed by "#settings/sync".
    spec.url = std::string(config::kPageDocument) + "#settings";
    if (tab) spec.url += "/" + *tab;
    spec.title = std::string(config::kSettingsWindowTitle);
    spec.inner_size = platform::LogicalSize{900, 640};
    spec.min_inner_size = platform::LogicalSize{760, 520};
    spec.centred = true;
    // The window is created hidden, so it appears only through the show and set_focus calls that
    // follow creation.
    spec.visible = false;
    spec.focused = true;
    return spec;
}

void open_settings_window(app::App& app, const std::optional<std::string>& tab) {
    platform::WindowShell& shell = *app.platform().shell;
    if (shell.window_exists(kSettingsLabel)) {
        (void)shell.show(kSettingsLabel);
        (void)shell.set_focus(kSettingsLabel);
        // The page keeps its address; the open view switches by the event.
        if (tab) (void)shell.emit(kSettingsLabel, kSwitchTabEvent, json::dump_compact(json::Json(*tab)));
        return;
    }
    if (Status st = shell.create_window(settings_window_spec(tab)); !st) {
        app::log_warn(app::kTargetLib, "打开设置窗口失败: {}", st.error());
        return;
    }
    // The window is shown only when the shell reports that it now exists, since the spec built it
    // hidden.
    if (shell.window_exists(kSettingsLabel)) {
        (void)shell.show(kSettingsLabel);
        (void)shell.set_focus(kSettingsLabel);
    }
}

void close_settings(app::App& app) {
    platform::WindowShell& shell = *app.platform().shell;
    if (shell.window_exists(kSettingsLabel)) (void)shell.close(kSettingsLabel);
}

void reveal_settings_window(app::App& app) {
    platform::WindowShell& shell = *app.platform().shell;
    if (!shell.window_exists(kSettingsLabel)) return;
    (void)shell.show(kSettingsLabel);
    (void)shell.set_focus(kSettingsLabel);
}

}  // namespace quorvel::shell
