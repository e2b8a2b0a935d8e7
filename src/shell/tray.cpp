/*
 * Builds the tray icon and routes its events. The icon handler toggles the panel on a released
 * left click. The menu handler dispatches on the item ids fixed in tray_spec; the clear item
 * deletes unpinned clips and their files and then notifies the panel.
 */
#include "shell/tray.hpp"

#include <utility>

#include "db/clips.hpp"
#include "db/images.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/data_dir.hpp"
#include "shell/panel.hpp"
#include "shell/quit.hpp"
#include "shell/settings_window.hpp"

namespace quorvel::shell {

platform::TraySpec tray_spec(std::vector<uint8_t> icon_png) {
    platform::TraySpec spec;
    spec.id = kTrayId;
    spec.tooltip = kTrayTooltip;
    spec.icon_png = std::move(icon_png);
    // These ids are the strings that on_tray_menu_event compares against, so renaming one means
    // changing both.
    spec.menu = {
        platform::TrayMenuItem::item("open", "打开面板"),
        platform::TrayMenuItem::item("settings", "设置…"),
        platform::TrayMenuItem::item("clear", "清空历史（保留置顶）"),
        platform::TrayMenuItem::make_separator(),
        platform::TrayMenuItem::item("quit", "退出 Quorvel"),
    };
    spec.menu_on_left_click = false;
    return spec;
}

Status build_tray(app::App& app, std::vector<uint8_t> icon_png) {
    return app.platform().shell->create_tray(
        tray_spec(std::move(icon_png)),
        [&app](const platform::TrayIconEvent& event) { on_tray_icon_event(app, event); },
        [&app](const std::string& /*tray_id*/, const std::string& item_id) { on_tray_menu_event(app, item_id); });
}

void on_tray_icon_event(app::App& app, const platform::TrayIconEvent& event) {
    // A press and clicks of other buttons fall through, so one left click toggles the panel once.
    if (event.kind == platform::TrayEventKind::Click && event.button == platform::MouseButton::Left &&
        event.state == platform::ButtonState::Released) {
        toggle_panel_window(app);
    }
}

namespace {

void clear_unpinned_history(app::App& app) {
    const std::filesystem::path dir = app::resolve_data_dir(app);
    {
        // The files go under the same locks, so no capture can store an item
        // with one of these pictures in between (picture files first, then
        // the database: see lock_picture_files).
        auto files_lock = db::lock_picture_files();
        auto db = app.state().database.lock();
        auto files = db::clear_clips(*db, /*keep_pinned=*/true);
        // Files are removed only when clear_clips succeeded and returned their names; on failure
        // nothing is deleted and nothing is reported.
        if (files) db::remove_data_files(dir, *files);
    }
    (void)app.platform().shell->emit(kPanelLabel, kClipAddedEvent, "0");
}

}  // namespace

void on_tray_menu_event(app::App& app, const std::string& item_id) {
    if (item_id == "open") {
        show_panel(app);
    } else if (item_id == "settings") {
        open_settings_window(app, std::nullopt);
    } else if (item_id == "clear") {
        clear_unpinned_history(app);
    } else if (item_id == "quit") {
        // Quits with the default exit code 0.
        quit_application(app);
    }
}

}  // namespace quorvel::shell
