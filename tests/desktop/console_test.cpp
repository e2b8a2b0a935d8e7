// The desktop program's console signals: a quit that the main thread cannot
// get to still ends the process, with exit code 0, once the exit guard lets it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/gtk/desktop_system.hpp"

namespace quorvel::platform::gtk {
namespace {

// The child's exit status, or -1 when it has not ended in `limit`.
int wait_status(pid_t pid, std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

TEST(ConsoleSignals, AQuitTheMainThreadNeverRunsStillEndsTheProcess) {
    int seen[2];
    ASSERT_EQ(::pipe(seen), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(seen[0]);
        DesktopSystem system(50);
        if (!system.waiter_running()) _exit(3);
        // The handler asks for a quit; the main thread below never gets to it.
        const int out = seen[1];
        if (!system.on_console_control([out] { (void)!::write(out, "q", 1); }).ok()) _exit(4);
        system.set_exit_guard([out] { (void)!::write(out, "g", 1); });
        ::kill(::getpid(), SIGTERM);
        for (;;) ::pause();
    }
    ::close(seen[1]);
    const int status = wait_status(child, std::chrono::seconds(30));
    // The handler ran, then the guard, right before the end.
    char seen_bytes[3] = {};
    EXPECT_EQ(::read(seen[0], seen_bytes, 2), 2);
    EXPECT_STREQ(seen_bytes, "qg");
    ::close(seen[0]);
    ASSERT_NE(status, -1) << "the process did not end";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quorvel::platform::gtk
