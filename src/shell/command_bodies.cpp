/*
 * Builds the dispatcher's command table in layers. First come the command surface's own bodies,
 * then the clip actions wired to the shell's panel hand-back, then the shell's settings,
 * application and window bodies, and last whatever the services add. A later assignment overwrites
 * an earlier entry, so the order of these steps decides which body answers a command.
 */
#include "shell/command_bodies.hpp"

#include <utility>

#include "commands/clip_actions.hpp"
#include "shell/app_commands.hpp"
#include "shell/panel.hpp"
#include "shell/settings_window.hpp"

namespace quorvel::shell {

commands::CommandBodies make_command_bodies(const ShellServices& services, commands::OwnBodyOptions own) {
    const commands::ClipActionServices clip_actions{hide_panel_and_restore_focus};
    // The paste services are filled in only when both are empty. A caller that set either one
    // keeps its own pair as given.
    if (!own.paste.set_clipboard_text && !own.paste.hide_panel_and_restore_focus) {
        own.paste = commands::snippet_paste_services(clip_actions);
    }
    commands::CommandBodies b = commands::own_command_bodies(std::move(own));
    commands::install_clip_action_bodies(b, clip_actions);

    // Settings and application.
    b.get_settings = [](app::App& app) { return get_settings(app); };
    // services is captured by value, so the body holds its own copy and does not depend on the
    // caller's object afterwards.
    b.save_settings = [services](app::App& app, const app::Settings& settings) { return save_settings(app, services, settings); };
    b.get_app_info = [](app::App& app) { return get_app_info(app); };
    b.is_portable = [](app::App& app) { return is_portable(app); };
    b.quit_app = [](app::App& app) { return quit_app(app); };
    b.reveal_data_dir = [](app::App& app) { return reveal_data_dir(app); };
    // The surface's vault_lock body is moved into the wrapper before b.vault_lock is replaced. The
    // wrapper runs it and then tells the windows.
    b.vault_lock = [lock = std::move(b.vault_lock)](app::App& app) { return lock_vault_and_tell(app, lock); };

    // Windows.
    b.hide_panel = [](app::App& app) {
        hide_panel(app);
        return commands::json_null();
    };
    b.toggle_panel = [](app::App& app) {
        toggle_panel_window(app);
        return commands::json_null();
    };
    b.open_settings = [](app::App& app, const std::optional<std::string>& tab) {
        open_settings_window(app, tab);
        return commands::json_null();
    };
    b.close_settings = [](app::App& app) {
        close_settings(app);
        return commands::json_null();
    };
    b.reveal_settings_window = [](app::App& app) {
        reveal_settings_window(app);
        return commands::json_null();
    };

    // Runs last, so the added bodies can also replace any entry set above.
    if (services.add_command_bodies) services.add_command_bodies(b);
    return b;
}

}  // namespace quorvel::shell
