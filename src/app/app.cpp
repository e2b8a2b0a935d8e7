/*
 * Implements the App handle: platform, clock and portable root are fixed at construction, while
 * one mutex guards only the logger and the state slot. The state can be published just once and is
 * then read as a plain reference.
 */
#include "app/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/app_state.hpp"
#include "app/logging.hpp"

namespace quorvel::app {

App::App(platform::Platform platform, std::shared_ptr<Clock> clock,
         std::optional<std::filesystem::path> portable_root)
    : platform_(platform), clock_(std::move(clock)), portable_root_(std::move(portable_root)) {}

App::~App() = default;

std::shared_ptr<Logger> App::logger() const {
    std::lock_guard<std::mutex> g(mu_);
    return logger_;
}

void App::set_logger(std::shared_ptr<Logger> logger) {
    std::lock_guard<std::mutex> g(mu_);
    logger_ = std::move(logger);
}

bool App::publish_state(std::unique_ptr<AppState> state) {
    std::lock_guard<std::mutex> g(mu_);
    // A later publication returns false, and the AppState passed in is destroyed when `state` goes
    // out of scope.
    if (state_) return false;
    state_ = std::move(state);
    // Publishing null leaves the slot empty and returns false, so a later non-null state can still
    // be published.
    return state_ != nullptr;
}

AppState& App::state() const {
    AppState* s = nullptr;
    {
        std::lock_guard<std::mutex> g(mu_);
        s = state_.get();
    }
    // The lock is already released here; the raw pointer stays valid because state_ is only filled
    // while empty and is never replaced.
    if (s == nullptr) {
        std::fputs("quorvel: application state used before it was published\n", stderr);
        std::abort();
    }
    return *s;
}

bool App::has_state() const {
    std::lock_guard<std::mutex> g(mu_);
    return state_ != nullptr;
}

}  // namespace quorvel::app
