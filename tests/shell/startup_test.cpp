/*
 * Exercises setup_app, which opens the data directory and logging, loads and normalises settings,
 * and opens and prepares the database. It also removes leftover files and sets up the tray,
 * hotkey, autostart, both services and console-control handling. StartupTest creates the panel
 * first and resolves the same data directory setup_app will use. It stubs both services so each
 * records the shell call count at which it started, and startup_trace() slots those marks back
 * into the call log. Tests then check that trace, the files in the data directory, the live
 * settings and the log lines.
 */
#include "shell/startup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/data_dir.hpp"
#include "app/settings_file.hpp"
#include "shell/shell_support.hpp"

using namespace quorvel;
using namespace quorvel::app;
using namespace quorvel::shell;

namespace {

// Each case edits the defaults into `given` and its expected result into a copy, so a case names
// only the fields it changes. A blank device name (including tab and U+3000) becomes the host
// name, while a non-blank one is kept untrimmed. max_items of 0 or less becomes 200, with no upper
// bound. Port 0 becomes 47421 and any other port stays.
TEST(StartupSettings, NormalisationTable) {
    struct Case {
        const char* name;
        std::function<void(Settings&)> given;
        std::function<void(Settings&)> want;
    };
    const std::vector<Case> cases = {
        {"defaults stay", [](Settings&) {}, [](Settings&) {}},
        {"empty device name", [](Settings& s) { s.sync.device_name = ""; },
         [](Settings& s) { s.sync.device_name = "HOST"; }},
        {"blank device name", [](Settings& s) { s.sync.device_name = " \u3000\t"; },
         [](Settings& s) { s.sync.device_name = "HOST"; }},
        {"a device name is not trimmed", [](Settings& s) { s.sync.device_name = " pc "; },
         [](Settings& s) { s.sync.device_name = " pc "; }},
        {"maxItems 0", [](Settings& s) { s.general.max_items = 0; }, [](Settings& s) { s.general.max_items = 200; }},
        {"maxItems -5", [](Settings& s) { s.general.max_items = -5; }, [](Settings& s) { s.general.max_items = 200; }},
        {"maxItems 1", [](Settings& s) { s.general.max_items = 1; }, [](Settings& s) { s.general.max_items = 1; }},
        {"maxItems 5000 has no upper bound", [](Settings& s) { s.general.max_items = 5000; },
         [](Settings& s) { s.general.max_items = 5000; }},
        {"port 0", [](Settings& s) { s.sync.port = 0; }, [](Settings& s) { s.sync.port = 47421; }},
        {"port 1", [](Settings& s) { s.sync.port = 1; }, [](Settings& s) { s.sync.port = 1; }},
    };
    for (const Case& c : cases) {
        Settings given = default_settings("DEV");
        c.given(given);
        Settings want = given;
        c.want(want);
        EXPECT_EQ(normalise_startup_settings(given, "HOST"), want) << c.name;
    }
}

class StartupTest : public quorvel::testing::ShellFixture {
protected:
    // The panel exists before start-up, as it does under run. It is the single call the
    // data-directory failure test expects.
    void SetUp() override {
        ShellFixture::SetUp();
        create_panel();
        data_dir = resolve_data_dir(*app);
        // Each stub checks that the state is already published when its service starts. It records
        // its position in the call log as a mark.
        services.start_clipboard_watcher = [this](App& a) -> Status {
            EXPECT_TRUE(a.has_state());
            trace.emplace_back(fp.shell.calls().size(), "watcher");
            return watcher_result;
        };
        services.start_sync_listener = [this](App& a) {
            EXPECT_TRUE(a.has_state());
            trace.emplace_back(fp.shell.calls().size(), "sync");
        };
    }

    // Shell calls with the two services and the console-control set-up slotted in.
    std::vector<std::string> startup_trace() {
        std::vector<std::string> all = fp.shell.calls();
        // Inserting from the back keeps earlier indices valid. With marks (4, watcher) and (4,
        // sync), sync goes in at 4 and then watcher at 4, giving watcher then sync.
        for (auto it = trace.rbegin(); it != trace.rend(); ++it) {
            all.insert(all.begin() + static_cast<long>(it->first), it->second);
        }
        std::vector<std::string> out;
        for (const auto& c : all) {
            if (c.rfind("tray_exists(", 0) != 0) out.push_back(c);
        }
        // Console control is a flag on the fake system, not a shell call. It is appended last, so
        // its place in the order is not checked.
        if (fp.system.console_control_installed()) out.push_back("console control");
        return out;
    }

    std::vector<std::string> tables() {
        auto db = state().database.lock();
        auto st = db->prepare(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
        std::vector<std::string> out;
        while (st.ok() && st->step().value()) out.push_back(st->column_text(0));
        return out;
    }

    // Each path gets its parent folders and a one-byte body.
    void write_files(std::initializer_list<std::vector<std::string>> lists) {
        for (const auto& list : lists) {
            for (const std::string& rel : list) {
                std::filesystem::create_directories((data_dir / rel).parent_path());
                std::ofstream(data_dir / rel) << "x";
            }
        }
    }

    // An image row as the history stores it, before start-up opens the file.
    void add_picture_row(const std::string& hash, const std::string& image_file, const std::string& thumb_file) {
        // A separate connection applies the schema and adds the row before setup_app opens the
        // file. setup_app must therefore accept a database that already has its tables.
        auto db = db::Database::open_connection(data_dir / "quorvel.db");
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(db->exec(startup_schema_sql()).ok());
        auto st = db->prepare(
            "INSERT INTO clips (kind, hash, image_file, thumb_file, created_at) VALUES ('image', ?1, ?2, ?3, 1)");
        ASSERT_TRUE(st.ok());
        ASSERT_TRUE(st->bind_text(1, hash).ok() && st->bind_text(2, image_file).ok() &&
                    st->bind_text(3, thumb_file).ok() && st->run().ok());
    }

    std::filesystem::path data_dir;
    ShellServices services;
    Status watcher_result{};
    std::vector<std::pair<size_t, std::string>> trace;
};

// On a first start the old shortcuts are cleared before the hotkey is registered, and autostart is
// enabled because it was off. No settings file is written. The live settings are the defaults with
// the fake host's name, and the panel stays hidden.
TEST_F(StartupTest, FirstStartWithAnEmptyDataDirectory) {
    fp.shell.clear_calls();
    ASSERT_TRUE(setup_app(*app, services).ok());

    EXPECT_EQ(startup_trace(), (std::vector<std::string>{
                                   "create_tray(main)",
                                   "unregister_all_shortcuts()",
                                   "register_shortcut(Ctrl+Shift+V)",
                                   "autostart_is_enabled()",
                                   "autostart_enable()",
                                   "watcher",
                                   "sync",
                                   "console control",
                               }));
    EXPECT_TRUE(std::filesystem::is_regular_file(data_dir / "quorvel.db"));
    // The search table of the history and the tables FTS5 keeps it in.
    EXPECT_EQ(tables(), (std::vector<std::string>{"app_meta", "clips", "clips_search", "clips_search_config",
                                                  "clips_search_data", "clips_search_docsize", "clips_search_idx",
                                                  "clips_search_terms", "snippets"}));
    EXPECT_FALSE(std::filesystem::exists(data_dir / "settings.json"));
    EXPECT_EQ(current_settings(*app), default_settings("test-host"));
    EXPECT_TRUE(fp.shell.tray("main")->visible);
    EXPECT_TRUE(fp.shell.autostart_entry());
    EXPECT_FALSE(fp.shell.window("panel")->visible);
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                                "INFO quorvel_lib: Quorvel v1.0.14 启动（安装版）",
                                "INFO quorvel_lib: 已注册热键 Ctrl+Shift+V",
                            }));
}

// Start-up normalises the settings only in memory and leaves the file's bytes untouched. The token
// is not trimmed. autoStart false leaves no autostart entry.
TEST_F(StartupTest, TheFileIsNormalisedInMemoryOnly) {
    const std::string text =
        R"({"general":{"maxItems":0,"autoStart":false},"sync":{"port":0,"deviceName":"   ","token":" t "}})";
    std::ofstream(data_dir / "settings.json") << text;
    ASSERT_TRUE(setup_app(*app, services).ok());

    const Settings live = current_settings(*app);
    EXPECT_EQ(live.general.max_items, 200);
    EXPECT_EQ(live.sync.port, 47421);
    EXPECT_EQ(live.sync.device_name, "test-host");
    EXPECT_EQ(live.sync.token, " t ");
    EXPECT_FALSE(live.general.auto_start);
    std::stringstream on_disk;
    on_disk << std::ifstream(data_dir / "settings.json").rdbuf();
    EXPECT_EQ(on_disk.str(), text);
    EXPECT_FALSE(fp.shell.autostart_entry());
}

// Unparsable settings give the defaults, and the broken file stays exactly as it was.
TEST_F(StartupTest, AnInvalidFileGivesTheDefaultsAndStaysAsItIs) {
    std::ofstream(data_dir / "settings.json") << "{not json";
    fp.shell.set_autostart_entry(true);
    ASSERT_TRUE(setup_app(*app, services).ok());
    EXPECT_EQ(current_settings(*app), default_settings("test-host"));
    std::stringstream on_disk;
    on_disk << std::ifstream(data_dir / "settings.json").rdbuf();
    EXPECT_EQ(on_disk.str(), "{not json");
}

// Temporary files a crash left while a picture or the paste copy was being
// written are removed at start-up; nothing else in those folders is.
TEST_F(StartupTest, LeftoverTemporaryFilesOfOursAreRemoved) {
    namespace fs = std::filesystem;
    const std::string hash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // Ours are a stored picture or thumbnail name followed by .tmp- and lowercase hex or
    // digit-dash-digit, plus the paste copy's .tmp file. A kept name differs in one point: an
    // empty or uppercase suffix, a base that is not a picture name, a prefix that belongs to the
    // other folder, another name in temp, or a file at the top level.
    const std::vector<std::string> ours = {
        "images/" + hash + ".png.tmp-0123456789abcdef",
        "images/" + hash + ".png.tmp-4242-7",
        "thumbs/t_" + hash + ".png.tmp-fedcba9876543210",
        "temp/clip-paste.png.tmp",
    };
    const std::vector<std::string> kept = {
        "images/" + hash + ".png",
        "thumbs/t_" + hash + ".png",
        "temp/clip-paste.png",
        "images/notes.txt.tmp-0123",
        "images/" + hash + ".png.tmp-",
        "images/" + hash + ".png.tmp-0123ABCD",
        "images/t_" + hash + ".png.tmp-0123",
        "thumbs/" + hash + ".png.tmp-0123",
        "temp/other.png.tmp",
        "settings.json.tmp-0123",
    };
    write_files({ours, kept});
    // The row names the real picture and thumbnail, so the orphan sweep leaves them. Only
    // temporary-file removal is tested.
    add_picture_row(hash, hash + ".png", "t_" + hash + ".png");
    ASSERT_TRUE(setup_app(*app, services).ok());
    for (const std::string& rel : ours) EXPECT_FALSE(fs::exists(data_dir / rel)) << rel;
    for (const std::string& rel : kept) EXPECT_TRUE(fs::exists(data_dir / rel)) << rel;
}

// A crash between writing a picture and committing its row leaves files that
// no row names; start-up removes them, and only pictures of our own naming.
TEST_F(StartupTest, PicturesThatNoRowNamesAreRemoved) {
    namespace fs = std::filesystem;
    const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd');
    const std::vector<std::string> unnamed = {
        "images/" + b + ".png", "thumbs/t_" + b + ".png",
        // The row of c names only its picture, the row of d only its thumbnail.
        "thumbs/t_" + c + ".png", "images/" + d + ".png",
    };
    const std::vector<std::string> kept = {
        "images/" + a + ".png", "thumbs/t_" + a + ".png", "images/" + c + ".png", "thumbs/t_" + d + ".png",
        // Not of our naming, or in the other folder's form.
        "images/t_" + b + ".png", "thumbs/" + b + ".png", "images/" + b + ".PNG", "images/notes.txt",
        "images/" + std::string(64, 'B') + ".png", "temp/" + b + ".png",
    };
    write_files({unnamed, kept});
    add_picture_row(a, a + ".png", "t_" + a + ".png");
    // An empty column names no file. c's row keeps its picture but not its thumbnail, and d's row
    // the reverse.
    add_picture_row(c, c + ".png", "");
    add_picture_row(d, "", "t_" + d + ".png");
    ASSERT_TRUE(setup_app(*app, services).ok());
    for (const std::string& rel : unnamed) EXPECT_FALSE(fs::exists(data_dir / rel)) << rel;
    for (const std::string& rel : kept) EXPECT_TRUE(fs::exists(data_dir / rel)) << rel;
}

// A database that already has the schema and a row survives start-up with its row intact.
TEST_F(StartupTest, ASecondStartKeepsTablesAndRows) {
    {
        auto db = db::Database::open_connection(data_dir / "quorvel.db");
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(db->exec(startup_schema_sql()).ok());
        ASSERT_TRUE(db->exec("INSERT INTO clips (kind, text, hash, created_at) VALUES ('text', 'kept', 'h', 1)").ok());
    }
    ASSERT_TRUE(setup_app(*app, services).ok());
    auto db = state().database.lock();
    auto st = db->prepare("SELECT text FROM clips");
    ASSERT_TRUE(st.ok() && st->step().value());
    EXPECT_EQ(st->column_text(0), "kept");
}

// Failure cases: a folder where the database belongs, a file that is not a database, and a tray
// that cannot be made. The state is published only when the tray fails, since that step comes
// after the database. In every case no service starts, no hotkey is registered and no tray is
// left.
TEST_F(StartupTest, FailuresThatEndStartUp) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string want_prefix;
        bool state_published;
    };
    const std::vector<Case> cases = {
        {"a folder named quorvel.db", [&] { std::filesystem::create_directories(data_dir / "quorvel.db"); },
         "打开数据库失败: ", false},
        {"a file that is not a database", [&] { std::ofstream(data_dir / "quorvel.db") << std::string(4096, 'x'); },
         "初始化数据库失败: file is not a database", false},
        {"no tray", [&] { fp.shell.fail_operation("create_tray", "no tray on this desktop"); },
         "no tray on this desktop", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh application each time: the state is published only once.
        app = std::make_unique<App>(fp.platform(), clock, std::nullopt);
        // remove_all removes either the folder or the file an earlier case left.
        std::filesystem::remove_all(data_dir / "quorvel.db");
        // nullopt clears the tray failure from the previous case.
        fp.shell.fail_operation("create_tray", std::nullopt);
        trace.clear();
        c.arrange();
        fp.shell.clear_calls();

        Status st = setup_app(*app, services);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().rfind(c.want_prefix, 0), 0u) << st.error();
        EXPECT_EQ(app->has_state(), c.state_published);
        EXPECT_TRUE(trace.empty()) << "nothing after the failing step runs";
        EXPECT_TRUE(fp.shell.registered_shortcuts().empty());
        EXPECT_FALSE(fp.shell.tray("main"));
    }
}

// The roaming path is a plain file, so the data directory cannot be made. Logging fails first,
// before any state is published or any shell call after the panel.
TEST_F(StartupTest, WithoutAUsableDataDirectoryLoggingEndsStartUp) {
    std::ofstream(tmp.path() / "file") << "x";
    fp.system.set_roaming_app_data(tmp.path() / "file");
    app = std::make_unique<App>(fp.platform(), clock, std::nullopt);
    Status st = setup_app(*app, services);
    ASSERT_FALSE(st.ok());
    EXPECT_FALSE(app->has_state());
    EXPECT_EQ(fp.shell.calls().size(), 1u);  // the panel, made before
}

// A hotkey already held elsewhere, a read-only autostart and a failing watcher each leave start-up
// running. The first two give WARN lines. Two trace marks show the sync listener still started
// after the watcher failed.
TEST_F(StartupTest, OptionalIntegrationsNeverEndStartUp) {
    fp.shell.set_shortcut_taken({{true, true, false, false}, "V"}, true);
    fp.shell.fail_operation("autostart_enable", "read-only");
    watcher_result = err("no threads left");
    ASSERT_TRUE(setup_app(*app, services).ok());
    EXPECT_TRUE(fp.shell.tray("main")->visible);
    const auto lines = logs.lines();
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "INFO quorvel_lib: Quorvel v1.0.14 启动（安装版）",
                  "WARN quorvel_lib: 注册热键 Ctrl+Shift+V 失败: shortcut Ctrl+Shift+V is held by another program",
                  "WARN quorvel_lib: 开启开机自启失败: read-only",
              }));
    EXPECT_EQ(trace.size(), 2u);  // the receiver was still started
}

// Giving the App a portable root puts the database under root/data and changes the start line.
TEST_F(StartupTest, PortableModeNamesItselfInTheStartLine) {
    app = std::make_unique<App>(fp.platform(), clock, tmp.path() / "stick");
    ASSERT_TRUE(setup_app(*app, services).ok());
    EXPECT_EQ(logs.lines().front(), "INFO quorvel_lib: Quorvel v1.0.14 启动（绿色版）");
    EXPECT_TRUE(std::filesystem::is_regular_file(tmp.path() / "stick" / "data" / "quorvel.db"));
}

// Control events raised on another thread only post the quit path. Nothing happens until
// run_posted runs it on the main thread. Then the code is 0, the tray is hidden and the hotkey is
// released, with two events still giving one quit.
TEST_F(StartupTest, ConsoleControlRunsTheQuitPathOnTheMainThread) {
    ASSERT_TRUE(setup_app(*app, services).ok());
    // The signal arrives on a thread of its own; the quit path is handed over.
    std::thread signal([&] {
        EXPECT_TRUE(fp.system.raise_console_control());
        EXPECT_TRUE(fp.system.raise_console_control());
    });
    signal.join();
    EXPECT_FALSE(fp.shell.quit_code().has_value());
    fp.shell.run_posted();
    EXPECT_EQ(fp.shell.quit_code(), 0);
    EXPECT_FALSE(fp.shell.tray("main")->visible);
    EXPECT_TRUE(fp.shell.registered_shortcuts().empty());
    EXPECT_TRUE(fp.shell.violations().empty());
}

}  // namespace
