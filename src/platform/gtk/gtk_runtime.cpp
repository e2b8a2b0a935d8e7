#include "platform/gtk/gtk_runtime.hpp"

#include "platform/gtk/x11_include.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/gtk/glib_log.hpp"
#include "platform/gtk/x11_errors.hpp"

namespace quorvel::platform::gtk {
namespace {

std::atomic<bool> prepared{false};
std::thread::id main_id;
std::once_flag gtk_once;
std::optional<Status> gtk_status;
std::atomic<bool> ready{false};

gboolean run_task(gpointer data) {
    auto* task = static_cast<std::function<void()>*>(data);
    try {
        (*task)();
    } catch (...) {
        // Nothing unwinds into the GTK loop.
    }
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool prepare_x11() {
    if (prepared.exchange(true)) return true;
    main_id = std::this_thread::get_id();
    if (XInitThreads() == 0) return false;
    x11::install_error_handler();
    return true;
}

Status ensure_gtk() {
    if (!prepared.load()) return err("the X11 backend was not prepared");
    std::call_once(gtk_once, [] {
        // The accessibility bus is not ours to start, and without one GTK
        // warns on every start.
        g_setenv("NO_AT_BRIDGE", "1", FALSE);
        // Nothing of ours draws with GL (the web views are told not to
        // either), and GDK's probe for GL visuals loads and starts the whole
        // GL driver: start-up time and memory for nothing.
        g_setenv("GDK_GL", "disable", FALSE);
        set_gl_off_by_choice(gdk_gl_disabled(g_getenv("GDK_GL")));
        // The pages are small and run little script: the engine's interpreter
        // serves them, and without its compilers each web process keeps
        // several MiB less (compiled code, the compilers' threads) and maps
        // no memory that is both writable and executable. Set before any
        // web process starts: each takes it from the environment.
        g_setenv("JSC_useJIT", "0", FALSE);
        if (!gtk_init_check(nullptr, nullptr)) {
            const char* display = g_getenv("DISPLAY");
            gtk_status = err(std::string("cannot open the display ") + (display ? display : "(DISPLAY is not set)"));
            return;
        }
        // GDK put its own handler in; ours goes in front again and passes
        // GDK's errors on to it.
        x11::install_error_handler();
        gtk_status = Status();
        ready = true;
    });
    return *gtk_status;
}

bool gtk_ready() { return ready.load(); }

bool gdk_gl_disabled(const char* gdk_gl) {
    if (!gdk_gl) return false;
    const auto is = [](std::string_view flag, std::string_view name) {
        return flag.size() == name.size() && g_ascii_strncasecmp(flag.data(), name.data(), name.size()) == 0;
    };
    // The separators and the case rule of GLib's debug-flag lists.
    const std::string_view list = gdk_gl;
    for (size_t start = 0; start <= list.size();) {
        const size_t end = std::min(list.find_first_of(":;, \t", start), list.size());
        const std::string_view flag = list.substr(start, end - start);
        if (is(flag, "disable") || is(flag, "all")) return true;
        start = end + 1;
    }
    return false;
}

bool on_main_thread() { return prepared.load() && std::this_thread::get_id() == main_id; }

void run_on_main(std::function<void()> task) {
    if (on_main_thread()) {
        try {
            task();
        } catch (...) {
        }
        return;
    }
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                               free_task);
}

}  // namespace quorvel::platform::gtk
