// The whole program under a display: it starts, makes its data directory
// and log, hands a second launch over (which exits 0 without touching the
// data), and SIGTERM ends it through the quit path with exit code 0.

#include "support.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using desktop_test::log_text;
using desktop_test::TempHome;

TEST(Program, StartsHandsOverASecondLaunchAndEndsOnSigterm) {
    QUORVEL_REQUIRE_DISPLAY();
    TempHome home;
    auto first = desktop_test::start_child({QUORVEL_PROGRAM}, {}, home.env());
    ASSERT_TRUE(first);

    // Started: data directory, database, and the start line in the log.
    const fs::path logs = home.store() / "logs";
    ASSERT_TRUE(desktop_test::spin_until([&] { return log_text(logs).find("启动") != std::string::npos; }, 30000))
        << "no start line in " << logs;
    EXPECT_TRUE(fs::exists(home.store() / "quorvel.db"));
    struct stat st {};
    ASSERT_EQ(::stat(home.store().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Start at log-on defaults to on: the entry is there.
    EXPECT_TRUE(desktop_test::spin_until(
        [&] { return fs::exists(home.root() / "config" / "autostart" / "quorvel.desktop"); }, 5000));

    // A second launch hands over and exits 0 without writing to the log.
    const std::string before = log_text(logs);
    auto second = desktop_test::start_child({QUORVEL_PROGRAM, "--ignored"}, {}, home.env());
    ASSERT_TRUE(second);
    EXPECT_EQ(desktop_test::wait_child(*second, 15000), 0);
    EXPECT_EQ(::kill(first->pid, 0), 0) << "the first instance must still run";

    // SIGTERM runs the quit path: exit code 0.
    ASSERT_EQ(::kill(first->pid, SIGTERM), 0);
    EXPECT_EQ(desktop_test::wait_child(*first, 15000), 0);
    const std::string after = log_text(logs);
    EXPECT_EQ(after.substr(0, before.size()), before);
}

TEST(Program, WithoutADisplayItFailsWithCode101) {
    TempHome home;
    auto env = home.env();
    env["DISPLAY"] = ":999";
    auto child = desktop_test::start_child({QUORVEL_PROGRAM}, {}, env);
    ASSERT_TRUE(child);
    EXPECT_EQ(desktop_test::wait_child(*child, 15000), 101);
}

}  // namespace
}  // namespace quorvel
