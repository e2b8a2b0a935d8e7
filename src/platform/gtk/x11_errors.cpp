/*
 * Routes Xlib's single process-wide error handler through a registry keyed by Display. For each
 * display a trap is watching, the handler records the first error code. Displays marked as ignored
 * have their errors dropped. Errors on any other display go to the handler that was installed
 * before ours. ErrorTrap arms a display, and finish() syncs so pending errors arrive, then reads
 * the code and leaves the display ignored.
 */
#include "platform/gtk/x11_errors.hpp"

#include <map>
#include <mutex>

namespace quorvel::platform::gtk::x11 {
namespace {

using Handler = int (*)(Display*, XErrorEvent*);

// Shared by the handler and all trap calls; mu guards both members, since traps run on several
// threads.
struct Registry {
    std::mutex mu;
    Handler previous = nullptr;
    // Display -> first error of the running trap (-1: no trap, errors ignored).
    std::map<Display*, int> watched;
};

// Leaked on purpose so the handler can still reach it after static destructors have run.
Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: threads may report until _exit
    return *r;
}

// Map value 0 means a trap is armed and has seen nothing yet, -1 means ignored, and a positive
// value is the first recorded error.
int on_error(Display* display, XErrorEvent* event) {
    Registry& r = registry();
    Handler previous = nullptr;
    {
        std::lock_guard lock(r.mu);
        auto it = r.watched.find(display);
        if (it != r.watched.end()) {
            // Only the first error is kept, and an ignored display (-1) stays -1.
            if (it->second == 0) it->second = event->error_code;
            return 0;
        }
        previous = r.previous;
    }
    // The previous handler is called outside the lock, so it may itself reach into Xlib or call
    // back here without waiting on mu.
    return previous ? previous(display, event) : 0;
}

}  // namespace

// A second call returns our own handler as the old one, so keeping `previous` unchanged stops the
// chain from pointing at itself.
void install_error_handler() {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    Handler old = XSetErrorHandler(on_error);
    if (old != on_error) r.previous = old;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.watched[display] = 0;
}

ErrorTrap::~ErrorTrap() {
    if (active_) (void)finish();
}

int ErrorTrap::finish() {
    if (!active_) return 0;
    // The sync comes before the state changes, so errors of requests sent during the trap are
    // still recorded as armed.
    XSync(display_, False);
    active_ = false;
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.watched.find(display_);
    int code = 0;
    if (it != r.watched.end()) {
        code = it->second > 0 ? it->second : 0;
        // A display that was not ignored before the trap is ignored from here on.
        it->second = -1;  // back to ignoring
    }
    return code;
}

void ignore_errors_of(Display* display) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.watched.emplace(display, -1);
}

void forget_display(Display* display) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.watched.erase(display);
}

}  // namespace quorvel::platform::gtk::x11
