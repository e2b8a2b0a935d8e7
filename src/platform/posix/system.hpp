#pragma once
// The System facility on a POSIX (Linux) desktop.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/system.hpp"

namespace quorvel::platform::posix {

class PosixSystem final : public System {
public:
    PosixSystem() = default;

    Result<std::filesystem::path> executable_path() override;
    std::optional<std::filesystem::path> roaming_app_data() override;
    std::filesystem::path temp_dir() override;
    std::optional<std::string> env(const std::string& name) override;
    void set_env(const std::string& name, const std::string& value) override;
    void unset_env(const std::string& name) override;
    std::string host_name() override;
    std::optional<std::string> machine_id() override;
    unsigned user_id() override;
    // Runs "xdg-open" with the folder's absolute path as its one argument.
    Status open_folder(const std::filesystem::path& folder) override;
    // Once per process, whichever object is asked. The waiting thread is
    // named "quorvel-console" and lives until the process ends.
    Status on_console_control(std::function<void()> handler) override;

private:
    std::mutex env_mu_;  // our own readers and writers of the environment
};

}  // namespace quorvel::platform::posix
