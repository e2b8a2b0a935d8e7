/*
 * A minimal X system tray for tests, running on its own X connection. start runs on the caller's
 * thread: it claims the screen's tray selection with an off-screen input-only window, broadcasts
 * MANAGER, and only then hands the connection to a thread running run. run docks each icon that
 * asks into a white window of kIconSize squares, placed at slot × kIconSize along the top edge,
 * and keeps docked_ current as icons come and go. The destructor sets stop_, joins the thread and
 * closes the connection, in that order.
 */
#include "tray_host.hpp"

#include <poll.h>

#include <string>
#include <vector>

#include "platform/gtk/x11_include.hpp"

namespace quorvel::desktop_test {
namespace {

// Opcode values: a tray-opcode message is acted on only when data.l[1] equals kRequestDock. The
// embed notice sent back carries kEmbeddedNotify in data.l[1] and kXembedVersion in data.l[4].
constexpr long kRequestDock = 0;
constexpr long kEmbeddedNotify = 0;
constexpr long kXembedVersion = 0;

Display* dpy(void* d) { return static_cast<Display*>(d); }

}  // namespace

// The thread checks stop_ on each loop, and its poll waits at most 20 ms, so the join returns
// soon. The display is closed only after the join, so the thread never uses a closed connection.
TrayHost::~TrayHost() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(dpy(display_));
}

bool TrayHost::start() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    display_ = d;
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Atom selection = XInternAtom(d, name.c_str(), False);
    // A tray already owns the selection. display_ is already set, so the destructor still closes
    // the connection.
    if (XGetSelectionOwner(d, selection) != None) return false;

    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    // override_redirect keeps a window manager from framing or moving it. At -100,-100 it lies off
    // screen.
    manager_ = XCreateWindow(d, root, -100, -100, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                             CWOverrideRedirect, &attrs);
    // Horizontal: icons are laid out in a row.
    const Atom orientation = XInternAtom(d, "_NET_SYSTEM_TRAY_ORIENTATION", False);
    const long horizontal = 0;
    XChangeProperty(d, manager_, orientation, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&horizontal), 1);
    XSetSelectionOwner(d, selection, manager_, CurrentTime);
    // Reading the owner back confirms the claim took; another client may have taken the selection
    // in between.
    if (XGetSelectionOwner(d, selection) != manager_) return false;

    // Icons that started before us wait for this announcement.
    XClientMessageEvent ev{};
    ev.type = ClientMessage;
    ev.window = root;
    ev.message_type = XInternAtom(d, "MANAGER", False);
    ev.format = 32;
    ev.data.l[0] = CurrentTime;
    ev.data.l[1] = static_cast<long>(selection);
    ev.data.l[2] = static_cast<long>(manager_);
    // data.l[1] names the selection and data.l[2] the owner. Sent to the root with
    // StructureNotifyMask so clients listening there receive it.
    XSendEvent(d, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&ev));
    // Flushes everything before the thread takes over; from here on only the thread uses this
    // connection.
    XSync(d, False);
    thread_ = std::thread([this] { run(); });
    return true;
}

void TrayHost::run() {
    Display* d = dpy(display_);
    const Window root = DefaultRootWindow(d);
    const Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom xembed = XInternAtom(d, "_XEMBED", False);
    const int fd = ConnectionNumber(d);
    struct Slot {
        Window icon = None;
        Window socket = None;  // the window of ours it sits in
    };
    std::vector<Slot> slots;
    while (!stop_) {
        // Events Xlib has already buffered do not show up on the socket, so XPending is checked
        // before polling.
        if (XPending(d) == 0) {
            pollfd p{fd, POLLIN, 0};
            (void)::poll(&p, 1, 20);
            continue;
        }
        XEvent ev;
        XNextEvent(d, &ev);
        // Both the icon (watched with StructureNotifyMask) and its socket (with
        // SubstructureNotifyMask) can report the same destroy. The first report empties the slot,
        // so the second finds no match and docked_ drops only once.
        if (ev.type == DestroyNotify) {
            // GTK replaces an icon's window when its name changes: the new
            // one takes the freed place.
            for (Slot& slot : slots) {
                if (slot.icon != ev.xdestroywindow.window) continue;
                XDestroyWindow(d, slot.socket);
                slot = {};
                --docked_;
            }
            continue;
        }
        // Only dock requests are handled; data.l[2] carries the icon window.
        if (ev.type != ClientMessage || ev.xclient.message_type != opcode || ev.xclient.data.l[1] != kRequestDock) {
            continue;
        }
        const Window icon = static_cast<Window>(ev.xclient.data.l[2]);
        // An icon may ask again; it keeps its place.
        bool fresh = true;
        for (const Slot& slot : slots) fresh = fresh && slot.icon != icon;
        if (!fresh) continue;
        // GTK may destroy an icon's window right after asking (it makes a new
        // one when the icon is renamed): watch it first, then make sure it is
        // still there, so a window that is gone never holds a place.
        XSelectInput(d, icon, StructureNotifyMask);
        XWindowAttributes alive{};
        // The check comes after XSelectInput, so an icon destroyed from here on still sends the
        // DestroyNotify that frees its slot.
        if (!XGetWindowAttributes(d, icon, &alive)) continue;
        // The first free slot is reused, otherwise one is appended. The slot index sets the
        // position: slot 2 covers x 48–72, and its middle, 60, equals icon_x(2).
        size_t at = 0;
        while (at < slots.size() && slots[at].icon != None) ++at;
        if (at == slots.size()) slots.push_back({});
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.background_pixel = WhitePixel(d, DefaultScreen(d));
        attrs.event_mask = SubstructureNotifyMask;
        const Window socket =
            XCreateWindow(d, root, static_cast<int>(at) * kIconSize, 0, kIconSize, kIconSize, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
        XMapWindow(d, socket);
        slots[at] = {icon, socket};
        // The icon is placed at the socket's origin and sized to fill it.
        XReparentWindow(d, icon, socket, 0, 0);
        XResizeWindow(d, icon, kIconSize, kIconSize);
        XMapWindow(d, icon);

        XClientMessageEvent notify{};
        notify.type = ClientMessage;
        notify.window = icon;
        notify.message_type = xembed;
        notify.format = 32;
        notify.data.l[0] = CurrentTime;
        notify.data.l[1] = kEmbeddedNotify;
        // data.l[3] names the socket the icon now sits in.
        notify.data.l[3] = static_cast<long>(socket);
        notify.data.l[4] = kXembedVersion;
        XSendEvent(d, icon, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
        XSync(d, False);
        // docked_ is atomic, since docked() reads it from the test thread.
        ++docked_;
    }
}

}  // namespace quorvel::desktop_test
