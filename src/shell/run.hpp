#pragma once
// The spine of the program: assembling the application over the platform,
// building the application context, the event loop, and the exit codes.
//
// The program has no command-line options and no main window. run()
// registers the program's handlers with the window shell, builds the
// context on a thread with a large stack, takes the single-instance role,
// and runs the loop; inside it the configured windows are created (the
// panel, hidden) and the start-up hook brings up everything else. From then
// on the program lives in its tray icon, its hotkey and its hidden panel
// until the quit path ends the loop.
//
// Exit codes: 0 for the quit path and for a later launch that handed over to
// the running instance; 101 for every start-up failure, whose text goes to
// the failure sink (standard error) without a dialog. Nothing is undone on a
// failure. The page of a window made at start-up is made once the loop is
// idle, after the start-up hook: when it cannot be made (the web engine
// does not load), its failure also goes to the log as an ERROR line and the
// program ends through the quit path with 101.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_fwd.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "config/app_context.hpp"
#include "platform/platform.hpp"
#include "shell/page_calls.hpp"
#include "shell/services.hpp"

namespace quorvel::shell {

inline constexpr int kExitStartupFailed = 101;
inline constexpr size_t kContextThreadStackBytes = 8 * 1024 * 1024;

// In portable mode the web views keep their profile (cookies, caches, local
// storage) in "data/webview" beside the executable, so nothing of the
// program is left in the user's folders. This variable carries that folder
// to the GTK backend, which builds its web-view data manager there; it plays
// the part that WEBVIEW2_USER_DATA_FOLDER plays for WebView2 on Windows.
inline constexpr const char* kWebViewDataDirVar = "QUORVEL_WEBVIEW_DATA_DIR";

inline constexpr const char* kThreadStartFailed = "unable to create thread with 8MiB stack";
inline constexpr const char* kContextFailed = "unable to create the application context";
inline constexpr const char* kStartupFailed = "Quorvel 启动失败";

struct RunOptions {
    // The facilities; they outlive run().
    platform::Platform platform{};
    std::shared_ptr<Clock> clock = system_clock();
    // This launch, handed to a running instance when there is one.
    platform::LaunchInfo launch{};

    // Builds the application context (the compiled configuration, the page
    // files, the icon); it may throw, which is a fatal start-up failure.
    // Default: the configuration and pages built into the program.
    std::function<config::AppContext()> build_context{};
    // Runs `body` on a thread of `stack_bytes` and waits for it. Default:
    // run_on_thread_with_stack.
    std::function<Status(size_t stack_bytes, const std::function<void()>& body)> run_context_thread{};
    // The portable decision. Default: detect_portable_mode (once per process).
    std::function<std::optional<std::filesystem::path>(platform::System&)> decide_portable{};
    // The services for the application. Default: live_services.
    std::function<ShellServices(app::App&)> make_services{};
    // The backend's plug-in commands (event subscriptions, window dragging).
    PluginCallHandler plugin_calls{};
    // Receives each start-up failure text. Default: one line on stderr.
    std::function<void(const std::string&)> report_failure{};

    // The application stays allocated after run() returns: detached threads
    // (the watcher, the receiver) still use it until the process ends with
    // _exit. Tests without such threads turn this off.
    bool keep_application_alive = true;
};

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it
// to end. Fails, with the system's description, only when the thread cannot
// be made. `body` must not throw.
Status run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& body);

// Assembles and runs the application on the calling (main) thread; returns
// the exit code once the loop has ended or start-up failed. The process
// entry ends the process with that code (_exit: no static destructor runs
// under a live thread).
//
// Order: portable decision and web-view folder; the image scheme
// "quorvel" (serve_clip_image); the command handler; the window-event
// listener; the context (8 MiB thread); single instance (a later launch
// returns 0 here) and the page files; then the loop: the configured windows,
// then setup_app.
int run(RunOptions options);

}  // namespace quorvel::shell
