#pragma once
// The start-up hook: run once on the main thread when the loop is ready and
// the panel window exists (hidden), before anything else can happen. It
// brings everything up in a fixed order: logging, the data directory, the
// database and its schema, the settings, the published AppState, the start
// line, the tray, the hotkey, start at log-on, the clipboard watcher, the
// sync receiver and the console-control handler.
//
// It fails only at logging, the database or the tray; everything after the
// tray is logged or dropped and never ends start-up. Nothing is undone on a
// failure: files already made stay.

#include <cstdint>
#include <string>
#include <vector>

#include "app/app_fwd.hpp"
#include "app/settings.hpp"
#include "base/result.hpp"
#include "shell/services.hpp"

namespace quorvel::shell {

inline constexpr const char* kDatabaseFileName = "quorvel.db";
inline constexpr const char* kOpenDatabaseFailed = "打开数据库失败: ";
inline constexpr const char* kInitDatabaseFailed = "初始化数据库失败: ";

struct StartupOptions {
    // The tray icon's picture (PNG); empty: the shell's own icon.
    std::vector<uint8_t> tray_icon_png{};
    // A warning left by building the application context, logged once
    // logging runs; empty for none.
    std::string context_warning{};
};

// The one schema batch, in order: journal_mode = WAL, synchronous = NORMAL,
// the table `clips` with its indexes, `snippets`, `app_meta`. Every statement
// is idempotent.
std::string startup_schema_sql();

// Start-up's normalisation of the settings in hand, read or default: a blank
// device name takes `default_device_name`, "maxItems" of 0 or less takes 200
// (no upper bound here), port 0 takes 47421. Nothing else changes.
app::Settings normalise_startup_settings(app::Settings settings, const std::string& default_device_name);

// The hook. Errors: the logging set-up's cause; "打开数据库失败: " or
// "初始化数据库失败: " with SQLite's message (the connection is closed); the
// shell's text when the tray cannot be built.
Status setup_app(app::App& app, const ShellServices& services, const StartupOptions& options = {});

}  // namespace quorvel::shell
