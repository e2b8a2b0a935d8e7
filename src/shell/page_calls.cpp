/*
 * Routes every page call. The permission list decides whether a command is a plug-in call, and
 * refused calls get its text. The message dialog is answered here, other permitted plug-in
 * commands go to the backend's handler, and everything else goes to the command dispatcher.
 * Exceptions are caught at the handler so none reach the shell's loop.
 */
#include "shell/page_calls.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "base/json_strict.hpp"
#include "config/app_config.hpp"
#include "app/app.hpp"

namespace quorvel::shell {
namespace {

// An optional text member; an error for any other kind.
Result<std::optional<std::string>> optional_text(const json::Json& args, const char* key) {
    // An absent key and a JSON null both mean unset. The error text names the dialog command, so
    // this reader serves only that command.
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::optional<std::string>{};
    auto s = json::as_string(*it);
    if (!s) return err(std::string("invalid args `") + key + "` for command `plugin:dialog|message`: " + s.error());
    return std::optional<std::string>(std::move(s).value());
}

}  // namespace

void show_message_dialog(app::App& app, const platform::CommandRequest& request,
                         const std::shared_ptr<platform::Reply>& reply) {
    // Empty arguments are read as "{}", so a call without arguments gets the missing-message error
    // rather than a parse error.
    auto parsed = json::parse_strict(request.args_json.empty() ? "{}" : request.args_json);
    if (!parsed || !parsed->is_object()) {
        reply->error("invalid args for command `plugin:dialog|message`");
        return;
    }
    const json::Json& args = *parsed;
    auto message = optional_text(args, "message");
    auto title = optional_text(args, "title");
    auto kind = optional_text(args, "kind");
    auto buttons = optional_text(args, "buttons");
    auto ok_label = optional_text(args, "okButtonLabel");
    auto cancel_label = optional_text(args, "cancelButtonLabel");
    // The first unreadable key in this order decides the error: a bad title and a bad kind
    // together report only the title.
    for (const auto* r : {&message, &title, &kind, &buttons, &ok_label, &cancel_label}) {
        if (!*r) {
            reply->error(r->error());
            return;
        }
    }
    // A message that is present but null also fails here.
    if (!*message) {
        reply->error("invalid args `message` for command `plugin:dialog|message`: missing required key message");
        return;
    }

    platform::DialogSpec spec;
    spec.message = **message;
    spec.title = title->value_or(std::string(config::kProductName));
    // Matching is case-sensitive: "Warning" or "ok" is refused rather than mapped.
    const std::string kind_text = kind->value_or("info");
    if (kind_text == "warning") {
        spec.level = platform::DialogLevel::Warning;
    } else if (kind_text == "error") {
        spec.level = platform::DialogLevel::Error;
    } else if (kind_text == "info") {
        spec.level = platform::DialogLevel::Info;
    } else {
        reply->error("invalid args `kind` for command `plugin:dialog|message`: unknown kind " + kind_text);
        return;
    }
    const std::string buttons_text = buttons->value_or("Ok");
    if (buttons_text == "OkCancel") {
        spec.buttons = platform::DialogButtons::OkCancel;
    } else if (buttons_text == "Ok") {
        spec.buttons = platform::DialogButtons::Ok;
    } else {
        reply->error("invalid args `buttons` for command `plugin:dialog|message`: unsupported buttons " + buttons_text);
        return;
    }
    spec.parent_label = request.window_label;
    // Absent labels become empty strings.
    spec.ok_label = ok_label->value_or("");
    spec.cancel_label = cancel_label->value_or("");

    const bool has_cancel = spec.buttons == platform::DialogButtons::OkCancel;
    // The lambda holds its own shared_ptr to reply, so the reply stays alive until the user
    // chooses.
    app.platform().shell->show_dialog(spec, [reply, has_cancel](bool accepted) {
        // Closing an OK-only box still means it was seen: "Ok".
        reply->ok(accepted || !has_cancel ? "\"Ok\"" : "\"Cancel\"");
    });
}

namespace {

void route_call(app::App& app, const config::PluginPermissions& permissions, const commands::CommandBodies& bodies,
                const PluginCallHandler& plugins, const platform::CommandRequest& request,
                const std::shared_ptr<platform::Reply>& reply) {
    // The shell has already refused pages of any other origin.
    const config::CallSite site{request.window_label, request.window_label, true};
    // An error means the call is refused; an empty optional means it is not a plug-in call; a
    // value names the permitted plug-in command.
    auto route = config::route_page_call(permissions, request.command, site);
    if (!route) {
        reply->error(route.error());
        return;
    }
    if (!*route) {
        // false from the dispatcher means the name is unknown, and only then does the not-found
        // text go out.
        if (!commands::dispatch_command(app, bodies, request, *reply)) {
            reply->error(commands::command_not_found_text(request.command));
        }
        return;
    }
    const config::PluginCommand plugin = **route;
    if (plugin == config::PluginCommand::DialogMessage) {
        show_message_dialog(app, request, reply);
        return;
    }
    // A handler may answer before it returns false, so the refusal is sent only when the call is
    // still unanswered. An empty handler refuses every call that reaches it.
    if (!plugins || !plugins(plugin, request, reply)) {
        if (!reply->answered()) reply->error(config::unsupported_plugin_command_message(request.command));
    }
}

}  // namespace

platform::CommandHandler make_page_call_handler(app::App& app, const config::PluginPermissions& permissions,
                                                commands::CommandBodies bodies, PluginCallHandler plugins) {
    // bodies and plugins are moved into the closure, while app and permissions are held by
    // reference, hence the lifetime rule in the header.
    return [&app, &permissions, bodies = std::move(bodies), plugins = std::move(plugins)](
               const platform::CommandRequest& request, std::shared_ptr<platform::Reply> reply) {
        // A call without a reply object is dropped, since there is nowhere to answer.
        if (!reply) return;
        try {
            route_call(app, permissions, bodies, plugins, request, reply);
        } catch (const std::exception& e) {
            // Nothing may unwind into the shell's loop; the page sees the fault.
            if (!reply->answered()) reply->error(e.what());
        } catch (...) {
            if (!reply->answered()) reply->error("unknown error");
        }
    };
}

}  // namespace quorvel::shell
