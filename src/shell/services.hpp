#pragma once
// What the shell starts but does not own: the clipboard watcher, the LAN
// sync receiver and the command bodies of the modules below it that need
// parts of their own. The program passes the real ones (live_services.hpp);
// tests pass their own to see when and how often they are asked.

#include <functional>

#include "app/app_fwd.hpp"
#include "base/result.hpp"
#include "commands/dispatcher.hpp"

namespace quorvel::shell {

struct ShellServices {
    // Starts the clipboard watcher on a detached thread of its own, for the
    // life of the process. The error means the thread could not be started.
    // Called once, by the start-up hook, after the state is published.
    std::function<Status(app::App&)> start_clipboard_watcher{};
    // (Re)starts the sync receiver from the live settings and returns at
    // once; never fails towards its caller. Main thread.
    std::function<void(app::App&)> start_sync_listener{};
    // Fills in the bodies of the modules below the shell that need parts of
    // their own (LAN sync). Called once, when the command bodies are
    // assembled.
    std::function<void(commands::CommandBodies&)> add_command_bodies{};
};

}  // namespace quorvel::shell
