#include "platform/fake/system.hpp"

namespace quorvel::platform::fake {

// The executable path starts as a successful Result holding a path. set_executable_path can later
// replace it with an error.
FakeSystem::FakeSystem()
    : exe_(std::filesystem::path("/opt/quorvel/quorvel")),
      roaming_(std::filesystem::path("/home/tester/.local/share")),
      temp_("/tmp"),
      host_("test-host"),
      machine_id_("0123456789abcdef0123456789abcdef") {}

Result<std::filesystem::path> FakeSystem::executable_path() {
    std::lock_guard lock(mu_);
    // Each log entry is the method name, with the arguments in parentheses for methods that take
    // any, for example "env(HOME)" or "set_env(A, b)".
    calls_.push_back("executable_path");
    return exe_;
}

std::optional<std::filesystem::path> FakeSystem::roaming_app_data() {
    std::lock_guard lock(mu_);
    calls_.push_back("roaming_app_data");
    return roaming_;
}

std::filesystem::path FakeSystem::temp_dir() {
    std::lock_guard lock(mu_);
    calls_.push_back("temp_dir");
    return temp_;
}

std::optional<std::string> FakeSystem::env(const std::string& name) {
    std::lock_guard lock(mu_);
    calls_.push_back("env(" + name + ")");
    auto it = env_.find(name);
    // A name that was never set gives nullopt, which differs from a name set to the empty string.
    if (it == env_.end()) return std::nullopt;
    return it->second;
}

void FakeSystem::set_env(const std::string& name, const std::string& value) {
    std::lock_guard lock(mu_);
    // The call is logged before the name is checked, so a rejected set_env still shows up in
    // calls().
    calls_.push_back("set_env(" + name + ", " + value + ")");
    // Empty names and names containing '=' are dropped without notice, so set_env("A=B", "x")
    // leaves the environment unchanged.
    if (name.empty() || name.find('=') != std::string::npos) return;
    env_[name] = value;
}

void FakeSystem::unset_env(const std::string& name) {
    std::lock_guard lock(mu_);
    calls_.push_back("unset_env(" + name + ")");
    // Erasing a name that is not present does nothing.
    env_.erase(name);
}

std::string FakeSystem::host_name() {
    std::lock_guard lock(mu_);
    calls_.push_back("host_name");
    return host_;
}

std::optional<std::string> FakeSystem::machine_id() {
    std::lock_guard lock(mu_);
    calls_.push_back("machine_id");
    return machine_id_;
}

unsigned FakeSystem::user_id() {
    std::lock_guard lock(mu_);
    calls_.push_back("user_id");
    return uid_;
}

Status FakeSystem::open_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(mu_);
    calls_.push_back("open_folder(" + folder.string() + ")");
    // While a failure text is set, the folder is not added to opened_. Passing nullopt to
    // fail_open_folder brings back success.
    if (open_folder_error_) return err(*open_folder_error_);
    opened_.push_back(folder);
    return {};
}

Status FakeSystem::on_console_control(std::function<void()> handler) {
    std::lock_guard lock(mu_);
    calls_.push_back("on_console_control");
    if (!handler) return err("no console-control handler");
    // A second install fails and leaves the first handler in place.
    if (console_) return err("console-control handler already installed");
    // The copy that raise_console_control takes keeps the handler alive while it runs outside the
    // lock, so the handler may call back into this object without deadlocking on mu_.
    console_ = std::make_shared<std::function<void()>>(std::move(handler));
    return {};
}

void FakeSystem::set_executable_path(Result<std::filesystem::path> path) {
    std::lock_guard lock(mu_);
    // The set-up methods do not add entries to calls_, so the log holds only interface calls.
    exe_ = std::move(path);
}

void FakeSystem::set_roaming_app_data(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(mu_);
    roaming_ = std::move(dir);
}

void FakeSystem::set_temp_dir(std::filesystem::path dir) {
    std::lock_guard lock(mu_);
    temp_ = std::move(dir);
}

void FakeSystem::set_host_name(std::string name) {
    std::lock_guard lock(mu_);
    host_ = std::move(name);
}

void FakeSystem::set_machine_id(std::optional<std::string> id) {
    std::lock_guard lock(mu_);
    machine_id_ = std::move(id);
}

void FakeSystem::set_user_id(unsigned uid) {
    std::lock_guard lock(mu_);
    uid_ = uid;
}

void FakeSystem::fail_open_folder(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    open_folder_error_ = std::move(error);
}

std::map<std::string, std::string> FakeSystem::environment() const {
    std::lock_guard lock(mu_);
    return env_;
}

std::vector<std::filesystem::path> FakeSystem::opened_folders() const {
    std::lock_guard lock(mu_);
    return opened_;
}

bool FakeSystem::console_control_installed() const {
    std::lock_guard lock(mu_);
    return console_ != nullptr;
}

bool FakeSystem::raise_console_control() {
    std::shared_ptr<std::function<void()>> handler;
    {
        std::lock_guard lock(mu_);
        // Only the pointer is copied under the lock. The handler runs after the lock is released.
        handler = console_;
    }
    if (!handler) return false;
    (*handler)();
    return true;
}

std::vector<std::string> FakeSystem::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

void FakeSystem::clear_calls() {
    std::lock_guard lock(mu_);
    calls_.clear();
}

}  // namespace quorvel::platform::fake
