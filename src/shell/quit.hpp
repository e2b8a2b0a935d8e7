#pragma once
// The one way the program ends, and the answer to a later launch.

#include "app/app_fwd.hpp"
#include "platform/shell.hpp"

namespace quorvel::shell {

inline constexpr const char* kTrayId = "main";

// The quit path: unregisters every global shortcut, hides the tray icon
// "main" when it exists, runs a pending wipe of the database's log (under the
// `database` lock), and asks the loop to end with exit code `code`: 0, or
// 101 for a start-up that failed once the start-up hook had run. Each step
// drops its own failure; it returns at once. Main thread (the shell's
// tray and shortcut calls are bound to it); another thread hands it over
// with request_quit. Running it twice is harmless.
void quit_application(app::App& app, int code = 0);

// Any thread: queues quit_application to the main thread (the console-control
// signals arrive on a thread of their own).
void request_quit(app::App& app);

// The single-instance callback: a later launch's arguments and folder are
// ignored and the panel is shown at the cursor, also when it is visible.
void on_second_instance(app::App& app, const platform::LaunchInfo& launch);

}  // namespace quorvel::shell
