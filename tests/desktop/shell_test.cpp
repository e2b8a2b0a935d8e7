// The rest of the GTK shell: the tray icon and its menu, the web views'
// data folder in portable mode, start at log-on through the shell, and a
// window shown again where it is asked to be after it was moved.

#include "support/temp_dir.hpp"
#include "support.hpp"

#include <cstdlib>
#include <filesystem>

#include "base/png.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/posix/system.hpp"

namespace quorvel::platform::gtk {
namespace {

namespace fs = std::filesystem;

using quorvel::testing::TempDir;

// A tray is created once per id. Each menu entry reports "tray/item" to the second handler, and
// the icon reports a press and a release as two separate events to the first.
TEST(GtkTray, MenuItemsAndClicksReachTheirHandlers) {
    QUORVEL_REQUIRE_DISPLAY();
    posix::PosixSystem system;
    GtkShell shell(system, system_clock(), GtkShellOptions{});

    TraySpec spec;
    spec.id = "main";
    spec.tooltip = "拾墨台 Quorvel";
    spec.icon_png = *png::encode_png(png::Rgba{2, 2, std::vector<uint8_t>(16, 90)});
    spec.menu = {TrayMenuItem::item("open", "打开面板"), TrayMenuItem::item("settings", "设置…"),
                 TrayMenuItem::make_separator(), TrayMenuItem::item("quit", "退出 Quorvel")};
    std::vector<TrayIconEvent> icon_events;
    std::vector<std::string> chosen;
    ASSERT_TRUE(shell.create_tray(
        spec, [&](const TrayIconEvent& e) { icon_events.push_back(e); },
        [&](const std::string& tray, const std::string& item) { chosen.push_back(tray + "/" + item); }));
    EXPECT_TRUE(shell.tray_exists("main"));
    // A second tray under an id already in use is refused, whatever handlers it is given.
    EXPECT_FALSE(shell.create_tray(spec, {}, {}));

    // The menu as the user sees it: four entries, the separator in place.
    GtkMenu* menu = shell.tray_menu("main");
    ASSERT_NE(menu, nullptr);
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    // The separator is a child of the menu like any entry, so it sits at index 2, between "设置…"
    // and "退出 Quorvel".
    ASSERT_EQ(g_list_length(items), 4u);
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(g_list_nth_data(items, 2)));
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(g_list_nth_data(items, 1))), "设置…");
    // Activated out of order, quit before open, so the recorded order shows that each activation
    // reaches the handler at once, in the order it happened.
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 3)));
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 0)));
    // gtk_container_get_children returns a new list that the caller frees; the menu items stay
    // owned by the menu.
    g_list_free(items);
    EXPECT_EQ(chosen, (std::vector<std::string>{"main/quit", "main/open"}));

    // A left click: the press and the release, as the icon sees them.
    GtkStatusIcon* icon = shell.tray_icon("main");
    // Hand-built events carry only the button number. They are emitted straight on the status
    // icon, so no real pointer input is involved.
    GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
    press->button.button = 1;
    GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
    release->button.button = 1;
    gboolean handled = FALSE;
    g_signal_emit_by_name(icon, "button-press-event", press, &handled);
    g_signal_emit_by_name(icon, "button-release-event", release, &handled);
    gdk_event_free(press);
    gdk_event_free(release);
    // Index 0 is the press and index 1 the release. Tray id, kind and button are checked on the
    // release only; the state is checked on both.
    ASSERT_EQ(icon_events.size(), 2u);
    EXPECT_EQ(icon_events[1].tray_id, "main");
    EXPECT_EQ(icon_events[1].kind, TrayEventKind::Click);
    EXPECT_EQ(icon_events[1].button, MouseButton::Left);
    EXPECT_EQ(icon_events[0].state, ButtonState::Pressed);
    EXPECT_EQ(icon_events[1].state, ButtonState::Released);

    // Hiding keeps the tray registered. An unknown id returns false and creates nothing.
    ASSERT_TRUE(shell.set_tray_visible("main", false));
    // GtkStatusIcon is deprecated in GTK 3; the macros silence that warning around this one call.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    EXPECT_FALSE(gtk_status_icon_get_visible(icon));
    G_GNUC_END_IGNORE_DEPRECATIONS
    EXPECT_TRUE(shell.tray_exists("main"));
    EXPECT_FALSE(shell.set_tray_visible("other", true));
}

// The web views keep their profile in the folder named by the variable that
// options.webview_data_dir_var points to.
TEST(GtkWebViewData, StaysInTheFolderTheEnvironmentNames) {
    QUORVEL_REQUIRE_DISPLAY();
    TempDir dir;
    const fs::path data = dir.path() / "data" / "webview";
    fs::create_directories(data);
    ::setenv("QUORVEL_TEST_WEBVIEW_DIR", data.c_str(), 1);
    posix::PosixSystem system;
    GtkShellOptions options;
    options.webview_data_dir_var = "QUORVEL_TEST_WEBVIEW_DIR";
    GtkShell shell(system, system_clock(), options);
    shell.dispatch_without_run();
    bool stored = false;
    // Any path but /s.js gets the page, so the spec's "index.html" loads it. Its script writes to
    // localStorage and only then invokes "stored".
    ASSERT_TRUE(shell.set_app_content_handler([](const SchemeRequest& r) {
        SchemeResponse resp;
        const std::string body = r.path == "/s.js"
                                     ? "localStorage.setItem('k', 'v'); window.__QUORVEL__.invoke('stored', {});"
                                     : "<!doctype html><script src=\"/s.js\"></script>";
        resp.headers = {{"Content-Type", r.path == "/s.js" ? "text/javascript" : "text/html"}};
        resp.body.assign(body.begin(), body.end());
        return resp;
    }));
    // Every command is answered with null, so no call on the page is left waiting.
    shell.set_command_handler([&](const CommandRequest& req, std::shared_ptr<Reply> reply) {
        stored = stored || req.command == "stored";
        reply->ok("null");
    });
    WindowSpec spec;
    spec.label = "main";
    spec.url = "index.html";
    // The window stays hidden, yet the page still loads and runs its script.
    spec.visible = false;
    ASSERT_TRUE(shell.create_window(spec));
    // "stored" proves setItem ran. The profile files may land on disk later, hence a second wait.
    ASSERT_TRUE(desktop_test::spin_until([&] { return stored; }, 30000));
    // WebKit keeps its profile there.
    ASSERT_TRUE(desktop_test::spin_until([&] { return !fs::is_empty(data); }, 10000));
    ::unsetenv("QUORVEL_TEST_WEBVIEW_DIR");
}

// A window shown, moved (not by the program), hidden and shown again at the
// position asked for the first time: it opens there again, and is there from
// the moment it is mapped, never first where it was left.
class GtkWindowPosition : public ::testing::Test {
protected:
    // xdotool's arguments, one call each.
    using Steps = std::vector<std::vector<std::string>>;

    // Without an X server or xdotool the test is skipped, not failed. The native handle is kept as
    // a decimal string, the window id that xdotool and shown_at take.
    void SetUp() override {
        if (!desktop_test::display_available()) GTEST_SKIP() << "no X server";
        if (!desktop_test::have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
        shell_.dispatch_without_run();
        WindowSpec spec;
        spec.label = "panel";
        spec.url = "index.html";
        spec.inner_size = {300, 200};
        spec.resizable = false;
        spec.decorations = false;
        spec.always_on_top = true;
        spec.skip_taskbar = true;
        spec.visible = false;
        spec.focused = false;
        ASSERT_TRUE(shell_.create_window(spec));
        id_ = std::to_string(*shell_.native_handle("panel"));
    }

    // ASSERTs inside a helper only return from that helper, so each call is wrapped to stop the
    // test too. The second show_at_asked checks the position again after the move.
    void show_move_hide_show(const Steps& move) {
        ASSERT_NO_FATAL_FAILURE(show_at_asked());
        const auto before = desktop_test::shown_at(id_);
        for (const auto& args : move) ASSERT_TRUE(desktop_test::xdotool(args)) << args.front();
        ASSERT_TRUE(desktop_test::spin_until(
            [&] {
                auto at = desktop_test::shown_at(id_);
                return at && at != before;
            },
            5000))
            << "the window was not moved";
        ASSERT_NO_FATAL_FAILURE(hide());
        ASSERT_NO_FATAL_FAILURE(show_at_asked());
        ASSERT_NO_FATAL_FAILURE(hide());
    }

    // From the asked 310,218 this is a move of 200 right and 120 down.
    Steps moved_by_another_program() const { return {{"windowmove", id_, "510", "338"}}; }

private:
    void show_at_asked() {
        // The position is set before showing. spin_until keeps the first value shown_at reports,
        // so the check is where the window appears on mapping, not where it settles later.
        ASSERT_TRUE(shell_.set_outer_position("panel", Point{310, 218}));
        ASSERT_TRUE(shell_.show("panel"));
        std::optional<std::pair<int, int>> first;
        ASSERT_TRUE(desktop_test::spin_until([&] { return (first = desktop_test::shown_at(id_)).has_value(); }, 10000));
        EXPECT_EQ(*first, std::make_pair(310, 218));
    }

    void hide() {
        ASSERT_TRUE(shell_.hide("panel"));
        // Waits until the window is unmapped, so the next show really maps it again.
        ASSERT_TRUE(desktop_test::spin_until([&] { return !desktop_test::shown_at(id_); }, 5000));
    }

    // Declared before shell_, so it is built first; shell_ takes it in its initializer.
    posix::PosixSystem system_;
    GtkShell shell_{system_, system_clock(), GtkShellOptions{}};
    std::string id_;
};

TEST_F(GtkWindowPosition, AShowingLandsWhereAskedAfterAnotherProgramMovedTheWindow) {
    // With no window manager, xdotool moves the window itself. The case with a manager is the next
    // test.
    if (desktop_test::window_manager_running()) GTEST_SKIP() << "a window manager runs on this display";
    show_move_hide_show(moved_by_another_program());
}

TEST_F(GtkWindowPosition, AShowingLandsWhereAskedAfterTheWindowManagerMovedTheWindow) {
    QUORVEL_REQUIRE_OPENBOX();
    desktop_test::Openbox wm;
    ASSERT_TRUE(wm.start());
    {
        SCOPED_TRACE("moved by another program through the window manager");
        show_move_hide_show(moved_by_another_program());
    }
    {
        SCOPED_TRACE("dragged by the window manager (Alt and the left button)");
        // The press at 330,238 lands 20,20 inside the window at 310,218. Ending at 530,358 drags
        // it by 200,120, to 510,338, the same spot the other program moves it to.
        show_move_hide_show({{"mousemove", "330", "238"},
                             {"keydown", "alt"},
                             {"mousedown", "1"},
                             {"mousemove", "380", "268"},
                             {"mousemove", "430", "298"},
                             {"mousemove", "530", "358"},
                             {"mouseup", "1"},
                             {"keyup", "alt"}});
    }
}

// The entry goes to $XDG_CONFIG_HOME/autostart/quorvel.desktop. After disabling, only
// autostart_is_enabled is checked.
TEST(GtkAutostart, FollowsXdgConfigHome) {
    TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    posix::PosixSystem system;
    GtkShell shell(system, system_clock(), GtkShellOptions{});
    // The config folder starts empty, so both queries report false before enabling.
    EXPECT_FALSE(*shell.autostart_is_enabled());
    EXPECT_FALSE(*shell.autostart_entry_exists());
    ASSERT_TRUE(shell.autostart_enable());
    EXPECT_TRUE(fs::exists(dir.path() / "autostart" / "quorvel.desktop"));
    EXPECT_TRUE(*shell.autostart_is_enabled());
    EXPECT_TRUE(*shell.autostart_entry_exists());
    ASSERT_TRUE(shell.autostart_disable());
    EXPECT_FALSE(*shell.autostart_is_enabled());
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quorvel::platform::gtk
