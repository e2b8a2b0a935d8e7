#pragma once
// One running instance per user: a lock file held with flock() and a Unix
// socket beside it, both in a private folder (mode 0700) under
// $XDG_RUNTIME_DIR (else a folder of this user under the temporary
// directory). The first process takes the lock and listens; a later process
// finds the lock taken, connects, hands over its launch (arguments and
// working folder) and waits for the first to confirm it.
//
// Plain POSIX; needs no display, so a later launch ends before anything of the
// desktop is touched.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "platform/shell.hpp"

namespace quorvel::platform::gtk {

// The wire form of a launch: "QVL1", the count of texts (u32 LE), then each
// text as its length (u32 LE) and bytes; the working folder first, then the
// arguments. A reader refuses more than kMaxLaunchBytes or texts that run
// past the end.
inline constexpr size_t kMaxLaunchBytes = 1 << 20;
std::string encode_launch(const LaunchInfo& launch);
Result<LaunchInfo> decode_launch(std::string_view bytes);

// The private folder for `app_id` ("com.ravisk.quorvel"): under the runtime
// folder when it is absolute, else "<temp>/<app_id>-<uid>". Created with mode
// 0700 when missing; refused when it is a symbolic link, belongs to another
// user or can be entered by others. `app_id` must be letters, digits, '.',
// '-' and '_' only.
Result<std::filesystem::path> instance_dir(const std::string& app_id,
                                           const std::optional<std::string>& runtime_dir,
                                           const std::filesystem::path& temp_dir, unsigned uid);

class SingleInstance {
public:
    using Deliver = std::function<void(LaunchInfo)>;

    // `clock` measures the waits of a later launch (connect retries, the
    // confirmation).
    explicit SingleInstance(std::shared_ptr<Clock> clock);
    ~SingleInstance();  // stops the listener thread
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the role. Primary: the lock is held until the process ends and a
    // thread ("quorvel-instance") accepts later launches, calling `deliver`
    // on that thread for each (the shell hands it to the main thread).
    // Secondary: `launch` was handed over and confirmed. Fails when the
    // folder cannot be used, or when the lock is held but the running
    // instance did not take the launch within the wait.
    Result<InstanceRole> acquire(const std::filesystem::path& dir, const LaunchInfo& launch, Deliver deliver);

private:
    Result<InstanceRole> hand_over(const std::filesystem::path& socket_path, const LaunchInfo& launch);
    void listen_loop();
    void serve_client(int fd);

    std::shared_ptr<Clock> clock_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1};
    Deliver deliver_;
    std::thread thread_;
};

}  // namespace quorvel::platform::gtk
