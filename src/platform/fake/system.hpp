#pragma once
// An in-memory System for tests: fixed paths and identity that the test sets,
// an environment of its own (the process environment is never touched), a
// record of folders opened, and a console-control signal the test raises.
// Thread-safe.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/system.hpp"

namespace quorvel::platform::fake {

class FakeSystem final : public System {
public:
    // Defaults: executable "/opt/quorvel/quorvel", roaming data
    // "/home/tester/.local/share", temp "/tmp", host "test-host", machine id
    // "0123456789abcdef0123456789abcdef", user id 1000, empty environment.
    FakeSystem();

    // ---- System ----
    Result<std::filesystem::path> executable_path() override;
    std::optional<std::filesystem::path> roaming_app_data() override;
    std::filesystem::path temp_dir() override;
    std::optional<std::string> env(const std::string& name) override;
    void set_env(const std::string& name, const std::string& value) override;
    void unset_env(const std::string& name) override;
    std::string host_name() override;
    std::optional<std::string> machine_id() override;
    unsigned user_id() override;
    Status open_folder(const std::filesystem::path& folder) override;
    Status on_console_control(std::function<void()> handler) override;

    // ---- set-up ----
    void set_executable_path(Result<std::filesystem::path> path);
    void set_roaming_app_data(std::optional<std::filesystem::path> dir);
    void set_temp_dir(std::filesystem::path dir);
    void set_host_name(std::string name);
    void set_machine_id(std::optional<std::string> id);
    void set_user_id(unsigned uid);
    void fail_open_folder(std::optional<std::string> error);

    // ---- inspection and driving ----
    std::map<std::string, std::string> environment() const;
    std::vector<std::filesystem::path> opened_folders() const;
    bool console_control_installed() const;
    // Delivers one console-control signal: runs the handler on the calling
    // thread. False when none is installed.
    bool raise_console_control();

    std::vector<std::string> calls() const;
    void clear_calls();

private:
    mutable std::mutex mu_;
    Result<std::filesystem::path> exe_;
    std::optional<std::filesystem::path> roaming_;
    std::filesystem::path temp_;
    std::map<std::string, std::string> env_;
    std::string host_;
    std::optional<std::string> machine_id_;
    unsigned uid_ = 1000;
    std::optional<std::string> open_folder_error_;
    std::vector<std::filesystem::path> opened_;
    std::shared_ptr<std::function<void()>> console_;
    std::vector<std::string> calls_;
};

}  // namespace quorvel::platform::fake
