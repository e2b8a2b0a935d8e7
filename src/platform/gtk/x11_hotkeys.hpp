#pragma once
// Global shortcuts on X11: XGrabKey on the root window, on a connection and
// a thread ("quorvel-xkeys") of their own. Each shortcut is grabbed with
// every combination of Caps Lock and Num Lock, since X11 matches the lock
// modifiers too. Another client holding the key shows up as BadAccess, which
// makes the registration fail and leaves nothing grabbed.
//
// Threads: register and unregister on the main thread (they wait for the
// server's answer). Key events arrive on the thread and are handed to the
// main thread through `post`; handlers run there.

#include "platform/gtk/x11_include.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "platform/shell.hpp"

namespace quorvel::platform::gtk {

// The X keysym of a key name of the browser's keyboard events ("V", "7",
// "F5", "Space", "ArrowUp", "Slash", ...); absent for a name we cannot map.
std::optional<unsigned long> keysym_for_key(const std::string& key);

// "Ctrl+Shift+V".
std::string shortcut_text(const Shortcut& shortcut);

class X11Hotkeys {
public:
    using Post = std::function<void(std::function<void()>)>;

    explicit X11Hotkeys(Post post);
    ~X11Hotkeys();  // ungrabs everything, stops the thread
    X11Hotkeys(const X11Hotkeys&) = delete;
    X11Hotkeys& operator=(const X11Hotkeys&) = delete;

    Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler);
    Status unregister_all();
    std::vector<Shortcut> registered() const;

private:
    struct Grab {
        Shortcut shortcut;
        unsigned keycode = 0;
        unsigned modifiers = 0;
        std::shared_ptr<ShortcutHandler> handler;
        bool down = false;  // main thread: a held key repeats; only the first press counts
    };

    Status ensure_connection();
    void loop();
    void on_key(unsigned keycode, unsigned state, bool press);  // main thread
    std::vector<unsigned> lock_variants() const;
    void ungrab(unsigned keycode, unsigned modifiers);

    Post post_;
    Display* display_ = nullptr;
    Window root_ = 0;
    unsigned num_lock_mask_ = 0;
    int wake_fds_[2] = {-1, -1};
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

    mutable std::mutex mu_;  // grabs_ (read by registered() from tests)
    std::vector<Grab> grabs_;
};

}  // namespace quorvel::platform::gtk
