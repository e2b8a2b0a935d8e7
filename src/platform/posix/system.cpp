/*
 * Provides the Linux desktop System services: data and temp folders from XDG-style environment
 * values, falling back to the passwd home entry; environment access serialised by a per-object
 * mutex; host and machine ids; opening a folder by spawning xdg-open; and console signals routed
 * to one handler. on_console_control blocks SIGINT, SIGTERM and SIGHUP in the calling thread and
 * then waits for them on a detached thread, so threads started after the call inherit the blocked
 * set. open_folder resets that mask in the child and reaps the child on its own thread.
 */
#include "platform/posix/system.hpp"

#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

// Handed to posix_spawnp, so the child sees the current environment, including changes made
// through set_env.
extern char** environ;

namespace quorvel::platform::posix {
namespace {

namespace fs = std::filesystem;

// The posix_spawn calls and pthread_sigmask return their error number rather than setting errno,
// so callers pass that returned code here.
std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

bool valid_env_name(const std::string& name) {
    // An invalid name makes env return nullopt and the setters do nothing, before the mutex is
    // taken.
    return !name.empty() && name.find('=') == std::string::npos;
}

// An absolute directory named by an environment value; relative values are
// ignored, as the XDG base directory rules ask.
std::optional<fs::path> absolute_dir(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    fs::path p(*value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

std::optional<fs::path> home_from_passwd() {
    // sysconf returns -1 when no limit is known, so the buffer then starts at 16384 bytes.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // ERANGE means the buffer is too small, so it doubles: 16384 grows to 1048576, then to
    // 2097152, and the next ERANGE gives up. Any other failure leaves found null.
    while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE) {
        if (buf.size() > (1u << 20)) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
    // A home entry counts only when it is absolute, the same rule as absolute_dir.
    if (!found || !found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
    return fs::path(found->pw_dir);
}

std::optional<std::string> read_id_file(const char* path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);
    // Only the first line counts, trimmed at both ends; an empty file or an all-blank line gives
    // nullopt.
    size_t b = line.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::nullopt;
    size_t e = line.find_last_not_of(" \t\r\n");
    return line.substr(b, e - b + 1);
}

// The signal mask is the process's, so the waiter is too.
std::atomic<bool> console_started{false};

sigset_t console_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Collects an exited child so it leaves no zombie behind.
void reap_in_background(pid_t pid) {
    try {
        std::thread([pid] {
            // Retries only when interrupted; any other failure ends the thread.
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // Without a thread the child stays a zombie until we exit; harmless.
    }
}

}  // namespace

Result<fs::path> PosixSystem::executable_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return err("/proc/self/exe: " + ec.message());
    return p;
}

std::optional<fs::path> PosixSystem::roaming_app_data() {
    // XDG_DATA_HOME takes precedence; otherwise HOME=/home/u gives /home/u/.local/share, and a
    // relative HOME falls back to the passwd entry.
    if (auto dir = absolute_dir(env("XDG_DATA_HOME"))) return dir;
    std::optional<fs::path> home = absolute_dir(env("HOME"));
    if (!home) home = home_from_passwd();
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
}

fs::path PosixSystem::temp_dir() {
    // An unset, empty or relative TMPDIR gives /tmp.
    if (auto dir = absolute_dir(env("TMPDIR"))) return *dir;
    return fs::path("/tmp");
}

std::optional<std::string> PosixSystem::env(const std::string& name) {
    if (!valid_env_name(name)) return std::nullopt;
    std::lock_guard lock(env_mu_);
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

void PosixSystem::set_env(const std::string& name, const std::string& value) {
    if (!valid_env_name(name)) return;
    std::lock_guard lock(env_mu_);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void PosixSystem::unset_env(const std::string& name) {
    if (!valid_env_name(name)) return;
    std::lock_guard lock(env_mu_);
    ::unsetenv(name.c_str());
}

std::string PosixSystem::host_name() {
    char buf[256] = {};
    // The zeroed buffer and the size minus one keep a NUL at the end even when the name is
    // truncated.
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return std::string(buf);
}

std::optional<std::string> PosixSystem::machine_id() {
    if (auto id = read_id_file("/etc/machine-id")) return id;
    return read_id_file("/var/lib/dbus/machine-id");
}

unsigned PosixSystem::user_id() { return static_cast<unsigned>(getuid()); }

Status PosixSystem::open_folder(const fs::path& folder) {
    if (folder.empty()) return err("no folder given");
    std::error_code ec;
    // An absolute path starts with '/', so it can never read as an option.
    fs::path target = fs::absolute(folder, ec);
    if (ec) return err(folder.string() + ": " + ec.message());
    // A path that does not exist also fails here, as "not a folder".
    if (!fs::is_directory(target, ec)) return err(target.string() + ": not a folder");

    posix_spawnattr_t attr;
    if (int rc = posix_spawnattr_init(&attr); rc != 0) return err("xdg-open: " + errno_text(rc));
    // The child must not inherit the console signals blocked for our waiter,
    // nor our handling of SIGPIPE.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults = console_signals();
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without these flags, posix_spawn ignores the mask and default-signal settings.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string program = "xdg-open";
    std::string arg = target.string();
    // argv needs mutable char pointers; program and arg outlive the spawn call.
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv, environ);
    // The attributes are destroyed whether or not the spawn succeeded.
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return err("xdg-open: " + errno_text(rc));
    reap_in_background(pid);
    return {};
}

Status PosixSystem::on_console_control(std::function<void()> handler) {
    if (!handler) return err("no console-control handler");
    // The flag is process-wide, so a second call fails even on another PosixSystem; it is cleared
    // again if blocking fails, so a later call can retry.
    if (console_started.exchange(true)) return err("console-control handler already installed");

    sigset_t set = console_signals();
    // The signals are blocked before the thread starts, so the thread inherits the blocked set and
    // sigwait can take them instead of their default action.
    if (int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
        console_started = false;
        return err("pthread_sigmask: " + errno_text(rc));
    }
    try {
        std::thread([set, handler = std::move(handler)] {
            pthread_setname_np(pthread_self(), "quorvel-console");
            for (;;) {
                int sig = 0;
                // The signal number is not used: each of the three signals runs the same handler,
                // and a failed wait just waits again.
                if (sigwait(&set, &sig) != 0) continue;
                try {
                    handler();
                } catch (...) {
                    // No exception leaves this thread; the next signal still counts.
                }
            }
        }).detach();
    } catch (const std::system_error& e) {
        return err(std::string("console-control thread: ") + e.what());
    }
    return {};
}

}  // namespace quorvel::platform::posix
