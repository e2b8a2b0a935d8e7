#pragma once
// The application handle: the platform facilities, the clock, the logger and
// the one published AppState. Every command, callback and thread of the
// program reaches the shared state through it; there is no global state
// object, so several applications can live side by side in one test.
//
// Threads: platform(), system(), clock() and portable_root() are fixed at
// construction and safe from any thread. The state registry has a lock of its
// own, held only for publication and look-up.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.hpp"
#include "platform/platform.hpp"

namespace quorvel::app {

class Logger;
struct AppState;

class App {
public:
    // `platform` holds non-owning pointers that outlive the App.
    // `portable_root` is the process's portable answer (detect_portable_mode),
    // passed in so that tests can choose it.
    App(platform::Platform platform, std::shared_ptr<Clock> clock,
        std::optional<std::filesystem::path> portable_root);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const platform::Platform& platform() const { return platform_; }
    platform::System& system() const { return *platform_.system; }
    Clock& clock() const { return *clock_; }
    const std::shared_ptr<Clock>& clock_ptr() const { return clock_; }
    const std::optional<std::filesystem::path>& portable_root() const { return portable_root_; }

    // The logger that init_logging started for this application (none before).
    std::shared_ptr<Logger> logger() const;
    void set_logger(std::shared_ptr<Logger> logger);

    // Hands the state to the registry. Only the first publication counts: a
    // later one discards `state` and returns false.
    bool publish_state(std::unique_ptr<AppState> state);

    // The published state; valid for the rest of the App's life. Calling it
    // before publication is a programming error and aborts the process.
    AppState& state() const;
    bool has_state() const;

private:
    const platform::Platform platform_;
    const std::shared_ptr<Clock> clock_;
    const std::optional<std::filesystem::path> portable_root_;

    mutable std::mutex mu_;
    std::shared_ptr<Logger> logger_;
    std::unique_ptr<AppState> state_;
};

}  // namespace quorvel::app
