// The web engine is loaded on the main thread while the clipboard watcher
// may be loading a picture decoder: both load libraries, and the load of one
// must never wait for the other for good. And it is loaded from where the
// system installs it, whatever lies in the folder the program was started
// from.

#include <dlfcn.h>
#include <gmodule.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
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

// A folder the program is started from (downloads, a checkout) holds files
// named after the engine: a libtool archive that names a library elsewhere,
// and an empty file with ".so" added. Given the engine's bare name, GModule
// takes either from the working directory. The engine still comes from the
// system, and no code of the planted files runs, also when the engine is
// found through the loader's folders because the path given lacks it.
TEST(WebEngineLoad, ComesFromTheSystemWhateverTheWorkingDirectoryHolds) {
    namespace fs = std::filesystem;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path planted = QUORVEL_PLANTED_LIBRARY;
    struct Case {
        const char* folder;
        bool archive;
        bool empty_library;
        bool path_lacks_engine;
    };
    const Case cases[] = {
        {"archive", true, false, false},
        {"empty-library", false, true, false},
        {"both", true, true, false},
        {"both-path-lacks-engine", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // A fixed folder: the child process that loads is this test run again.
        const fs::path dir = fs::path(QUORVEL_PLANTED_DIRS) / c.folder;
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (c.archive) {
            std::ofstream(dir / "libwebkit2gtk-4.1.so.0.la")
                << "dlname='" << planted.filename().string() << "'\n"
                << "libdir='" << planted.parent_path().string() << "'\n"
                << "installed=yes\n";
        }
        if (c.empty_library) std::ofstream(dir / "libwebkit2gtk-4.1.so.0.so").flush();
        const std::string library =
            c.path_lacks_engine ? (dir / "gone" / "libwebkit2gtk-4.1.so.0").string() : system_webkit_library();
        EXPECT_EXIT(
            {
                ::alarm(kLoadSeconds);
                if (::chdir(dir.c_str()) != 0) std::_Exit(3);
                if (!load_webkit(library)) std::_Exit(2);
                Dl_info info{};
                const auto* function = reinterpret_cast<const void*>(webkit_functions().webkit_web_view_get_type);
                if (!::dladdr(function, &info) || !info.dli_fname) std::_Exit(4);
                std::error_code ec;
                std::_Exit(fs::equivalent(info.dli_fname, system_webkit_library(), ec) ? 0 : 5);
            },
            ::testing::ExitedWithCode(0), "");
        EXPECT_FALSE(fs::exists(dir / "planted-ran"));
    }
}

}  // namespace
}  // namespace quorvel::platform::gtk
