// The rest of the GTK shell: the tray icon and its menu, the web views'
// data folder in portable mode, start at log-on through the shell.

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
    EXPECT_FALSE(shell.create_tray(spec, {}, {}));

    // The menu as the user sees it: four entries, the separator in place.
    GtkMenu* menu = shell.tray_menu("main");
    ASSERT_NE(menu, nullptr);
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    ASSERT_EQ(g_list_length(items), 4u);
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(g_list_nth_data(items, 2)));
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(g_list_nth_data(items, 1))), "设置…");
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 3)));
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 0)));
    g_list_free(items);
    EXPECT_EQ(chosen, (std::vector<std::string>{"main/quit", "main/open"}));

    // A left click: the press and the release, as the icon sees them.
    GtkStatusIcon* icon = shell.tray_icon("main");
    GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
    press->button.button = 1;
    GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
    release->button.button = 1;
    gboolean handled = FALSE;
    g_signal_emit_by_name(icon, "button-press-event", press, &handled);
    g_signal_emit_by_name(icon, "button-release-event", release, &handled);
    gdk_event_free(press);
    gdk_event_free(release);
    ASSERT_EQ(icon_events.size(), 2u);
    EXPECT_EQ(icon_events[1].tray_id, "main");
    EXPECT_EQ(icon_events[1].kind, TrayEventKind::Click);
    EXPECT_EQ(icon_events[1].button, MouseButton::Left);
    EXPECT_EQ(icon_events[0].state, ButtonState::Pressed);
    EXPECT_EQ(icon_events[1].state, ButtonState::Released);

    ASSERT_TRUE(shell.set_tray_visible("main", false));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    EXPECT_FALSE(gtk_status_icon_get_visible(icon));
    G_GNUC_END_IGNORE_DEPRECATIONS
    EXPECT_TRUE(shell.tray_exists("main"));
    EXPECT_FALSE(shell.set_tray_visible("other", true));
}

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
    ASSERT_TRUE(shell.set_app_content_handler([](const SchemeRequest& r) {
        SchemeResponse resp;
        const std::string body = r.path == "/s.js"
                                     ? "localStorage.setItem('k', 'v'); window.__QUORVEL__.invoke('stored', {});"
                                     : "<!doctype html><script src=\"/s.js\"></script>";
        resp.headers = {{"Content-Type", r.path == "/s.js" ? "text/javascript" : "text/html"}};
        resp.body.assign(body.begin(), body.end());
        return resp;
    }));
    shell.set_command_handler([&](const CommandRequest& req, std::shared_ptr<Reply> reply) {
        stored = stored || req.command == "stored";
        reply->ok("null");
    });
    WindowSpec spec;
    spec.label = "main";
    spec.url = "index.html";
    spec.visible = false;
    ASSERT_TRUE(shell.create_window(spec));
    ASSERT_TRUE(desktop_test::spin_until([&] { return stored; }, 30000));
    // WebKit keeps its profile there.
    ASSERT_TRUE(desktop_test::spin_until([&] { return !fs::is_empty(data); }, 10000));
    ::unsetenv("QUORVEL_TEST_WEBVIEW_DIR");
}

TEST(GtkAutostart, FollowsXdgConfigHome) {
    TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    posix::PosixSystem system;
    GtkShell shell(system, system_clock(), GtkShellOptions{});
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
