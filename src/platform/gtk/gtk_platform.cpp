#include "platform/gtk/gtk_platform.hpp"

#include "platform/gtk/glib_log.hpp"
#include "platform/gtk/gtk_runtime.hpp"

namespace quorvel::platform::gtk {

GtkPlatform::GtkPlatform(GtkShellOptions options, std::shared_ptr<Clock> clock)
    : network(clock), clipboard(clock), desktop(clock), shell(system, clock, std::move(options)) {}

Result<std::unique_ptr<GtkPlatform>> GtkPlatform::create(GtkShellOptions options, std::shared_ptr<Clock> clock) {
    if (!prepare_x11()) return err("Xlib cannot be used from several threads");
    // GLib's records wait for the program's log; until it is set up they
    // are dropped rather than written to the terminal.
    install_glib_log_writer();
    std::unique_ptr<GtkPlatform> p(new GtkPlatform(std::move(options), std::move(clock)));
    return p;
}

Platform GtkPlatform::platform() {
    return Platform{&shell, &clipboard, &desktop, &system, &network};
}

}  // namespace quorvel::platform::gtk
