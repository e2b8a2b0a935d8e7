// The settings window and the tray icon with its menu.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/images.hpp"
#include "app/data_dir.hpp"
#include "shell/panel.hpp"
#include "shell/settings_window.hpp"
#include "shell/tray.hpp"
#include "shell/shell_support.hpp"

using namespace quorvel;
using namespace quorvel::app;
using namespace quorvel::shell;

namespace {

// ---------------------------------------------------------------- settings window

class SettingsWindowTest : public quorvel::testing::ShellFixture {
protected:
    // The base fixture setup has to run before publish(), and every settings test here relies on
    // both having been done before its first settings call.
    void SetUp() override {
        ShellFixture::SetUp();
        publish();
    }
};

// The spec comes from settings_window_spec with no tab. The window is built hidden (visible is
// false), so opening it always needs a separate show and focus, as the call lists in OpenTable
// show.
TEST_F(SettingsWindowTest, TheWindowAsBuilt) {
    const platform::WindowSpec spec = settings_window_spec(std::nullopt);
    EXPECT_EQ(spec.label, "settings");
    EXPECT_EQ(spec.url, "index.html#settings");
    EXPECT_EQ(spec.title, "Quorvel 设置");
    EXPECT_EQ(spec.inner_size, (platform::LogicalSize{900, 640}));
    EXPECT_EQ(spec.min_inner_size, (platform::LogicalSize{760, 520}));
    EXPECT_TRUE(spec.centred);
    EXPECT_FALSE(spec.visible);
    EXPECT_TRUE(spec.resizable);
    EXPECT_TRUE(spec.decorations);
    EXPECT_FALSE(spec.always_on_top);
    EXPECT_FALSE(spec.skip_taskbar);
}

// Crosses "settings window exists or not" with three tab values. An existing window is shown,
// focused, and sent a switch-tab event only when a tab is given, even an empty one, with the tab
// JSON-quoted as payload. A missing window is built with the tab added to the URL after a slash
// and gets no event. For example, "sync" gives index.html#settings/sync and "" gives
// index.html#settings/.
TEST_F(SettingsWindowTest, OpenTable) {
    struct Case {
        const char* name;
        bool exists;
        std::optional<std::string> tab;
        std::vector<std::string> want_calls;
        std::vector<quorvel::platform::fake::EmittedEvent> want_events;
    };
    const std::vector<Case> cases = {
        {"exists, tab",
         true,
         "sync",
         {"show(settings)", "set_focus(settings)", "emit(settings, switch-tab, \"sync\")"},
         {{"settings", "switch-tab", "\"sync\""}}},
        {"exists, no tab", true, std::nullopt, {"show(settings)", "set_focus(settings)"}, {}},
        {"exists, empty tab",
         true,
         "",
         {"show(settings)", "set_focus(settings)", "emit(settings, switch-tab, \"\")"},
         {{"settings", "switch-tab", "\"\""}}},
        {"missing, tab",
         false,
         "sync",
         {"create_window(settings, index.html#settings/sync)", "show(settings)", "set_focus(settings)"},
         {}},
        {"missing, no tab",
         false,
         std::nullopt,
         {"create_window(settings, index.html#settings)", "show(settings)", "set_focus(settings)"},
         {}},
        {"missing, empty tab",
         false,
         "",
         {"create_window(settings, index.html#settings/)", "show(settings)", "set_focus(settings)"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Closes any window left over from the previous case, so the "missing" cases really start
        // without one.
        if (fp.shell.window("settings")) {
            ASSERT_TRUE(fp.shell.request_close("settings"));
        }
        // The "exists" cases open once with no tab, then clear the recorded calls and events. That
        // way only the second open's effects are compared against the table.
        if (c.exists) open_settings_window(*app, std::nullopt);
        fp.shell.clear_calls();
        fp.shell.clear_emitted();

        open_settings_window(*app, c.tab);

        // The calls are compared in order: create (if any), then show, then set_focus, then emit.
        EXPECT_EQ(shell_calls(), c.want_calls);
        EXPECT_EQ(fp.shell.emitted(), c.want_events);
        const auto w = fp.shell.window("settings");
        ASSERT_TRUE(w.has_value());
        EXPECT_TRUE(w->visible);
        EXPECT_TRUE(w->focused);
    }
    // After six opens, two of them on an existing window, there is still a single window.
    // Reopening never makes a second one.
    EXPECT_EQ(fp.shell.window_labels(), (std::vector<std::string>{"settings"}));
}

// When create_window fails, open_settings_window returns normally and leaves no window. The
// shell's error text ends up in one warning log line.
TEST_F(SettingsWindowTest, ABuildFailureIsOnlyAWarning) {
    fp.shell.fail_operation("create_window", "no display");
    open_settings_window(*app, "about");
    EXPECT_FALSE(fp.shell.window("settings"));
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"WARN quorvel_lib: 打开设置窗口失败: no display"}));
}

// Closing and revealing do nothing at all while there is no window: not even a lookup call is
// recorded.
TEST_F(SettingsWindowTest, CloseAndRevealNeverCreate) {
    fp.shell.clear_calls();
    close_settings(*app);
    reveal_settings_window(*app);
    EXPECT_EQ(shell_calls(), std::vector<std::string>{});
    EXPECT_FALSE(fp.shell.window("settings"));

    open_settings_window(*app, std::nullopt);
    // Hides the window through the fake shell directly, so reveal has to bring back both
    // visibility and focus.
    ASSERT_TRUE(fp.shell.hide("settings").ok());
    reveal_settings_window(*app);
    EXPECT_TRUE(fp.shell.window("settings")->visible);
    EXPECT_TRUE(fp.shell.window("settings")->focused);

    // Closing destroys the window rather than hiding it, so the next open goes through
    // create_window again.
    close_settings(*app);
    EXPECT_FALSE(fp.shell.window("settings"));
    // A fresh window next time, at the page's first address.
    fp.shell.clear_calls();
    open_settings_window(*app, std::nullopt);
    EXPECT_EQ(shell_calls().front(), "create_window(settings, index.html#settings)");
}

// ---------------------------------------------------------------- tray

class TrayTest : public quorvel::testing::ShellFixture {
protected:
    // The database is opened because the tray's clear item works on the clips table.
    TrayTest() : ShellFixture(/*open_database=*/true) {}
    // The panel is created before the tray is built, because tray clicks and the open item act on
    // the "panel" window. The icon bytes {1,2,3} passed here are checked in TheIconAndItsMenu.
    void SetUp() override {
        ShellFixture::SetUp();
        publish();
        create_panel();
        ASSERT_TRUE(build_tray(*app, {1, 2, 3}).ok());
    }

    // Inserts one clip and returns its row id. A non-empty image_file makes the kind "image" and
    // the thumbnail "t_" plus that name; otherwise both file columns are empty. Pinned rows get
    // pinned=1 and pinned_at=5. The database lock is held only for the life of db, that is, until
    // return.
    int64_t add_row(const std::string& hash, bool pinned, const std::string& image_file = "") {
        auto db = state().database.lock();
        auto st = db->prepare(
            "INSERT INTO clips (kind, text, hash, pinned, pinned_at, created_at, image_file, thumb_file) "
            "VALUES (?1, 'x', ?2, ?3, ?4, 1, ?5, ?6)");
        EXPECT_TRUE(st.ok());
        (void)st->bind_text(1, image_file.empty() ? "text" : "image");
        (void)st->bind_text(2, hash);
        (void)st->bind_int64(3, pinned ? 1 : 0);
        (void)st->bind_int64(4, pinned ? 5 : 0);
        (void)st->bind_text(5, image_file);
        (void)st->bind_text(6, image_file.empty() ? "" : "t_" + image_file);
        EXPECT_TRUE(st->run().ok());
        return db->last_insert_rowid();
    }

    // Counts all clips under the database lock; the single step must yield the COUNT row before
    // column 0 is read.
    int64_t row_count() {
        auto db = state().database.lock();
        auto st = db->prepare("SELECT COUNT(*) FROM clips");
        EXPECT_TRUE(st.ok() && st->step().ok());
        return st->column_int64(0);
    }
};

// Every item is enabled, and separators are rendered as "---" so the whole menu, order included,
// is compared in one go. The menu does not open on a left click, which leaves left clicks free to
// toggle the panel.
TEST_F(TrayTest, TheIconAndItsMenu) {
    const auto tray = fp.shell.tray("main");
    ASSERT_TRUE(tray.has_value());
    EXPECT_TRUE(tray->visible);
    EXPECT_EQ(tray->spec.tooltip, "拾墨台 Quorvel");
    EXPECT_EQ(tray->spec.icon_png, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(tray->spec.menu_on_left_click);
    std::vector<std::string> items;
    for (const auto& item : tray->spec.menu) {
        EXPECT_TRUE(item.enabled);
        items.push_back(item.separator ? "---" : item.id + " " + item.text);
    }
    EXPECT_EQ(items, (std::vector<std::string>{"open 打开面板", "settings 设置…", "clear 清空历史（保留置顶）", "---",
                                               "quit 退出 Quorvel"}));
}

TEST_F(TrayTest, OnlyALeftClickReleaseTogglesThePanel) {
    using platform::ButtonState;
    using platform::MouseButton;
    using platform::TrayEventKind;
    // Each of these differs from a left-button click release in exactly one field: the button
    // state, the button, or the event kind.
    const platform::TrayIconEvent ignored[] = {
        {"main", TrayEventKind::Click, MouseButton::Left, ButtonState::Pressed},
        {"main", TrayEventKind::Click, MouseButton::Right, ButtonState::Released},
        {"main", TrayEventKind::Click, MouseButton::Middle, ButtonState::Released},
        {"main", TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Released},
        {"main", TrayEventKind::Enter, MouseButton::Left, ButtonState::Released},
        {"main", TrayEventKind::Move, MouseButton::Left, ButtonState::Released},
        {"main", TrayEventKind::Leave, MouseButton::Left, ButtonState::Released},
    };
    // send_tray_event must report delivery for each event, yet none of them shows the panel.
    for (const auto& e : ignored) ASSERT_TRUE(fp.shell.send_tray_event(e));
    EXPECT_FALSE(fp.shell.window("panel")->visible);

    ASSERT_TRUE(fp.shell.click_tray("main"));
    EXPECT_TRUE(fp.shell.window("panel")->visible);
    ASSERT_TRUE(fp.shell.click_tray("main"));  // visible and focused: hidden again
    EXPECT_FALSE(fp.shell.window("panel")->visible);
}

// Three rows: a pinned one with picture files, an unpinned one with picture files, and an unpinned
// text row. Clearing keeps only the pinned row and its image and thumbnail, removes the other
// picture's two files, and tells the panel with clip-added and payload "0".
TEST_F(TrayTest, ClearKeepsPinnedItemsAndTheirPicturesAndTellsThePanel) {
    const std::filesystem::path dir = resolve_data_dir(*app);
    // The hashes are 64 characters, and the files on disk are named after them, so that add_row's
    // image_file and its "t_" thumbnail match what exists.
    const std::string pinned_hash(64, 'a');
    const std::string gone_hash(64, 'b');
    for (const auto& h : {pinned_hash, gone_hash}) {
        std::filesystem::create_directories(dir / "images");
        std::filesystem::create_directories(dir / "thumbs");
        std::ofstream(dir / "images" / (h + ".png")) << "png";
        std::ofstream(dir / "thumbs" / ("t_" + h + ".png")) << "png";
    }
    add_row(pinned_hash, true, pinned_hash + ".png");
    add_row(gone_hash, false, gone_hash + ".png");
    add_row(std::string(64, 'c'), false);
    fp.shell.clear_emitted();

    ASSERT_TRUE(fp.shell.click_tray_menu("main", "clear"));

    EXPECT_EQ(row_count(), 1);
    EXPECT_TRUE(std::filesystem::exists(dir / "images" / (pinned_hash + ".png")));
    EXPECT_TRUE(std::filesystem::exists(dir / "thumbs" / ("t_" + pinned_hash + ".png")));
    EXPECT_FALSE(std::filesystem::exists(dir / "images" / (gone_hash + ".png")));
    EXPECT_FALSE(std::filesystem::exists(dir / "thumbs" / ("t_" + gone_hash + ".png")));
    EXPECT_EQ(fp.shell.emitted(), (std::vector<quorvel::platform::fake::EmittedEvent>{{"panel", "clip-added", "0"}}));

    // On an empty history, and when the statement fails, the panel still reloads.
    ASSERT_TRUE(fp.shell.click_tray_menu("main", "clear"));
    // Dropping the table makes the next clear's statement fail. The click must still succeed and
    // emit, and nothing is logged.
    ASSERT_TRUE(state().database.lock()->exec("DROP TABLE clips").ok());
    ASSERT_TRUE(fp.shell.click_tray_menu("main", "clear"));
    // One event per clear click since clear_emitted: three in all, including the clear that
    // failed.
    EXPECT_EQ(fp.shell.emitted().size(), 3u);
    EXPECT_TRUE(logs.lines().empty());
}

// The open item only ever shows the panel and never toggles it. The settings item opens the window
// at its base address, and on an existing window it sends no switch-tab event.
TEST_F(TrayTest, OpenSettingsAndQuit) {
    fp.desktop.move_cursor({960, 300});
    ASSERT_TRUE(fp.shell.click_tray_menu("main", "open"));
    EXPECT_TRUE(fp.shell.window("panel")->visible);
    ASSERT_TRUE(fp.shell.click_tray_menu("main", "open"));  // shown again, not hidden
    EXPECT_TRUE(fp.shell.window("panel")->visible);

    ASSERT_TRUE(fp.shell.click_tray_menu("main", "settings"));
    ASSERT_TRUE(fp.shell.window("settings").has_value());
    EXPECT_EQ(fp.shell.window("settings")->spec.url, "index.html#settings");
    fp.shell.clear_emitted();
    ASSERT_TRUE(fp.shell.click_tray_menu("main", "settings"));  // exists: no tab, no event
    EXPECT_TRUE(fp.shell.emitted().empty());

    // Registers a shortcut first, so the test can check that quit removes every registered
    // shortcut, hides the tray icon and exits with code 0.
    ASSERT_TRUE(fp.shell.register_shortcut({{true, false, false, false}, "K"}, [](auto&, auto) {}).ok());
    ASSERT_TRUE(fp.shell.click_tray_menu("main", "quit"));
    EXPECT_EQ(fp.shell.quit_code(), 0);
    EXPECT_FALSE(fp.shell.tray("main")->visible);
    EXPECT_TRUE(fp.shell.registered_shortcuts().empty());
}

}  // namespace
