// Hotkey to panel on screen, measured from outside on the X server: presses
// the hotkey with XTest and waits for the server to report the panel mapped
// (and, for the next round, unmapped again after a second press). The time
// covers the program's whole path: the grab's key event, the show, the map.
// Usage: panel_latency [rounds]   (the program must be running on $DISPLAY)

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPanelTitle = "拾墨台 Quorvel";

bool is_panel(Display* d, Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool match = false;
    if (XGetWindowProperty(d, w, net_name, 0, 256, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
        match = std::string(reinterpret_cast<char*>(data), n) == kPanelTitle;
    }
    if (data) XFree(data);
    return match;
}

void press_hotkey(Display* d) {
    const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    const KeyCode v = XKeysymToKeycode(d, XK_v);
    for (KeyCode k : {ctrl, shift, v}) XTestFakeKeyEvent(d, k, True, CurrentTime);
    for (KeyCode k : {v, shift, ctrl}) XTestFakeKeyEvent(d, k, False, CurrentTime);
    XFlush(d);
}

// Waits for a map (or unmap) of the panel; false after 10 s.
bool wait_for(Display* d, int type) {
    const auto limit = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < limit) {
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == type && type == MapNotify && is_panel(d, ev.xmap.window)) return true;
            if (ev.type == type && type == UnmapNotify && is_panel(d, ev.xunmap.window)) return true;
        }
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        (void)::poll(&p, 1, 5);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    std::vector<double> shown;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        press_hotkey(d);
        if (!wait_for(d, MapNotify)) {
            std::fprintf(stderr, "round %d: the panel did not show\n", i);
            return 1;
        }
        shown.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // Let the page settle, then hide it for the next round.
        ::poll(nullptr, 0, 300);
        press_hotkey(d);
        if (!wait_for(d, UnmapNotify)) {
            std::fprintf(stderr, "round %d: the panel did not hide\n", i);
            return 1;
        }
        ::poll(nullptr, 0, 300);
    }
    std::sort(shown.begin(), shown.end());
    std::printf("hotkey -> panel mapped: median %.1f ms, min %.1f, max %.1f (n=%d)\n", shown[shown.size() / 2],
                shown.front(), shown.back(), rounds);
    XCloseDisplay(d);
    return 0;
}
