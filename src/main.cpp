// The process entry of the desktop program: the GTK backend, then the
// application's run. The process ends with _exit: detached threads (the
// clipboard watcher, the sync receiver, the console-control waiter) may still
// be running, and no static destructor may run under them.

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "config/app_config.hpp"
#include "config/embedded_files.hpp"
#include "db/images.hpp"
#include "db/sqlite.hpp"
#include "shell/run.hpp"
#include "platform/gtk/gtk_platform.hpp"

namespace {

void report(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvel;

    // Clips of several MiB pass through many threads (watcher, commands,
    // sync). With a fixed threshold every block from 1 MiB on is mapped on
    // its own and given back when freed; glibc's default raises the threshold
    // after such frees and then keeps the memory in its arenas.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Before anything in the process opens a database.
    (void)db::advise_large_sqlite_allocations();

    platform::gtk::GtkShellOptions shell;
    shell.page_scheme = std::string(config::kPageScheme);
    shell.bridge_scheme = std::string(config::kBridgeScheme);
    shell.app_name = std::string(config::kProductName);
    shell.autostart_file_name = std::string(config::kShortName) + ".desktop";
    shell.webview_data_dir_var = shell::kWebViewDataDirVar;
    const std::span<const uint8_t> icon = config::default_icon_png();
    shell.window_icon_png.assign(icon.begin(), icon.end());
    shell.startup_failure_code = shell::kExitStartupFailed;
    shell.report_failure = [](const std::string& cause) { report(std::string(shell::kStartupFailed) + ": " + cause); };
#ifdef QUORVEL_TEST_WEBKIT_LIBRARY
    // A build for the tests names the engine's library itself.
    shell.webkit_library = QUORVEL_TEST_WEBKIT_LIBRARY;
#endif

    auto backend = platform::gtk::GtkPlatform::create(std::move(shell));
    if (!backend) {
        report(std::string(shell::kStartupFailed) + ": " + backend.error());
        _exit(shell::kExitStartupFailed);
    }
    platform::gtk::GtkPlatform& gtk = **backend;

    // A delete commits and then removes the items' picture files under this
    // lock: a forced end waits for the files to be gone.
    gtk.system.set_exit_guard([] { (void)db::lock_picture_files().release(); });

    shell::RunOptions options;
    options.platform = gtk.platform();
    for (int i = 1; i < argc; ++i) options.launch.args.emplace_back(argv[i]);
    std::error_code ec;
    options.launch.working_dir = std::filesystem::current_path(ec).string();
    options.plugin_calls = [&gtk](config::PluginCommand command, const platform::CommandRequest& request,
                                  const std::shared_ptr<platform::Reply>& reply) {
        return gtk.shell.handle_plugin_call(command, request, reply);
    };

    const int code = shell::run(std::move(options));
    std::fflush(stdout);
    std::fflush(stderr);
    (void)backend.value().release();  // still in use by detached threads until _exit
    _exit(code);
}
