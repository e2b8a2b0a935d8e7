// The Desktop facility on a bare X server (no window manager): the pointer,
// the screen, the focus, and Ctrl+V reaching another window.

#include "support.hpp"

#include <csignal>

#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/x11_clipboard.hpp"
#include "platform/gtk/x11_desktop.hpp"
#include "platform/gtk/x11_formats.hpp"
#include "platform/posix/system.hpp"

namespace quorvel::platform::gtk {
namespace {

// Runs a command and requires exit code 0 within 5 s; a failing ASSERT returns only from this
// helper, not from the test.
void run(const std::vector<std::string>& argv) {
    auto child = desktop_test::start_child(argv);
    ASSERT_TRUE(child);
    ASSERT_EQ(desktop_test::wait_child(*child, 5000), 0);
}

TEST(X11Desktop, PointerAndScreen) {
    QUORVEL_REQUIRE_DISPLAY();
    if (!desktop_test::have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    X11Desktop desktop(system_clock());
    // xdotool moves the pointer to (123, 45), which cursor_position must read back.
    run({"xdotool", "mousemove", "123", "45"});
    auto at = desktop.cursor_position();
    ASSERT_TRUE(at);
    EXPECT_EQ(*at, (Point{123, 45}));

    auto screen = desktop.screen_size();
    ASSERT_TRUE(screen);
    EXPECT_GT(screen->width, 0);
    // Without panels the work area is the whole monitor, also for a point
    // off the screen (the nearest monitor counts).
    const std::optional<Rect> area = desktop.monitor_work_area(Point{10, 10});
    ASSERT_TRUE(area);
    EXPECT_EQ(*area, (Rect{0, 0, screen->width, screen->height}));
    // A point far off screen gets the work area of its nearest monitor, here the same single one.
    EXPECT_EQ(desktop.monitor_work_area(Point{-500, 99999}), area);

    // 0 and an id that no window uses are not windows, and focusing one fails.
    EXPECT_FALSE(desktop.is_window(0));
    EXPECT_FALSE(desktop.is_window(0x7ffffff));
    EXPECT_FALSE(desktop.set_foreground_window(0x7ffffff));
}

TEST(X11Desktop, FocusAndCtrlVReachAnotherWindow) {
    QUORVEL_REQUIRE_DISPLAY();
    X11Desktop desktop(system_clock());
    X11Clipboard clipboard(system_clock());

    // "Another program": a window with a text field.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    gtk_widget_show_all(window);
    // Waits for the map, then lets the loop run 100 ms more before the XID is taken and queried.
    ASSERT_TRUE(desktop_test::spin_until([&] { return gtk_widget_get_mapped(window); }, 5000));
    desktop_test::spin_for(100);
    const NativeWindow handle = static_cast<NativeWindow>(gdk_x11_window_get_xid(gtk_widget_get_window(window)));
    EXPECT_TRUE(desktop.is_window(handle));
    EXPECT_TRUE(desktop.is_visible(handle));
    EXPECT_FALSE(desktop.is_minimised(handle));

    ASSERT_TRUE(desktop.set_foreground_window(handle));
    ASSERT_TRUE(desktop_test::spin_until([&] { return desktop.foreground_window() == handle; }, 5000));
    // Both the X focus and GTK's own active flag must follow before keys are sent.
    ASSERT_TRUE(desktop_test::spin_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }, 5000));

    const std::string text = "粘贴 reached";
    // Text goes on the clipboard with the open, empty, write, close order that the clipboard
    // needs.
    ASSERT_TRUE(clipboard.try_open());
    ASSERT_TRUE(clipboard.empty());
    ASSERT_TRUE(clipboard.write(kCfUnicodeText, utf8_to_unicode_block(text)));
    clipboard.close();

    // Waits until no modifier keys are held, so held keys do not mix with the synthesized Ctrl+V.
    ASSERT_TRUE(desktop.wait_for_modifiers_released(1000));
    ASSERT_TRUE(desktop.send_ctrl_v());
    EXPECT_TRUE(desktop_test::spin_until([&] { return gtk_entry_get_text(GTK_ENTRY(entry)) == text; }, 5000))
        << "the field holds: " << gtk_entry_get_text(GTK_ENTRY(entry));

    gtk_widget_hide(window);
    // Hiding unmaps the window, which is_visible must report before the window is destroyed.
    ASSERT_TRUE(desktop_test::spin_until([&] { return !desktop.is_visible(handle); }, 5000));
    gtk_widget_destroy(window);
}

// Under Openbox, focus requests go through the window manager; the test is skipped without
// Openbox.
TEST(X11Desktop, FocusGoesThroughTheWindowManagerWhenThereIsOne) {
    QUORVEL_REQUIRE_DISPLAY();
    QUORVEL_REQUIRE_OPENBOX();
    desktop_test::Openbox wm;
    ASSERT_TRUE(wm.start());

    posix::PosixSystem system;
    GtkShell shell(system, system_clock(), GtkShellOptions{});
    shell.dispatch_without_run();
    std::vector<WindowEventKind> events;
    // Records every window event kind, so the first and last can be checked at the end.
    shell.set_window_event_listener([&](WindowEvent& e) { events.push_back(e.kind()); });
    WindowSpec spec;
    spec.label = "panel";
    spec.url = "index.html";
    spec.inner_size = {300, 200};
    spec.decorations = false;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    // Created hidden and unfocused, so the focus request below comes before any map.
    spec.visible = false;
    spec.focused = false;
    ASSERT_TRUE(shell.create_window(spec));
    X11Desktop desktop(system_clock());

    // Asked before the window manager has mapped it: the focus follows the map.
    ASSERT_TRUE(shell.set_focus("panel"));
    ASSERT_TRUE(desktop_test::spin_until([&] { return *shell.is_focused("panel"); }, 10000));
    const NativeWindow panel = *shell.native_handle("panel");
    EXPECT_TRUE(desktop_test::spin_until([&] { return desktop.foreground_window() == panel; }, 5000));

    // Another window takes the focus through _NET_ACTIVE_WINDOW; the panel
    // hears that it lost it.
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show_all(other);
    ASSERT_TRUE(desktop_test::spin_until([&] { return gtk_widget_get_mapped(other); }, 5000));
    const NativeWindow other_handle = static_cast<NativeWindow>(gdk_x11_window_get_xid(gtk_widget_get_window(other)));
    // Asks again on every spin until the window manager hands the focus to the other window, for
    // up to 10 s.
    ASSERT_TRUE(desktop_test::spin_until([&] {
        (void)desktop.set_foreground_window(other_handle);
        return desktop.foreground_window() == other_handle;
    }, 10000));
    ASSERT_TRUE(desktop_test::spin_until([&] { return !*shell.is_focused("panel"); }, 5000));
    // The panel first gained the focus and finally lost it.
    EXPECT_EQ(events.front(), WindowEventKind::FocusGained);
    EXPECT_EQ(events.back(), WindowEventKind::FocusLost);
    gtk_widget_destroy(other);
}

}  // namespace
}  // namespace quorvel::platform::gtk
