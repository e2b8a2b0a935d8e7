/*
 * Test-side helpers for desktop tests, plus the test binary's main. display_available prepares X11
 * and GTK once and caches the result, and spin_until iterates the GTK main context by hand against
 * a real-time deadline. start_child, wait_child and kill_child manage a Child: spawning gives it a
 * non-blocking stdout pipe, drain empties that pipe while the main loop keeps running, and killing
 * or waiting reaps the process. xdotool and Openbox are built on these calls. visible_windows and
 * shown_at query the X server directly under a GDK error trap, and TempHome supplies the
 * environment that redirects a program run into a private folder.
 */
#include "support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/gtk/gtk_runtime.hpp"
#include "support/files.hpp"
#include "platform/gtk/x11_include.hpp"

// Needed so start_child can copy this process's environment, minus any names that its `env`
// argument overrides.
extern char** environ;

namespace quorvel::desktop_test {
namespace {

using Steady = std::chrono::steady_clock;

// Uses the monotonic clock, so a change of wall-clock time neither shortens nor stretches the
// timeout in spin_until.
int64_t elapsed_ms(Steady::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - since).count();
}

// Reads whatever the child's non-blocking stdout holds now into c.out. A positive read loops
// again. A read of 0 is end of file: the fd is closed and set to -1, which turns later calls into
// no-ops. A negative read (EAGAIN once the pipe is empty) returns with the fd left open for the
// next round.
void drain(Child& c) {
    if (c.stdout_fd < 0) return;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(c.stdout_fd, buf, sizeof buf);
        if (n > 0) {
            c.out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) {
            ::close(c.stdout_fd);
            c.stdout_fd = -1;
        }
        return;
    }
}

}  // namespace

// The function-local static runs the lambda only on the first call. Later calls return that first
// answer, even if a display appears afterwards.
bool display_available() {
    static const bool ok = [] {
        if (!platform::gtk::prepare_x11()) return false;
        return platform::gtk::ensure_gtk().ok();
    }();
    return ok;
}

// Each round empties the pending events without blocking, then checks `done` before the clock. A
// condition that holds on the last round therefore still wins, and timeout_ms 0 runs exactly one
// round. The 2 ms sleep keeps the wait from spinning a core.
bool spin_until(const std::function<bool()>& done, int timeout_ms) {
    const auto start = Steady::now();
    for (;;) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (done()) return true;
        if (elapsed_ms(start) >= timeout_ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The predicate never holds, so this always runs until `ms` has passed, in rounds of at least 2
// ms.
void spin_for(int ms) { (void)spin_until([] { return false; }, ms); }

// Splits PATH at ':'. Because the loop runs while start <= size, a trailing colon yields a last,
// empty entry, and an empty entry is tried as "/" + name. Example: PATH "/usr/bin:" tries
// "/usr/bin/openbox", then "/openbox", and stops when start reaches size + 1.
bool have_program(const char* name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string p(path);
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        const std::string candidate = p.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Uses the default GDK screen, so GTK must already be prepared, as display_available does.
bool window_manager_running() {
    return gdk_x11_screen_supports_net_wm_hint(gdk_screen_get_default(),
                                               gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"));
}

Openbox::~Openbox() {
    if (child_) kill_child(*child_);
}

// Sends stderr to /dev/null and waits up to 10 s for the hint. If the spawn worked but no window
// manager appears, this returns false with child_ still set, so the destructor still kills the
// process.
bool Openbox::start() {
    child_ = start_child({"openbox", "--sm-disable"}, {}, {}, true);
    return child_ && spin_until(window_manager_running, 10000);
}

std::optional<Child> start_child(const std::vector<std::string>& argv, const std::string& input,
                                 const std::map<std::string, std::string>& env, bool quiet,
                                 const std::filesystem::path& stderr_file) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The dup2 copies on fds 0 and 1 lose O_CLOEXEC. The original pipe fds close on exec, so only
    // these copies reach the child.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // With neither `quiet` nor a file, the child inherits this process's stderr.
    if (quiet) {
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    } else if (!stderr_file.empty()) {
        posix_spawn_file_actions_addopen(&fa, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // An empty mask means signals blocked in this process stay deliverable in the child.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

    // The inherited entries come first, skipping any name present in `env`, and then `env`'s pairs
    // follow. Example: env {HOME: "/x"} drops the inherited HOME=… and appends HOME=/x.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (!env.count(name)) env_strings.push_back(entry);
    }
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // posix_spawnp takes non-const char*, so the strings are copied. Both vectors keep the strings
    // alive until the call returns. `argv` must not be empty, since cargs[0] is the program
    // searched on PATH.
    std::vector<std::string> args = argv;
    std::vector<char*> cargs;
    for (std::string& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, cargs[0], &fa, &attr, cargs.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return std::nullopt;
    }
    // The input is written before returning. Writing stops at the first error or zero-length
    // write, and closing in[1] then gives the child end of file.
    size_t done = 0;
    while (done < input.size()) {
        const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(in[1]);
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    return Child{pid, out[0], {}};
}

// Waits inside spin_until so the GTK loop keeps serving a child that talks to this process.
// Draining each round keeps a chatty child from blocking on a full pipe. pid -1 marks a child
// already waited for or killed.
int wait_child(Child& c, int timeout_ms) {
    if (c.pid < 0) return -1;
    int status = 0;
    bool exited = false;
    const bool ok = spin_until(
        [&] {
            drain(c);
            const pid_t r = ::waitpid(c.pid, &status, WNOHANG);
            if (r == c.pid) exited = true;
            return exited;
        },
        timeout_ms);
    if (!ok) {
        kill_child(c);
        return -1;
    }
    // What the child wrote last may still be in the pipe.
    while (c.stdout_fd >= 0) {
        pollfd p{c.stdout_fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) break;
        drain(c);
    }
    c.pid = -1;
    // Death by a signal gives -1, the same as a timeout.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SIGKILL, then a blocking waitpid, so no zombie is left. Resetting both fields makes repeated
// calls harmless.
void kill_child(Child& c) {
    if (c.pid > 0) {
        ::kill(c.pid, SIGKILL);
        ::waitpid(c.pid, nullptr, 0);
        c.pid = -1;
    }
    if (c.stdout_fd >= 0) {
        ::close(c.stdout_fd);
        c.stdout_fd = -1;
    }
}

// A non-zero exit, a signal or the 10 s limit all give nullopt. An empty string means xdotool ran
// and printed nothing.
std::optional<std::string> xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = start_child(argv, {}, {}, true);
    if (!child) return std::nullopt;
    if (wait_child(*child, 10000) != 0) return std::nullopt;
    return child->out;
}

namespace {

// A text property of a window, or nothing (also when the window is gone).
std::optional<std::string> text_property(Display* d, Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so at most 16384 bytes are read. Only 8-bit data is
    // kept, and for it `items` is the byte count. A missing property leaves data null and gives
    // nullopt.
    if (XGetWindowProperty(d, w, property, 0, 4096, False, AnyPropertyType, &type, &format, &items, &after, &data) !=
        Success) {
        return std::nullopt;
    }
    std::optional<std::string> out;
    if (data && format == 8) out.emplace(reinterpret_cast<const char*>(data), items);
    if (data) XFree(data);
    return out;
}

bool window_matches(Display* d, Window w, WindowKey key, const std::string& value) {
    if (key == WindowKey::Title) {
        // A missing _NET_WM_NAME falls back to WM_NAME. If both are missing, nullopt never equals
        // `value`.
        auto name = text_property(d, w, XInternAtom(d, "_NET_WM_NAME", False));
        if (!name) name = text_property(d, w, XA_WM_NAME);
        return name == value;
    }
    // WM_CLASS holds the instance name and then the class, each ended by a NUL.
    const auto names = text_property(d, w, XA_WM_CLASS);
    // Example: "xterm\0XTerm\0" gives end 5, then "XTerm\0", and after pop_back "XTerm". Without a
    // NUL the window never matches.
    const size_t end = names ? names->find('\0') : std::string::npos;
    if (end == std::string::npos) return false;
    std::string window_class = names->substr(end + 1);
    if (!window_class.empty() && window_class.back() == '\0') window_class.pop_back();
    return window_class == value;
}

// Depth-first walk from `w`, with ids recorded as decimal strings. Children are searched even when
// their parent does not match, since a window manager's frame contains the client. If `w` is gone,
// XQueryTree fails and the walk stops at that branch.
void collect_windows(Display* d, Window w, WindowKey key, const std::string& value, std::vector<std::string>& out) {
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable && window_matches(d, w, key, value)) {
        out.push_back(std::to_string(w));
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
    for (unsigned i = 0; i < n; ++i) collect_windows(d, children[i], key, value, out);
    if (children) XFree(children);
}

}  // namespace

std::vector<std::string> visible_windows(WindowKey key, const std::string& value) {
    std::vector<std::string> out;
    if (!display_available()) return out;
    GdkDisplay* display = gdk_display_get_default();
    Display* d = gdk_x11_display_get_xdisplay(display);
    // Other clients make and destroy windows all the time; a request about
    // one already gone fails, and the window is no longer there to find.
    gdk_x11_display_error_trap_push(display);
    collect_windows(d, DefaultRootWindow(d), key, value, out);
    gdk_x11_display_error_trap_pop_ignored(display);
    return out;
}

std::optional<std::string> visible_window(const std::string& title) {
    auto found = visible_windows(WindowKey::Title, title);
    // The first match in the depth-first order.
    if (found.empty()) return std::nullopt;
    return found.front();
}

std::optional<std::pair<int, int>> shown_at(const std::string& id) {
    if (!display_available()) return std::nullopt;
    GdkDisplay* display = gdk_display_get_default();
    Display* d = gdk_x11_display_get_xdisplay(display);
    // The id must be decimal, as visible_windows produces; std::stoul throws on anything else.
    const Window w = std::stoul(id);
    std::optional<std::pair<int, int>> out;
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes attrs{};
    int x = 0, y = 0;
    Window child = 0;
    if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable &&
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) {
        out.emplace(x, y);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return out;
}

TempHome::TempHome() {
    char tmpl[] = "/tmp/quorvel-program-XXXXXX";
    // mkdtemp creates a unique folder with mode 0700. The "run" folder is set to 0700 explicitly
    // because create_directories follows the umask.
    root_ = ::mkdtemp(tmpl);
    std::filesystem::create_directories(root_ / "run");
    ::chmod((root_ / "run").c_str(), 0700);
}

TempHome::~TempHome() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(root_, ec);
}

// These are meant as start_child's `env`. The data, config and cache folders are not created here.
std::map<std::string, std::string> TempHome::env() const {
    return {{"HOME", root_.string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()},
            {"XDG_RUNTIME_DIR", (root_ / "run").string()},
            {"NO_AT_BRIDGE", "1"}};
}

std::string log_text(const std::filesystem::path& logs) {
    std::string all;
    std::error_code ec;
    // Directory iteration order is unspecified. A missing folder sets `ec`, and the result is then
    // empty.
    for (const auto& e : std::filesystem::directory_iterator(logs, ec)) all += testing::read_file(e.path());
    return all;
}

}  // namespace quorvel::desktop_test

// Every test process gets a display: without one, it starts again under
// with-display.sh, which brings up a private Xvfb for it (once: the marker
// keeps a process that still has no display from trying again). It and
// everything it starts draw with the tests' own fonts (tests/fonts.conf), so
// pages lay out alike on every machine.
int main(int argc, char** argv) {
    ::setenv("FONTCONFIG_FILE", QUORVEL_FONTS_CONF, 1);
    bool listing = false;
    // Listing tests never re-executes, so --gtest_list_tests works without a display.
    for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    if (!listing && !std::getenv("DISPLAY") && !std::getenv("QUORVEL_DISPLAY_TRIED")) {
        ::setenv("QUORVEL_DISPLAY_TRIED", "1", 1);
        std::vector<char*> args;
        // The wrapper receives the original argv[0] as its first argument. execv returns only on
        // failure, and the tests then run without a display.
        args.push_back(const_cast<char*>(QUORVEL_WITH_DISPLAY));
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv(QUORVEL_WITH_DISPLAY, args.data());
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
