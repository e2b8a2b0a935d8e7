#include "shell/quit.hpp"

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "shell/panel.hpp"

namespace quorvel::shell {

void quit_application(app::App& app, int code) {
    platform::WindowShell& shell = *app.platform().shell;
    (void)shell.unregister_all_shortcuts();
    if (shell.tray_exists(kTrayId)) (void)shell.set_tray_visible(kTrayId, false);
    // The last chance this run has to empty a log that still holds a sealed
    // item's plain text (the next start empties whatever log it finds). The
    // `database` lock only when there is one: a long write would hold it.
    if (app.has_state() && app.state().log_wipe.pending()) {
        (void)app.state().log_wipe.run(*app.state().database.lock());
    }
    shell.quit(code);
}

void request_quit(app::App& app) {
    app.platform().shell->post_to_main([&app] { quit_application(app); });
}

void on_second_instance(app::App& app, const platform::LaunchInfo& /*launch*/) { show_panel(app); }

}  // namespace quorvel::shell
