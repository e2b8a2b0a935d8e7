/*
 * Supplies test doubles for the application shell. TestSystem answers each platform::System call
 * from public fields a test sets directly, and make_app builds an App whose platform points at
 * such a system. Environment access goes through the vars map, so set_env and unset_env change
 * what later env calls return. executable_path fails while exe is empty, machine_id is always
 * absent, and the folder and console-control calls always return an error.
 */
#pragma once
// Test doubles for the application shell's tests: a scriptable System and
// an App built over it, plus the shared TempDir.

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "app/app.hpp"
#include "platform/system.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::testing {

class TestSystem final : public platform::System {
public:
    std::optional<std::filesystem::path> exe;
    std::optional<std::filesystem::path> roaming;
    // The default is a path that does not exist, so code that writes to the temporary directory
    // fails unless a test sets one.
    std::filesystem::path temp = "/nonexistent-temp";
    std::map<std::string, std::string> vars;
    std::string host;
    // Starts as the test process's real user id.
    unsigned uid = ::getuid();

    Result<std::filesystem::path> executable_path() override {
        if (!exe) return err("no executable path");
        return *exe;
    }
    std::optional<std::filesystem::path> roaming_app_data() override { return roaming; }
    std::filesystem::path temp_dir() override { return temp; }
    std::optional<std::string> env(const std::string& name) override {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    }
    void set_env(const std::string& name, const std::string& value) override { vars[name] = value; }
    void unset_env(const std::string& name) override { vars.erase(name); }
    std::string host_name() override { return host; }
    std::optional<std::string> machine_id() override { return std::nullopt; }
    unsigned user_id() override { return uid; }
    Status open_folder(const std::filesystem::path&) override { return err("not here"); }
    Status on_console_control(std::function<void()>) override { return err("not here"); }
};

// The Platform holds only the address of system, so the TestSystem must stay alive for as long as
// the App can use it.
inline std::unique_ptr<app::App> make_app(TestSystem& system, std::shared_ptr<Clock> clock,
                                          std::optional<std::filesystem::path> portable_root = std::nullopt) {
    platform::Platform p;
    p.system = &system;
    return std::make_unique<app::App>(p, std::move(clock), std::move(portable_root));
}

}  // namespace quorvel::testing
