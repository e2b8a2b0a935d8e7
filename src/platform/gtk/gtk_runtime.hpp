#pragma once
// GTK for the whole process: initialised once, on the main thread, only when
// something needs it. A later launch that only hands over to the running
// instance never opens the display.
//
// prepare_x11() must come before anything else touches Xlib (XInitThreads:
// our clipboard and shortcut connections live on threads of their own).

#include <functional>
#include <string>

#include "base/result.hpp"

namespace quorvel::platform::gtk {

// Once per process, first thing in main (or a test), on the thread that will
// run the loop: XInitThreads, our X error handler, and that thread becomes
// the main thread. Returns false when Xlib cannot be made thread-safe.
bool prepare_x11();

// Main thread only. Initialises GTK once (gtk_init_check); the error says why
// it cannot (no display). Later calls return the first answer.
Status ensure_gtk();
// Any thread: whether ensure_gtk() succeeded.
bool gtk_ready();

bool on_main_thread();

// Whether a value of GDK_GL turns GDK's GL off: GDK reads it as a list of
// flags, and "disable" (or "all") is among them. Null: not set.
bool gdk_gl_disabled(const char* gdk_gl);

// Any thread. Runs `task` on the main thread: at once when called there,
// otherwise queued to the default main context.
void run_on_main(std::function<void()> task);

}  // namespace quorvel::platform::gtk
