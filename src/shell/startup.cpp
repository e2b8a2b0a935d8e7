#include "shell/startup.hpp"

#include <memory>
#include <utility>

#include "base/text.hpp"
#include "commands/schema.hpp"
#include "config/app_config.hpp"
#include "db/clips.hpp"
#include "db/images.hpp"
#include "db/schema.hpp"
#include "db/sqlite.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/data_dir.hpp"
#include "app/logging.hpp"
#include "app/settings_file.hpp"
#include "shell/autostart.hpp"
#include "shell/hotkey.hpp"
#include "shell/quit.hpp"
#include "shell/tray.hpp"
#include "winclip/writer.hpp"

namespace quorvel::shell {

std::string startup_schema_sql() {
    std::string sql = "PRAGMA journal_mode = WAL;\nPRAGMA synchronous = NORMAL;\n";
    sql.append(db::kClipsSchemaSql);
    sql.append(commands::kSnippetsSchemaSql);
    sql.push_back('\n');
    sql.append(commands::kAppMetaSchemaSql);
    sql.push_back('\n');
    return sql;
}

app::Settings normalise_startup_settings(app::Settings s, const std::string& default_device_name) {
    if (text::is_blank(s.sync.device_name)) s.sync.device_name = default_device_name;
    if (s.general.max_items <= 0) s.general.max_items = app::kDefaultMaxItems;
    if (s.sync.port == 0) s.sync.port = app::kDefaultSyncPort;
    return s;
}

Status setup_app(app::App& app, const ShellServices& services, const StartupOptions& options) {
    // 1. Logging; every later step may log.
    if (Status st = app::init_logging(app); !st) return st;
    if (!options.context_warning.empty()) app::log_warn(app::kTargetLib, options.context_warning);

    // 2. The data directory; logging already made it.
    const std::filesystem::path dir = app::resolve_data_dir(app);
    (void)app::set_startup_data_dir(dir);
    // What a crash left half-written; nothing writes pictures or the paste
    // copy before the watcher and the receiver start below.
    db::remove_picture_temp_files(dir);
    winclip::remove_paste_temp_file(dir);

    // 3. The database and its schema.
    auto opened = db::Database::open_connection(dir / kDatabaseFileName);
    if (!opened) return err(kOpenDatabaseFailed + opened.error());
    db::Database database = std::move(opened).value();
    if (Status st = database.exec(startup_schema_sql()); !st) {
        database.close();
        return err(kInitDatabaseFailed + st.error());
    }
    // Pictures a crash wrote before the row naming them was committed; as
    // above, nothing writes pictures yet.
    if (auto named = db::picture_names_in_use(database)) db::remove_unnamed_picture_files(dir, *named);

    // 4. The settings: read once, normalised in memory only.
    const std::string device_name = app::default_device_name(app.system());
    app::Settings settings = normalise_startup_settings(app::load_settings_file(dir, device_name, app.clock()), device_name);
    const bool auto_start = settings.general.auto_start;

    // 5. The shared state; an earlier publication stays.
    auto state = std::make_unique<app::AppState>(std::move(database), std::move(settings));
    if (auto reader = db::Database::open_reader(dir / kDatabaseFileName)) {
        state->history_reader.set(std::move(reader).value());
    } else {
        app::log_warn(app::kTargetLib, "打开历史读取连接失败，列表改用主连接: {}", reader.error());
    }
    (void)app.publish_state(std::move(state));

    // 6. The start line.
    app::log_info(app::kTargetLib, "Quorvel v{} 启动（{}）", config::kAppVersion, app.portable_root() ? "绿色版" : "安装版");

    // 7. The tray: without it the user could not reach the program.
    if (Status st = build_tray(app, options.tray_icon_png); !st) return st;

    // 8-9. Optional integrations: each logs its own failures.
    register_hotkey(app);
    sync_autostart(app, auto_start);

    // 10. The clipboard watcher; without a thread the program runs without capture.
    if (services.start_clipboard_watcher) (void)services.start_clipboard_watcher(app);

    // 11. The sync receiver, when sync is on and a token is set.
    if (services.start_sync_listener) services.start_sync_listener(app);

    // 12. Console control: each signal runs the quit path on the main thread.
    (void)app.system().on_console_control([&app] { request_quit(app); });
    return {};
}

}  // namespace quorvel::shell
