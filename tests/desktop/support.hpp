#pragma once
// What the desktop tests share: a display or a clean skip, the GTK loop
// driven by hand, and child processes (xclip, xdotool, the program).
//
// Include after gtest: the X headers define macros (Bool, None) that clash
// with names inside it.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::desktop_test {

// Prepares Xlib and GTK once; false when no X server can be reached.
bool display_available();

#define QUORVEL_REQUIRE_DISPLAY()                                                   \
    do {                                                                            \
        if (!::quorvel::desktop_test::display_available()) GTEST_SKIP() << "no X server"; \
    } while (0)

// Iterates the default main context until `done` holds or `timeout_ms`
// passes (real time: the other side is another process or the X server).
bool spin_until(const std::function<bool()>& done, int timeout_ms);
// Iterates for `ms` whatever happens.
void spin_for(int ms);

struct Child {
    pid_t pid = -1;
    int stdout_fd = -1;
    std::string out;  // collected by wait_child / collect
};

// Starts `argv` (searched on PATH) with `input` on its standard input (the
// pipe is closed after it) and its standard output captured; `env` entries
// are added to the environment; `quiet` sends its standard error to /dev/null.
std::optional<Child> start_child(const std::vector<std::string>& argv, const std::string& input = {},
                                 const std::map<std::string, std::string>& env = {}, bool quiet = false);
// Waits for the child while the main loop runs (it may be talking to us);
// the exit code, or -1 on a signal or time-out (the child is then killed).
int wait_child(Child& child, int timeout_ms);
void kill_child(Child& child);

bool have_program(const char* name);

}  // namespace quorvel::desktop_test
