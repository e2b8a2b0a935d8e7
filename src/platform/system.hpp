#pragma once
// Operating-system facts and services the program needs: paths, environment,
// the file manager, console-control signals.
//
// Every method may be called from any thread unless its comment says otherwise.
// Failures are values; nothing throws.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace quorvel::platform {

class System {
public:
    virtual ~System() = default;

    // Absolute path of the running executable (/proc/self/exe on Linux).
    virtual Result<std::filesystem::path> executable_path() = 0;

    // The user's roaming application-data folder ($XDG_DATA_HOME, else
    // ~/.local/share); absent when it cannot be determined.
    virtual std::optional<std::filesystem::path> roaming_app_data() = 0;

    // The temporary directory ($TMPDIR, else /tmp).
    virtual std::filesystem::path temp_dir() = 0;

    // An environment variable; absent when unset. Set/unset change the
    // process environment (used for the web view's data folder). Change it
    // only before other threads start: libraries read the environment without
    // any lock of ours. A name that is empty or holds '=' is ignored.
    virtual std::optional<std::string> env(const std::string& name) = 0;
    virtual void set_env(const std::string& name, const std::string& value) = 0;
    virtual void unset_env(const std::string& name) = 0;

    // The computer's host name; empty when unknown.
    virtual std::string host_name() = 0;

    // A stable machine identifier (/etc/machine-id on Linux); absent when the
    // machine has none. Callers hash it; it is never stored or shown raw.
    virtual std::optional<std::string> machine_id() = 0;

    // The current user's numeric id (ownership checks of fallback folders).
    virtual unsigned user_id() = 0;

    // Starts the system file manager on `folder` with an argument list (never
    // through a shell). Returns once the process is started.
    virtual Status open_folder(const std::filesystem::path& folder) = 0;

    // Delivers SIGINT, SIGTERM and SIGHUP to `handler`, which runs on a thread
    // of its own (never in signal context), once per signal.
    //
    // Precondition: call it once, from the main thread, before any other
    // thread of the process is started (ours or a library's). It blocks the
    // three signals in the calling thread, and a thread inherits the signal
    // mask of the thread that starts it; a thread started earlier keeps the
    // signals unblocked, may take one itself, and the process then ends with
    // the signal's default action instead of calling `handler`. The GTK
    // backend therefore installs its waiter first, when its system object is
    // made and before GTK starts any thread; a later call there only names
    // the handler.
    virtual Status on_console_control(std::function<void()> handler) = 0;
};

}  // namespace quorvel::platform
