#include "platform/gtk/x11_desktop.hpp"

#include "platform/gtk/x11_include.hpp"

#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/gtk/gtk_runtime.hpp"

namespace quorvel::platform::gtk {
namespace {

constexpr int64_t kModifierPollMs = 10;
constexpr long kIconicState = 3;

// GDK's connection, or null off the main thread or without a display.
Display* xdisplay() {
    if (!on_main_thread() || !ensure_gtk()) return nullptr;
    return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

GdkDisplay* gdisplay() { return gdk_display_get_default(); }

Window to_window(NativeWindow w) { return static_cast<Window>(w); }

bool wm_supports(const char* hint) {
    return gdk_x11_screen_supports_net_wm_hint(gdk_screen_get_default(), gdk_atom_intern_static_string(hint));
}

// The 32-bit items of a window property, as longs; empty when missing.
std::vector<long> long_property(Display* d, Window w, const char* name, Atom type) {
    std::vector<long> out;
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(gdisplay());
    const int rc = XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, type, &actual, &format, &items,
                                      &after, &data);
    gdk_x11_display_error_trap_pop_ignored(gdisplay());
    if (rc == Success && data) {
        if (format == 32) {
            const long* values = reinterpret_cast<const long*>(data);
            out.assign(values, values + items);
        }
        XFree(data);
    }
    return out;
}

Window top_level_of(Display* d, Window w) {
    const Window root = DefaultRootWindow(d);
    for (int depth = 0; depth < 64 && w != None && w != root; ++depth) {
        Window root_ret = 0, parent = 0;
        Window* children = nullptr;
        unsigned n = 0;
        gdk_x11_display_error_trap_push(gdisplay());
        const int ok = XQueryTree(d, w, &root_ret, &parent, &children, &n);
        const int error = gdk_x11_display_error_trap_pop(gdisplay());
        if (children) XFree(children);
        if (!ok || error) return None;
        if (parent == root) return w;
        w = parent;
    }
    return None;
}

void send_active_window(Display* d, Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // as a pager: window managers honour it without a user timestamp
    ev.xclient.data.l[1] = CurrentTime;
    ev.xclient.data.l[2] = 0;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(d);
}

bool has_xtest(Display* d) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    return XTestQueryExtension(d, &event_base, &error_base, &major, &minor);
}

GdkMonitor* monitor_at(Point p) {
    GdkDisplay* display = gdisplay();
    const int n = gdk_display_get_n_monitors(display);
    GdkMonitor* best = nullptr;
    int64_t best_distance = std::numeric_limits<int64_t>::max();
    for (int i = 0; i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        const int s = gdk_monitor_get_scale_factor(m);
        const int64_t l = int64_t{g.x} * s, t = int64_t{g.y} * s;
        const int64_t r = l + int64_t{g.width} * s, b = t + int64_t{g.height} * s;
        const int64_t dx = p.x < l ? l - p.x : (p.x >= r ? p.x - r + 1 : 0);
        const int64_t dy = p.y < t ? t - p.y : (p.y >= b ? p.y - b + 1 : 0);
        const int64_t distance = dx * dx + dy * dy;
        if (distance < best_distance) {
            best_distance = distance;
            best = m;
        }
    }
    return best;
}

}  // namespace

X11Desktop::X11Desktop(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

NativeWindow X11Desktop::foreground_window() {
    Display* d = xdisplay();
    if (!d) return 0;
    if (wm_supports("_NET_ACTIVE_WINDOW")) {
        const std::vector<long> v = long_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return v.empty() ? 0 : static_cast<NativeWindow>(v[0]);
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == None || focus == PointerRoot) return 0;
    return static_cast<NativeWindow>(top_level_of(d, focus));
}

bool X11Desktop::set_foreground_window(NativeWindow window) {
    Display* d = xdisplay();
    if (!d || !is_window(window)) return false;
    const Window w = to_window(window);
    if (wm_supports("_NET_ACTIVE_WINDOW")) {
        send_active_window(d, w);
        return true;
    }
    gdk_x11_display_error_trap_push(gdisplay());
    XRaiseWindow(d, w);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    return gdk_x11_display_error_trap_pop(gdisplay()) == 0;
}

bool X11Desktop::is_window(NativeWindow window) {
    Display* d = xdisplay();
    if (!d || window == 0) return false;
    XWindowAttributes attrs;
    gdk_x11_display_error_trap_push(gdisplay());
    const int ok = XGetWindowAttributes(d, to_window(window), &attrs);
    const int error = gdk_x11_display_error_trap_pop(gdisplay());
    return ok && !error;
}

bool X11Desktop::is_visible(NativeWindow window) {
    Display* d = xdisplay();
    if (!d || window == 0) return false;
    XWindowAttributes attrs;
    gdk_x11_display_error_trap_push(gdisplay());
    const int ok = XGetWindowAttributes(d, to_window(window), &attrs);
    const int error = gdk_x11_display_error_trap_pop(gdisplay());
    if (!ok || error) return false;
    // A minimised window is unmapped by the window manager yet still counts
    // as visible, as it does on Windows.
    return attrs.map_state == IsViewable || is_minimised(window);
}

bool X11Desktop::is_minimised(NativeWindow window) {
    Display* d = xdisplay();
    if (!d || window == 0) return false;
    const Window w = to_window(window);
    const std::vector<long> wm_state = long_property(d, w, "WM_STATE", XInternAtom(d, "WM_STATE", False));
    if (!wm_state.empty() && wm_state[0] == kIconicState) return true;
    const Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
    for (long a : long_property(d, w, "_NET_WM_STATE", XA_ATOM)) {
        if (static_cast<Atom>(a) == hidden) return true;
    }
    return false;
}

Status X11Desktop::restore(NativeWindow window) {
    Display* d = xdisplay();
    if (!d) return err("no display");
    if (!is_window(window)) return err("no such window");
    if (wm_supports("_NET_ACTIVE_WINDOW")) {
        send_active_window(d, to_window(window));
        return {};
    }
    gdk_x11_display_error_trap_push(gdisplay());
    XMapRaised(d, to_window(window));
    XSync(d, False);
    if (gdk_x11_display_error_trap_pop(gdisplay()) != 0) return err("the window cannot be restored");
    return {};
}

Result<Point> X11Desktop::cursor_position() {
    Display* d = xdisplay();
    if (!d) return err("no display");
    Window root_ret = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root_ret, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
        return err("the pointer is on another screen");
    }
    return Point{root_x, root_y};
}

std::optional<Rect> X11Desktop::monitor_work_area(Point point) {
    if (!xdisplay()) return std::nullopt;
    GdkMonitor* m = monitor_at(point);
    if (!m) return std::nullopt;
    GdkRectangle a;
    gdk_monitor_get_workarea(m, &a);
    const int s = gdk_monitor_get_scale_factor(m);
    return Rect{a.x * s, a.y * s, (a.x + a.width) * s, (a.y + a.height) * s};
}

Result<Size> X11Desktop::screen_size() {
    Display* d = xdisplay();
    if (!d) return err("no display");
    GdkMonitor* m = gdk_display_get_primary_monitor(gdisplay());
    if (!m && gdk_display_get_n_monitors(gdisplay()) > 0) m = gdk_display_get_monitor(gdisplay(), 0);
    if (m) {
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        const int s = gdk_monitor_get_scale_factor(m);
        return Size{g.width * s, g.height * s};
    }
    Screen* screen = DefaultScreenOfDisplay(d);
    return Size{WidthOfScreen(screen), HeightOfScreen(screen)};
}

Status X11Desktop::wait_for_modifiers_released(int64_t timeout_ms) {
    Display* d = xdisplay();
    if (!d) return err("no display");
    std::vector<KeyCode> modifier_keys;
    if (XModifierKeymap* map = XGetModifierMapping(d)) {
        // Shift, Control, Mod1 (Alt) and Mod4 (Super) rows.
        for (int row : {ShiftMapIndex, ControlMapIndex, Mod1MapIndex, Mod4MapIndex}) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                const KeyCode code = map->modifiermap[row * map->max_keypermod + k];
                if (code != 0) modifier_keys.push_back(code);
            }
        }
        XFreeModifiermap(map);
    }
    const int64_t deadline = clock_->steady_ms() + timeout_ms;
    for (;;) {
        char keys[32] = {};
        XQueryKeymap(d, keys);
        bool held = false;
        for (KeyCode code : modifier_keys) {
            if (keys[code / 8] & (1 << (code % 8))) held = true;
        }
        if (!held) return {};
        if (clock_->steady_ms() >= deadline) return err("modifier keys are still held");
        clock_->sleep_ms(kModifierPollMs);
    }
}

Status X11Desktop::send_ctrl_v() {
    Display* d = xdisplay();
    if (!d) return err("no display");
    if (!has_xtest(d)) return err("the X server has no XTest extension");
    const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(d, XK_v);
    if (ctrl == 0 || v == 0) return err("Ctrl or V is not on this keyboard");
    // A hotkey still held would turn this into Ctrl+Shift+V and the like.
    (void)wait_for_modifiers_released(kModifierReleaseWaitMs);
    XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(d, v, True, CurrentTime);
    XTestFakeKeyEvent(d, v, False, CurrentTime);
    XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
    XFlush(d);
    return {};
}

Status X11Desktop::tap_alt() {
    Display* d = xdisplay();
    if (!d) return err("no display");
    if (!has_xtest(d)) return err("the X server has no XTest extension");
    const KeyCode alt = XKeysymToKeycode(d, XK_Alt_L);
    if (alt == 0) return err("Alt is not on this keyboard");
    XTestFakeKeyEvent(d, alt, True, CurrentTime);
    XTestFakeKeyEvent(d, alt, False, CurrentTime);
    XFlush(d);
    return {};
}

}  // namespace quorvel::platform::gtk
