#pragma once
// The desktop backend assembled: the GTK window shell, the X11 clipboard and
// desktop, the POSIX network and the System with its console-control waiter,
// handed to the application as one Platform.
//
// create() is the first thing main does, before any thread exists: it makes
// Xlib thread-safe and starts the console-control waiter. GTK itself starts
// later, with the first thing that needs it.

#include <memory>

#include "base/clock.hpp"
#include "platform/gtk/desktop_system.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/x11_clipboard.hpp"
#include "platform/gtk/x11_desktop.hpp"
#include "platform/platform.hpp"
#include "platform/posix/network.hpp"

namespace quorvel::platform::gtk {

class GtkPlatform {
public:
    static Result<std::unique_ptr<GtkPlatform>> create(GtkShellOptions options,
                                                       std::shared_ptr<Clock> clock = system_clock());
    GtkPlatform(const GtkPlatform&) = delete;
    GtkPlatform& operator=(const GtkPlatform&) = delete;

    Platform platform();

    DesktopSystem system;
    posix::PosixNetwork network;
    X11Clipboard clipboard;
    X11Desktop desktop;
    GtkShell shell;

private:
    GtkPlatform(GtkShellOptions options, std::shared_ptr<Clock> clock);
};

}  // namespace quorvel::platform::gtk
