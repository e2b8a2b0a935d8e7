#pragma once
// The System facility of the desktop program: the POSIX one, with its
// console-control waiter started as soon as this object exists. GTK, WebKit
// and our X connections start threads of their own long before the
// application installs its handler, and every thread must inherit the
// blocked SIGINT, SIGTERM and SIGHUP or the default action (ending the
// process with the signal) would win. Signals that come before the handler
// is installed wait for it. A thread that a library started before main
// (and so before the signals were blocked) hands a signal it catches on to
// the waiter.
//
// Create it first in main, before any other thread exists. Once per process:
// further objects share the one waiter and the one handler.
//
// The handler only asks the main thread to quit, which it does between two
// of its tasks, and one task can take a second or more (a history list that
// holds an item of 100 MB). So after the first signal the waiter ends the
// process itself with exit code 0 once `quit_deadline_ms` has passed without
// the program ending, with a line on the standard error stream. What the
// program stores is written whole or not at all; the exit guard lets it
// hold back the end while work that spans two stores (a database commit and
// the removal of files) is half done.

#include <cstdint>
#include <functional>

#include "platform/posix/system.hpp"

namespace quorvel::platform::gtk {

class DesktopSystem final : public System {
public:
    static constexpr int64_t kQuitDeadlineMs = 500;

    // The deadline counts for the first object only; negative: none.
    explicit DesktopSystem(int64_t quit_deadline_ms = kQuitDeadlineMs);

    Result<std::filesystem::path> executable_path() override { return posix_.executable_path(); }
    std::optional<std::filesystem::path> roaming_app_data() override { return posix_.roaming_app_data(); }
    std::filesystem::path temp_dir() override { return posix_.temp_dir(); }
    std::optional<std::string> env(const std::string& name) override { return posix_.env(name); }
    void set_env(const std::string& name, const std::string& value) override { posix_.set_env(name, value); }
    void unset_env(const std::string& name) override { posix_.unset_env(name); }
    std::string host_name() override { return posix_.host_name(); }
    std::optional<std::string> machine_id() override { return posix_.machine_id(); }
    unsigned user_id() override { return posix_.user_id(); }
    Status open_folder(const std::filesystem::path& folder) override { return posix_.open_folder(folder); }
    // Installs (or replaces) the handler the running waiter calls.
    Status on_console_control(std::function<void()> handler) override;

    // Run on the waiter thread right before it ends the process at the
    // deadline; it may wait, and whatever it locks stays locked.
    void set_exit_guard(std::function<void()> guard);

    // Whether the waiter runs (false when the signals could not be blocked).
    bool waiter_running() const;

private:
    posix::PosixSystem posix_;
};

}  // namespace quorvel::platform::gtk
