/*
 * Implements global shortcuts on X11 with key grabs on the root window, over a private Xlib
 * connection opened on the first registration. Each shortcut is grabbed once per combination of
 * Caps Lock and Num Lock, so the locks do not stop it. A background thread reads the connection
 * and hands each key event to post_. on_key then matches the event against grabs_ under mu_ and
 * calls the handler outside the lock. A pipe wakes that thread: 'w' makes it drain events, and 'q'
 * ends it before the destructor closes the connection.
 */
#include "platform/gtk/x11_hotkeys.hpp"

#include "platform/gtk/x11_include.hpp"
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "platform/gtk/x11_errors.hpp"

namespace quorvel::platform::gtk {
namespace {

// Only these four modifiers take part in matching, so lock and mouse-button bits in an event's
// state are ignored.
constexpr unsigned kModifierMask = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

unsigned x11_modifiers(const Modifiers& m) {
    unsigned mask = 0;
    if (m.ctrl) mask |= ControlMask;
    if (m.shift) mask |= ShiftMask;
    if (m.alt) mask |= Mod1Mask;
    if (m.super) mask |= Mod4Mask;
    return mask;
}

}  // namespace

// Letters map to the lowercase keysym ("A" gives XK_a), digits to XK_0..XK_9, "F1" through "F24"
// to function keys, and the names below to their keysyms. Any other name gives nullopt.
std::optional<unsigned long> keysym_for_key(const std::string& key) {
    if (key.size() == 1) {
        const char c = key[0];
        if (c >= 'A' && c <= 'Z') return XK_a + static_cast<unsigned long>(c - 'A');
        if (c >= '0' && c <= '9') return XK_0 + static_cast<unsigned long>(c - '0');
        return std::nullopt;
    }
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
        int n = 0;
        for (size_t i = 1; i < key.size(); ++i) {
            if (key[i] < '0' || key[i] > '9') return std::nullopt;
            n = n * 10 + (key[i] - '0');
        }
        // The key[1] != '0' test refuses a leading zero, so "F0" and "F01" are not accepted; "F12"
        // gives n = 12 and XK_F1 + 11.
        if (n >= 1 && n <= 24 && key[1] != '0') return XK_F1 + static_cast<unsigned long>(n - 1);
        return std::nullopt;
    }
    static constexpr std::array<std::pair<const char*, unsigned long>, 31> kNamed{{
        {"Space", XK_space},
        {"Enter", XK_Return},
        {"Tab", XK_Tab},
        {"Escape", XK_Escape},
        {"Backspace", XK_BackSpace},
        {"Delete", XK_Delete},
        {"Insert", XK_Insert},
        {"Home", XK_Home},
        {"End", XK_End},
        {"PageUp", XK_Prior},
        {"PageDown", XK_Next},
        {"ArrowUp", XK_Up},
        {"ArrowDown", XK_Down},
        {"ArrowLeft", XK_Left},
        {"ArrowRight", XK_Right},
        {"PrintScreen", XK_Print},
        {"Pause", XK_Pause},
        {"Backquote", XK_grave},
        {"Minus", XK_minus},
        {"Equal", XK_equal},
        {"BracketLeft", XK_bracketleft},
        {"BracketRight", XK_bracketright},
        {"Backslash", XK_backslash},
        {"Semicolon", XK_semicolon},
        {"Quote", XK_apostrophe},
        {"Comma", XK_comma},
        {"Period", XK_period},
        {"Slash", XK_slash},
        {"NumLock", XK_Num_Lock},
        {"ScrollLock", XK_Scroll_Lock},
        {"CapsLock", XK_Caps_Lock},
    }};
    for (const auto& [name, sym] : kNamed) {
        if (key == name) return sym;
    }
    return std::nullopt;
}

std::string shortcut_text(const Shortcut& s) {
    std::string t;
    if (s.modifiers.ctrl) t += "Ctrl+";
    if (s.modifiers.shift) t += "Shift+";
    if (s.modifiers.alt) t += "Alt+";
    if (s.modifiers.super) t += "Super+";
    return t + s.key;
}

X11Hotkeys::X11Hotkeys(Post post) : post_(std::move(post)) {}

// Clearing alive_ first makes callbacks that post_ has already queued skip on_key once this object
// is gone.
X11Hotkeys::~X11Hotkeys() {
    *alive_ = false;
    if (display_) (void)unregister_all();
    // The 'q' byte wakes the thread from poll() and ends its loop, so join() returns.
    if (thread_.joinable()) {
        const char b = 'q';
        (void)!::write(wake_fds_[1], &b, 1);
        thread_.join();
    }
    for (int fd : wake_fds_) {
        if (fd >= 0) ::close(fd);
    }
    // The display is closed only after the thread, which reads it, has ended.
    if (display_) {
        x11::forget_display(display_);
        XCloseDisplay(display_);
    }
}

// Opens a connection of its own, so its thread reads only key events for these grabs. Errors
// outside a trap are ignored on it, since key grabs can fail when other programs hold them.
Status X11Hotkeys::ensure_connection() {
    if (display_) return {};
    Display* d = XOpenDisplay(nullptr);
    if (!d) return err("cannot open the display for global shortcuts");
    x11::ignore_errors_of(d);
    // Non-blocking, so the loop's reads of the pipe end at the first empty read and writes to it
    // never stall.
    if (::pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        x11::forget_display(d);
        XCloseDisplay(d);
        return err("cannot create the shortcut thread's pipe");
    }
    // A held key sends presses only, not a press and a release per repeat.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(d, True, &supported);

    // Num Lock sits on whichever modifier the keyboard map puts it.
    const KeyCode num_lock = XKeysymToKeycode(d, XK_Num_Lock);
    // Finds the modifier slot holding the Num Lock keycode; a Num Lock key in slot 4 gives
    // num_lock_mask_ = 1 << 4. Without such a key, num_lock_mask_ stays as it was.
    if (XModifierKeymap* map = XGetModifierMapping(d)) {
        for (int mod = 0; mod < 8; ++mod) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (num_lock != 0 && map->modifiermap[mod * map->max_keypermod + k] == num_lock) {
                    num_lock_mask_ = 1u << mod;
                }
            }
        }
        XFreeModifiermap(map);
    }
    root_ = DefaultRootWindow(d);
    // display_ is set before the thread starts, because loop() reads it at once.
    display_ = d;
    try {
        thread_ = std::thread([this] { loop(); });
    } catch (...) {
        x11::forget_display(d);
        XCloseDisplay(d);
        display_ = nullptr;
        return err("cannot start the shortcut thread");
    }
    return {};
}

// Up to four extra masks: none, Caps Lock, Num Lock, and both. Num Lock is left out when it has no
// key or sits on the Lock slot itself.
std::vector<unsigned> X11Hotkeys::lock_variants() const {
    std::vector<unsigned> v{0, LockMask};
    if (num_lock_mask_ != 0 && num_lock_mask_ != LockMask) {
        v.push_back(num_lock_mask_);
        v.push_back(num_lock_mask_ | LockMask);
    }
    return v;
}

void X11Hotkeys::ungrab(unsigned keycode, unsigned modifiers) {
    for (unsigned extra : lock_variants()) XUngrabKey(display_, static_cast<int>(keycode), modifiers | extra, root_);
}

Status X11Hotkeys::register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
    const std::string text = shortcut_text(shortcut);
    const std::optional<unsigned long> sym = keysym_for_key(shortcut.key);
    if (!sym) return err("unknown key: " + shortcut.key);
    if (Status st = ensure_connection(); !st) return st;
    const KeyCode keycode = XKeysymToKeycode(display_, *sym);
    if (keycode == 0) return err("the key " + shortcut.key + " is not on this keyboard");
    const unsigned modifiers = x11_modifiers(shortcut.modifiers);
    {
        std::lock_guard lock(mu_);
        // The duplicate check comes before any grab is made, so a repeated shortcut sends no
        // requests.
        for (const Grab& g : grabs_) {
            if (g.keycode == keycode && g.modifiers == modifiers) return err(text + " is already registered");
        }
    }

    x11::ErrorTrap trap(display_);
    for (unsigned extra : lock_variants()) {
        XGrabKey(display_, keycode, modifiers | extra, root_, False, GrabModeAsync, GrabModeAsync);
    }
    const int error = trap.finish();
    // Some lock variants may have been grabbed before one failed, so all of them are released
    // again under a separate trap.
    if (error != 0) {
        x11::ErrorTrap cleanup(display_);
        ungrab(keycode, modifiers);
        (void)cleanup.finish();
        // BadAccess means another client already holds a grab on that key and modifier
        // combination.
        if (error == BadAccess) return err(text + " is already taken by another program");
        char buf[128] = {};
        XGetErrorText(display_, error, buf, sizeof buf - 1);
        return err("cannot grab " + text + ": " + buf);
    }
    {
        std::lock_guard lock(mu_);
        grabs_.push_back(Grab{shortcut, keycode, modifiers, std::make_shared<ShortcutHandler>(std::move(handler)), false});
    }
    // Our own XSync may have read events the thread's poll() will not see.
    const char b = 'w';
    (void)!::write(wake_fds_[1], &b, 1);
    return {};
}

// The list is swapped out under the lock, so on_key finds nothing to match while the grabs are
// being released outside it.
Status X11Hotkeys::unregister_all() {
    std::vector<Grab> old;
    {
        std::lock_guard lock(mu_);
        old.swap(grabs_);
    }
    if (!display_ || old.empty()) return {};
    x11::ErrorTrap trap(display_);
    for (const Grab& g : old) ungrab(g.keycode, g.modifiers);
    const int error = trap.finish();
    if (error != 0) return err("cannot release the global shortcuts (X error " + std::to_string(error) + ")");
    return {};
}

std::vector<Shortcut> X11Hotkeys::registered() const {
    std::lock_guard lock(mu_);
    std::vector<Shortcut> out;
    for (const Grab& g : grabs_) out.push_back(g.shortcut);
    return out;
}

void X11Hotkeys::loop() {
    pthread_setname_np(pthread_self(), "quorvel-xkeys");
    for (;;) {
        // Xlib may already hold events read from the socket, which poll() would not report, so the
        // queue is drained first.
        while (XPending(display_) > 0) {
            XEvent ev;
            XNextEvent(display_, &ev);
            if (ev.type == MappingNotify) {
                XRefreshKeyboardMapping(&ev.xmapping);
                continue;
            }
            if (ev.type != KeyPress && ev.type != KeyRelease) continue;
            const unsigned keycode = ev.xkey.keycode;
            const unsigned state = ev.xkey.state;
            const bool press = ev.type == KeyPress;
            // Only a weak reference goes into the posted callback, so a callback run after
            // destruction sees alive_ expired or false and does nothing.
            std::weak_ptr<std::atomic<bool>> alive = alive_;
            try {
                post_([this, alive, keycode, state, press] {
                    auto a = alive.lock();
                    if (a && *a) on_key(keycode, state, press);
                });
            } catch (...) {
            }
        }
        // The loop waits on both the X socket and the wake pipe with no timeout.
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
        const int rc = ::poll(fds, 2, -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Any 'q' in the bytes read ends the thread; other bytes only cause another drain of the
        // event queue.
        if (fds[1].revents & POLLIN) {
            char buf[16];
            bool quit = false;
            ssize_t n;
            while ((n = ::read(wake_fds_[0], buf, sizeof buf)) > 0) {
                for (ssize_t i = 0; i < n; ++i) quit = quit || buf[i] == 'q';
            }
            if (quit) return;
        }
    }
}

// Runs wherever post_ runs its callbacks, so grabs_ is read under mu_.
void X11Hotkeys::on_key(unsigned keycode, unsigned state, bool press) {
    std::shared_ptr<ShortcutHandler> handler;
    Shortcut shortcut;
    {
        std::lock_guard lock(mu_);
        for (Grab& g : grabs_) {
            if (g.keycode != keycode) continue;
            if (press) {
                // A press matches only when its four modifiers equal those of the grab exactly;
                // Ctrl+Shift+K does not trigger a grab of Ctrl+K.
                if ((state & kModifierMask) != g.modifiers) continue;
                // A press while the grab is still marked down is a repeat and goes unreported.
                if (g.down) return;  // auto-repeat
                g.down = true;
            } else {
                // The modifiers may already be up: the release of a pressed
                // key belongs to it whatever the state says.
                if (!g.down) continue;
                g.down = false;
            }
            // The handler is held by shared_ptr, so it outlives an unregister_all() that clears
            // grabs_ during the call.
            handler = g.handler;
            shortcut = g.shortcut;
            break;
        }
    }
    // The handler is called after mu_ is released, and any exception it throws is swallowed so it
    // cannot escape into the posted callback.
    if (handler && *handler) {
        try {
            (*handler)(shortcut, press ? KeyState::Pressed : KeyState::Released);
        } catch (...) {
        }
    }
}

}  // namespace quorvel::platform::gtk
