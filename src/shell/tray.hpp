#pragma once
// The tray icon "main" and its menu: the program's permanent presence. A
// left click toggles the panel; the menu (right button only) opens the
// panel, opens the settings window, clears the unpinned history or quits.
// Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "app/app_fwd.hpp"
#include "base/result.hpp"
#include "platform/shell.hpp"

namespace quorvel::shell {

inline constexpr const char* kTrayTooltip = "拾墨台 Quorvel";
inline constexpr const char* kClipAddedEvent = "clip-added";

// The icon with its menu, in order: "open" "打开面板", "settings" "设置…",
// "clear" "清空历史（保留置顶）", a separator, "quit" "退出 Quorvel"; the menu
// does not open on a left click. `icon_png` empty: the shell's own icon.
platform::TraySpec tray_spec(std::vector<uint8_t> icon_png);

// Builds the icon and attaches both handlers. The error is the shell's.
Status build_tray(app::App& app, std::vector<uint8_t> icon_png);

// A left-button click, reported on release, toggles the panel; every other
// event of the icon is ignored.
void on_tray_icon_event(app::App& app, const platform::TrayIconEvent& event);

// "open": show the panel; "settings": open the settings window without a
// tab; "clear": delete every unpinned clip with its picture files (a failure
// is silent) and send "clip-added" with 0 to the panel in any case; "quit":
// the quit path. Any other id does nothing.
void on_tray_menu_event(app::App& app, const std::string& item_id);

}  // namespace quorvel::shell
