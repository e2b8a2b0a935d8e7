#pragma once
// The one command handler the window shell is given: every call of a page,
// the program's own commands and the shell's plug-in commands alike.
//
// Plug-in commands ("plugin:<plug-in>|<command>") are checked against the
// permission list first and refused with its text; of the permitted ones the
// program answers the message dialog itself (the pages' OK/Cancel prompts)
// and hands the rest (event subscriptions, window dragging) to the backend's
// own handler. Everything else goes to the command dispatcher, and a name it
// does not know is answered "Command {} not found".

#include <functional>
#include <memory>

#include "app/app_fwd.hpp"
#include "commands/dispatcher.hpp"
#include "config/permissions.hpp"
#include "platform/shell.hpp"

namespace quorvel::shell {

// A permitted plug-in command other than the message dialog, for the
// backend: it answers `reply` (now or later) and returns true, or returns
// false to have the call refused as not supported.
using PluginCallHandler = std::function<bool(config::PluginCommand, const platform::CommandRequest&,
                                             const std::shared_ptr<platform::Reply>&)>;

// The handler. `app` and `permissions` must outlive it.
platform::CommandHandler make_page_call_handler(app::App& app, const config::PluginPermissions& permissions,
                                                commands::CommandBodies bodies, PluginCallHandler plugins = {});

// "plugin:dialog|message": {"message": text, "title"?: text, "kind"?: "info" |
// "warning" | "error", "buttons"?: "Ok" | "OkCancel", "okButtonLabel"?: text,
// "cancelButtonLabel"?: text}. Shows the dialog attached to the calling
// window without blocking and answers "Ok" or "Cancel" when the user has
// chosen. Arguments it cannot read are answered at once with an error.
void show_message_dialog(app::App& app, const platform::CommandRequest& request,
                         const std::shared_ptr<platform::Reply>& reply);

}  // namespace quorvel::shell
