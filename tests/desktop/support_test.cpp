// The desktop tests' window search: the program and its web processes make
// and destroy windows while they start, and a search that then reports a
// window as missing makes a test read a wrong state of the screen.

#include "support.hpp"

#include <atomic>
#include <thread>

#include "platform/gtk/x11_include.hpp"

namespace quorvel::desktop_test {
namespace {

TEST(VisibleWindows, FindAWindowWhileAnotherClientMakesAndDestroysWindows) {
    QUORVEL_REQUIRE_DISPLAY();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "search target");
    gtk_widget_show(window);
    std::optional<std::string> id;
    ASSERT_TRUE(spin_until([&] { return (id = visible_window("search target")).has_value(); }, 10000));

    std::atomic<bool> stop{false};
    std::thread churn([&stop] {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return;
        const Window root = DefaultRootWindow(d);
        while (!stop) {
            std::vector<Window> made;
            for (int i = 0; i < 50; ++i) made.push_back(XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0));
            XFlush(d);
            for (Window w : made) XDestroyWindow(d, w);
            XSync(d, False);
        }
        XCloseDisplay(d);
    });
    int missed = 0;
    for (int n = 0; n < 200; ++n) {
        if (visible_window("search target") != id) ++missed;
    }
    stop = true;
    churn.join();
    gtk_widget_destroy(window);
    EXPECT_EQ(missed, 0) << "of 200 searches";
}

}  // namespace
}  // namespace quorvel::desktop_test
