/*
 * Checks PosixSystem against the real process: executable path, XDG and HOME data directories,
 * TMPDIR, environment reads and writes, identity values, folder opening, and console signals
 * delivered to a handler thread. Environment changes go through EnvGuard, so each test puts back
 * what it changed when the guard goes out of scope. The signal test installs a process-wide
 * handler once and leaves it in place.
 */
#include "platform/posix/system.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace quorvel::platform::posix {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
public:
    explicit EnvGuard(PosixSystem& sys) : sys_(sys) {}
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                sys_.set_env(name, *value);
            } else {
                sys_.unset_env(name);
            }
        }
    }
    void set(const std::string& name, std::optional<std::string> value) {
        // Saves the value before the change, nullopt when unset, so the destructor can restore it
        // or unset it again.
        saved_.emplace_back(name, sys_.env(name));
        if (value) {
            sys_.set_env(name, *value);
        } else {
            sys_.unset_env(name);
        }
    }

private:
    PosixSystem& sys_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(PosixSystem, ExecutablePathIsThisTestBinary) {
    PosixSystem sys;
    Result<fs::path> exe = sys.executable_path();
    ASSERT_TRUE(exe.ok()) << exe.error();
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_TRUE(fs::is_regular_file(*exe));
    // The test binary is expected to be named platform_test.
    EXPECT_EQ(exe->filename(), "platform_test");
}

TEST(PosixSystem, RoamingDataFollowsXdgThenHome) {
    PosixSystem sys;
    EnvGuard env(sys);

    // roaming_app_data takes XDG_DATA_HOME when it is absolute, otherwise HOME/.local/share.
    env.set("XDG_DATA_HOME", "/srv/data");
    env.set("HOME", "/home/someone");
    EXPECT_EQ(sys.roaming_app_data(), fs::path("/srv/data"));

    // Empty and relative values do not count, as the base directory rules say.
    for (const char* ignored : {"", "relative/data"}) {
        env.set("XDG_DATA_HOME", ignored);
        EXPECT_EQ(sys.roaming_app_data(), fs::path("/home/someone/.local/share")) << ignored;
    }
    env.set("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(sys.roaming_app_data(), fs::path("/home/someone/.local/share"));

    // Without HOME the account database still knows a home.
    env.set("HOME", std::nullopt);
    // Without HOME the result may be nullopt; if a path comes back it must be absolute.
    std::optional<fs::path> fallback = sys.roaming_app_data();
    if (fallback) {
        EXPECT_TRUE(fallback->is_absolute());
    }
}

TEST(PosixSystem, TempDirFollowsTmpdir) {
    PosixSystem sys;
    EnvGuard env(sys);
    env.set("TMPDIR", "/var/tmp/q");
    EXPECT_EQ(sys.temp_dir(), fs::path("/var/tmp/q"));
    env.set("TMPDIR", "");
    // An empty TMPDIR is treated like an unset one and falls back to /tmp.
    EXPECT_EQ(sys.temp_dir(), fs::path("/tmp"));
    env.set("TMPDIR", std::nullopt);
    EXPECT_EQ(sys.temp_dir(), fs::path("/tmp"));
}

TEST(PosixSystem, EnvironmentRoundTripAndBadNames) {
    PosixSystem sys;
    EnvGuard env(sys);
    env.set("QUORVEL_PLATFORM_TEST", "拾墨台 = ok");
    EXPECT_EQ(sys.env("QUORVEL_PLATFORM_TEST"), "拾墨台 = ok");
    EXPECT_STREQ(::getenv("QUORVEL_PLATFORM_TEST"), "拾墨台 = ok");  // the process environment itself
    sys.unset_env("QUORVEL_PLATFORM_TEST");
    EXPECT_EQ(sys.env("QUORVEL_PLATFORM_TEST"), std::nullopt);

    sys.set_env("A=B", "x");  // would otherwise define "A" as "B=x"
    // A name containing = is not set at all, and the empty name reads as unset.
    EXPECT_EQ(sys.env("A"), std::nullopt);
    EXPECT_EQ(sys.env(""), std::nullopt);
}

TEST(PosixSystem, IdentityFacts) {
    PosixSystem sys;
    EXPECT_FALSE(sys.host_name().empty());
    EXPECT_EQ(sys.user_id(), static_cast<unsigned>(::getuid()));
    std::optional<std::string> id = sys.machine_id();
    // When the machine-id file holds more than a single byte, machine_id must return a value with
    // no whitespace in it.
    if (fs::exists("/etc/machine-id") && fs::file_size("/etc/machine-id") > 1) {
        ASSERT_TRUE(id);
        EXPECT_EQ(id->find_first_of(" \t\r\n"), std::string::npos);
    }
    if (id) {
        EXPECT_FALSE(id->empty());
    }
}

TEST(PosixSystem, OpenFolderRefusesWhatIsNoFolder) {
    PosixSystem sys;
    // open_folder refuses an empty path, a missing path, and a regular file.
    EXPECT_FALSE(sys.open_folder("").ok());
    EXPECT_FALSE(sys.open_folder("/nonexistent/quorvel-test-folder").ok());
    Result<fs::path> exe = sys.executable_path();
    ASSERT_TRUE(exe.ok());
    EXPECT_FALSE(sys.open_folder(*exe).ok());  // a file, not a folder
}

// Installing the handler blocks the console signals in this thread for the
// rest of the process; no other test in this binary relies on them.
TEST(PosixSystem, ConsoleSignalsReachTheHandlerOnItsOwnThread) {
    // The waiting thread outlives the test, and so must what its handler touches.
    struct Seen {
        std::mutex mu;
        std::condition_variable cv;
        int calls = 0;
        std::thread::id thread;
    };
    // Allocated on the heap and never freed, so the handler thread, which runs past this test,
    // never touches a destroyed object.
    static Seen* const seen = new Seen;
    // A function-local static installs the handler once, even if the test body runs repeatedly.
    static const bool installed = [] {
        PosixSystem sys;
        return sys.on_console_control([] {
                      std::lock_guard lock(seen->mu);
                      ++seen->calls;
                      seen->thread = std::this_thread::get_id();
                      seen->cv.notify_all();
                  })
            .ok();
    }();
    ASSERT_TRUE(installed);
    PosixSystem other;
    EXPECT_FALSE(other.on_console_control([] {}).ok());  // once per process

    int sent = 0;
    const int before = [] {
        std::lock_guard lock(seen->mu);
        return seen->calls;
    }();
    // Each signal is raised at this process and waited on for up to ten seconds; the call count
    // must grow by one per signal, counted from its value before the loop.
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        ASSERT_EQ(::kill(::getpid(), sig), 0);
        ++sent;
        std::unique_lock lock(seen->mu);
        ASSERT_TRUE(seen->cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen->calls == before + sent; }))
            << "signal " << sig << " not delivered";
    }
    std::lock_guard lock(seen->mu);
    // The handler ran on a thread other than the test's.
    EXPECT_NE(seen->thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace quorvel::platform::posix
