#pragma once
// The settings window "settings": an ordinary window showing the settings
// view, created on demand and destroyed when closed. Main thread only.

#include <optional>
#include <string>

#include "app/app_fwd.hpp"
#include "platform/shell.hpp"

namespace quorvel::shell {

inline constexpr const char* kSettingsLabel = "settings";
inline constexpr const char* kSwitchTabEvent = "switch-tab";

// The window as it is built: "index.html#settings", or with a tab
// "index.html#settings/" and the tab as given (an empty tab appends nothing
// after the slash); "Quorvel 设置"; 900 x 640 (at least 760 x 520) logical
// pixels; centred; created hidden, then shown by the caller; otherwise the
// shell's defaults (decorated, resizable, in the taskbar, not on top).
platform::WindowSpec settings_window_spec(const std::optional<std::string>& tab);

// Brings an existing window to the front and, with a tab, sends it
// "switch-tab"; otherwise builds the window at that tab and shows it. A
// failure to build is one WARN line ("打开设置窗口失败: {}"); nothing else is
// reported.
void open_settings_window(app::App& app, const std::optional<std::string>& tab);

// Closes the window when it exists (the page is destroyed with it).
void close_settings(app::App& app);

// Shows and focuses the window when it exists; never creates it.
void reveal_settings_window(app::App& app);

}  // namespace quorvel::shell
