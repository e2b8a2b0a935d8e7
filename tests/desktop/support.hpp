#pragma once
// What the desktop tests share: a display or a clean skip, the GTK loop
// driven by hand, and child processes (xclip, xdotool, the program).
//
// Include after gtest: the X headers define macros (Bool, None) that clash
// with names inside it.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::desktop_test {

// Prepares Xlib and GTK once; false when no X server can be reached.
bool display_available();

#define QUORVEL_REQUIRE_DISPLAY()                                                   \
    do {                                                                            \
        if (!::quorvel::desktop_test::display_available()) GTEST_SKIP() << "no X server"; \
    } while (0)

// Openbox can be started on the display: it is installed, and no other
// window manager runs there.
#define QUORVEL_REQUIRE_OPENBOX()                                                                     \
    do {                                                                                              \
        if (!::quorvel::desktop_test::have_program("openbox")) GTEST_SKIP() << "openbox is not installed"; \
        if (::quorvel::desktop_test::window_manager_running())                                        \
            GTEST_SKIP() << "another window manager runs on this display";                            \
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
// are added to the environment; `quiet` sends its standard error to
// /dev/null, else `stderr_file`, when given, receives it.
std::optional<Child> start_child(const std::vector<std::string>& argv, const std::string& input = {},
                                 const std::map<std::string, std::string>& env = {}, bool quiet = false,
                                 const std::filesystem::path& stderr_file = {});
// Waits for the child while the main loop runs (it may be talking to us);
// the exit code, or -1 on a signal or time-out (the child is then killed).
int wait_child(Child& child, int timeout_ms);
void kill_child(Child& child);

bool have_program(const char* name);

// Whether a window manager that activates windows runs on the display.
bool window_manager_running();

// Openbox on the display for as long as the object lives.
class Openbox {
public:
    Openbox() = default;
    ~Openbox();
    Openbox(const Openbox&) = delete;
    Openbox& operator=(const Openbox&) = delete;
    // Starts it and waits until it manages the screen.
    bool start();

private:
    std::optional<Child> child_;
};

// Runs xdotool with `args` to its end (a few seconds at most); its standard
// output, or nothing when it failed or found nothing.
std::optional<std::string> xdotool(const std::vector<std::string>& args);

// What a window is looked for by: its title, or the class part of WM_CLASS.
enum class WindowKey { Title, Class };
// The ids of the mapped windows whose title or class is exactly `value`,
// searched in this process: a window that vanishes during the search is
// passed over (xdotool's search ends with an X error instead, and finds
// nothing).
std::vector<std::string> visible_windows(WindowKey key, const std::string& value);
// The id of a mapped window whose title is exactly `title`, if any.
std::optional<std::string> visible_window(const std::string& title);
// Where the top-left corner of window `id` lies on the screen while it is
// shown (mapped and inside a mapped frame, if any); nothing while it is not.
std::optional<std::pair<int, int>> shown_at(const std::string& id);

// A home folder of its own for one run of the program: data, settings,
// autostart entries and the single-instance socket all land inside it.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::filesystem::path& root() const { return root_; }
    std::map<std::string, std::string> env() const;
    std::filesystem::path store() const { return root_ / "data" / "com.ravisk.quorvel" / "store"; }
    std::filesystem::path logs() const { return store() / "logs"; }

private:
    std::filesystem::path root_;
};

// Everything the program has logged under `logs` so far.
std::string log_text(const std::filesystem::path& logs);

}  // namespace quorvel::desktop_test
