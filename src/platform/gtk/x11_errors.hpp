#pragma once
// X errors on the backend's own connections (clipboard, shortcuts). Xlib has
// one error handler per process, and both Xlib's default and GDK's outside
// its traps end the process or drop the error; ours records an error for a
// connection that is being watched and hands every other one to the handler
// it replaced, so GDK keeps working as before.
//
// Threads: install() on the main thread (before and again after gtk_init,
// which puts its own handler in); traps from any thread, one trap per
// connection at a time.

#include "platform/gtk/x11_include.hpp"

namespace quorvel::platform::gtk::x11 {

// Puts our handler in front of whatever is installed now. Idempotent.
void install_error_handler();

// Records the first error on `display` from construction until finish().
// The caller makes the errors arrive (XSync) before finishing.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // XSyncs the display and returns the first error code (0: none). Stops
    // recording.
    int finish();

private:
    Display* display_;
    bool active_ = true;
};

// Errors on `display` outside any trap are dropped quietly from now on (a
// connection of ours whose requests may fail harmlessly, such as a property
// read of a window that just closed).
void ignore_errors_of(Display* display);
void forget_display(Display* display);

}  // namespace quorvel::platform::gtk::x11
