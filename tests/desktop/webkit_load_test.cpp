// The web engine is loaded on the main thread while the clipboard watcher
// may be loading a picture decoder: both load libraries, and the load of one
// must never wait for the other for good.

#include <gmodule.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/gtk/webkit_api.hpp"

namespace quorvel::platform::gtk {
namespace {

// How long the engine's load may take on a busy machine; past it the child
// counts as hung.
constexpr unsigned kLoadSeconds = 60;

TEST(WebEngineLoad, FinishesWhileAnotherThreadLoadsModules) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child process: a hung load can be ended there.
    EXPECT_EXIT(
        {
            ::alarm(kLoadSeconds);
            std::atomic<bool> stop{false};
            // As gdk-pixbuf does for each picture format on its first use.
            std::thread modules([&stop] {
                while (!stop) {
                    if (GModule* m = g_module_open("libm.so.6", G_MODULE_BIND_LOCAL)) g_module_close(m);
                }
            });
            const bool loaded = static_cast<bool>(load_webkit());
            stop = true;
            modules.join();
            std::_Exit(loaded ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvel::platform::gtk
