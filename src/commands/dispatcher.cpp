/*
 * Turns a page's command request into a reply. The argument text is parsed once into RequestArgs,
 * which hands out an ArgReader that matches how the arguments arrived. run_command looks the name
 * up in the fixed table, reads each declared argument in order and stops at the first failure. It
 * then calls the body through call(), which answers that failure or not_available_text for an
 * empty body, and any exception becomes an error text. dispatch_command turns the result into
 * reply.ok or reply.error and, for the two vault password commands, wipes the parsed strings
 * afterwards; make_command_handler wraps this for the platform and answers unknown names with the
 * not-found text.
 */
#include "commands/dispatcher.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "app/app.hpp"
#include "platform/shell.hpp"

namespace quorvel::commands {

// Bodies answer serialized JSON text, and each helper renders its value in compact form.
CommandResult json_value(const json::Json& v) { return JsonText{json::dump_compact(v)}; }
CommandResult json_value(const json::OrderedJson& v) { return JsonText{json::dump_compact(v)}; }
CommandResult json_string(std::string_view s) { return JsonText{json::dump_compact(json::Json(s))}; }
CommandResult json_bool(bool b) { return JsonText{b ? "true" : "false"}; }
// Example: -42 becomes the text -42, a JSON number.
CommandResult json_int(int64_t n) { return JsonText{std::to_string(n)}; }

std::string not_available_text(std::string_view name) { return fmt::format("尚未实现: {}", name); }

RequestArgs RequestArgs::from_json_text(std::string_view text) {
    RequestArgs args;
    // Empty text skips parsing and never becomes Unreadable; the readers then see the
    // default-built value, so a required key reports missing unless that value is an object.
    if (text.empty()) return args;
    auto parsed = json::parse_strict(text);
    if (parsed) {
        args.value_ = std::move(*parsed);
    } else {
        args.kind_ = Kind::Unreadable;
        // The parse error is kept so that every key read reports it.
        args.error_ = parsed.error();
    }
    return args;
}

RequestArgs RequestArgs::from_json(json::Json value) {
    RequestArgs args;
    args.value_ = std::move(value);
    return args;
}

RequestArgs RequestArgs::bytes_payload() {
    RequestArgs args;
    args.kind_ = Kind::Bytes;
    return args;
}

namespace {

// Overwrites every string value in the tree depth first, nested arrays and objects included;
// object keys are never visited.
void wipe_json_strings(json::Json& v) {
    if (v.is_string()) {
        crypto::wipe(v.get_ref<std::string&>());
    } else if (v.is_structured()) {
        for (auto& child : v) wipe_json_strings(child);
    }
}

}  // namespace

void RequestArgs::wipe_strings() { wipe_json_strings(value_); }

// The reader keeps a view of error_ and a pointer to value_, so this RequestArgs must outlive it.
ArgReader RequestArgs::reader(std::string_view command) const {
    switch (kind_) {
        case Kind::Bytes: return ArgReader::bytes_payload(command);
        case Kind::Unreadable: return ArgReader::unreadable(command, error_);
        case Kind::Json: break;
    }
    return ArgReader(command, value_);
}

namespace {

// Answers the first argument failure, if any; otherwise runs the body with the
// values read. An empty body is a command not plugged in yet.
template <typename... A>
CommandResult call(app::App& app, std::string_view name, const Body<A...>& body, Result<std::decay_t<A>>... args) {
    // first points into args, which live until call returns, so the error text is still valid when
    // it is copied out.
    const std::string* first = nullptr;
    const auto note = [&first](const auto& arg) {
        if (first == nullptr && !arg.ok()) first = &arg.error();
    };
    (note(args), ...);
    (void)note;  // commands without arguments
    if (first != nullptr) return err(*first);
    // Arguments are checked before the body's presence, so a command that is not plugged in still
    // reports a bad argument first.
    if (!body) return err(not_available_text(name));
    // Every argument is ok by this point, so value() cannot fail.
    return body(app, std::move(args).value()...);
}

}  // namespace

std::optional<CommandResult> run_command(app::App& app, const CommandBodies& b, std::string_view name,
                                         const RequestArgs& request_args) {
    const std::optional<CommandId> id = find_command(name);
    // An unknown name gives no result instead of an error, leaving the answer to the caller.
    if (!id) return std::nullopt;
    // The reader gets the table's name rather than the request's, and that view stays valid
    // because the table is static.
    const ArgReader r = request_args.reader(command_name(*id));
    const std::string_view cmd = command_name(*id);

    // Reads arguments one after another in the table's order. After the first
    // failure the rest are not read: their slots hold an empty placeholder,
    // and call() answers the first failure only.
    bool stop = false;
    // Once stop is set, later reads return an empty error without calling read, so only the
    // failing key is reported. Example: for list_clips with query missing, kind and limit are
    // never looked up.
    const auto rd = [&stop](auto&& read) -> decltype(read()) {
        if (stop) return err(std::string());
        auto v = read();
        if (!v.ok()) stop = true;
        return v;
    };
#define TEXT(key) rd([&] { return r.text(key); })
#define INT(key) rd([&] { return r.integer(key); })
#define OPT_INT(key) rd([&] { return r.optional_integer(key); })
#define BOOL(key) rd([&] { return r.boolean(key); })
#define OPT_TEXT(key) rd([&] { return r.optional_text(key); })

    try {
        switch (*id) {
            case CommandId::list_clips: {
                auto query = TEXT("query");
                auto kind = TEXT("kind");
                auto limit = OPT_INT("limit");
                // The arguments are read into locals first because the order in which function
                // arguments are evaluated is unspecified; reading them inside the call could
                // report a later key's failure.
                return call(app, cmd, b.list_clips, std::move(query), std::move(kind), std::move(limit));
            }
            case CommandId::get_clip: return call(app, cmd, b.get_clip, INT("id"));
            case CommandId::get_stats: return call(app, cmd, b.get_stats);
            case CommandId::delete_clip: return call(app, cmd, b.delete_clip, INT("id"));
            case CommandId::clear_history: return call(app, cmd, b.clear_history, BOOL("keepPinned"));
            case CommandId::toggle_pin: {
                auto id_arg = INT("id");
                auto pinned = BOOL("pinned");
                return call(app, cmd, b.toggle_pin, std::move(id_arg), std::move(pinned));
            }
            case CommandId::move_pin: {
                auto id_arg = INT("id");
                auto dir = INT("dir");
                return call(app, cmd, b.move_pin, std::move(id_arg), std::move(dir));
            }
            case CommandId::copy_clip: return call(app, cmd, b.copy_clip, INT("id"));
            case CommandId::paste_clip: return call(app, cmd, b.paste_clip, INT("id"));
            case CommandId::copy_text: return call(app, cmd, b.copy_text, TEXT("text"));
            case CommandId::paste_text: return call(app, cmd, b.paste_text, TEXT("text"));
            case CommandId::get_settings: return call(app, cmd, b.get_settings);
            case CommandId::save_settings: {
                // settings is the only argument, so it is read directly and outside rd.
                auto value = r.value("settings");
                if (!value) return err(value.error());
                // The record is read before the body does anything, and a
                // refusal is an argument failure like any other.
                auto settings = app::settings_from_value(*value, app::default_device_name(app.system()));
                // The refusal is wrapped so the page sees the key and the command, as with any
                // other argument failure.
                if (!settings) return err(invalid_args_text("settings", cmd, settings.error()));
                return call(app, cmd, b.save_settings, Result<app::Settings>(std::move(*settings)));
            }
            case CommandId::get_app_info: return call(app, cmd, b.get_app_info);
            case CommandId::is_portable: return call(app, cmd, b.is_portable);
            case CommandId::quit_app: return call(app, cmd, b.quit_app);
            case CommandId::reveal_data_dir: return call(app, cmd, b.reveal_data_dir);
            case CommandId::hide_panel: return call(app, cmd, b.hide_panel);
            case CommandId::toggle_panel: return call(app, cmd, b.toggle_panel);
            case CommandId::open_settings: return call(app, cmd, b.open_settings, OPT_TEXT("tab"));
            case CommandId::close_settings: return call(app, cmd, b.close_settings);
            case CommandId::reveal_settings_window: return call(app, cmd, b.reveal_settings_window);
            case CommandId::vault_status: return call(app, cmd, b.vault_status);
            case CommandId::vault_setup:
            case CommandId::vault_unlock: {
                // The master password: this copy is wiped as soon as the body is done.
                auto password = r.text("password");
                if (!password) return err(password.error());
                // Setup and unlock share one reading path; only the body differs.
                const auto& body = *id == CommandId::vault_setup ? b.vault_setup : b.vault_unlock;
                CommandResult res = body ? body(app, *password) : CommandResult(err(not_available_text(cmd)));
                // This wipes the reader's own copy; the parsed JSON the copy came from is wiped
                // separately by dispatch_command.
                crypto::wipe(password.value());
                return res;
            }
            case CommandId::vault_lock: return call(app, cmd, b.vault_lock);
            case CommandId::encrypt_clip: return call(app, cmd, b.encrypt_clip, INT("id"));
            case CommandId::decrypt_clip: return call(app, cmd, b.decrypt_clip, INT("id"));
            case CommandId::list_snippets: return call(app, cmd, b.list_snippets, TEXT("query"));
            case CommandId::save_snippet: {
                auto id_arg = OPT_INT("id");
                auto abbr = TEXT("abbr");
                auto title = TEXT("title");
                auto content = TEXT("content");
                return call(app, cmd, b.save_snippet, std::move(id_arg), std::move(abbr), std::move(title),
                            std::move(content));
            }
            case CommandId::delete_snippet: return call(app, cmd, b.delete_snippet, INT("id"));
            case CommandId::paste_snippet: return call(app, cmd, b.paste_snippet, INT("id"));
            case CommandId::get_enterprise_lib: return call(app, cmd, b.get_enterprise_lib);
            case CommandId::import_enterprise_lib: return call(app, cmd, b.import_enterprise_lib, TEXT("json"));
            case CommandId::sync_status: return call(app, cmd, b.sync_status);
            case CommandId::set_sync_enabled: return call(app, cmd, b.set_sync_enabled, BOOL("enabled"));
            case CommandId::regenerate_token: return call(app, cmd, b.regenerate_token);
            case CommandId::add_peer: {
                auto text = TEXT("text");
                auto peer_name = OPT_TEXT("name");
                return call(app, cmd, b.add_peer, std::move(text), std::move(peer_name));
            }
            case CommandId::remove_peer: return call(app, cmd, b.remove_peer, TEXT("id"));
            case CommandId::set_peer_enabled: {
                auto id_arg = TEXT("id");
                auto enabled = BOOL("enabled");
                return call(app, cmd, b.set_peer_enabled, std::move(id_arg), std::move(enabled));
            }
            case CommandId::test_peer: return call(app, cmd, b.test_peer, TEXT("id"));
        }
    } catch (const std::exception& e) {
        // No exception may leave the main thread's command handling; the
        // page sees the fault as the command's failure.
        return err(e.what());
    } catch (...) {
        return err("unknown error");
    }
#undef TEXT
#undef INT
#undef OPT_INT
#undef BOOL
#undef OPT_TEXT
    // Only an id outside the enum's listed values can fall through to this return.
    return std::nullopt;
}

bool dispatch_command(app::App& app, const CommandBodies& bodies, std::string_view name,
                      const RequestArgs& args, platform::Reply& reply) {
    std::optional<CommandResult> result = run_command(app, bodies, name, args);
    if (!result) return false;
    if (result->ok()) {
        // On success the JSON text is moved into the reply as it is; on failure the error text is
        // sent.
        reply.ok(std::move(result->value().text));
    } else {
        reply.error(result->error());
    }
    return true;
}

bool dispatch_command(app::App& app, const CommandBodies& bodies, const platform::CommandRequest& request,
                      platform::Reply& reply) {
    // Checked before parsing, so an unknown name costs no JSON parse and leaves the reply
    // untouched.
    if (!find_command(request.command)) return false;
    RequestArgs args = RequestArgs::from_json_text(request.args_json);
    const bool handled = dispatch_command(app, bodies, request.command, args, reply);
    // Looked up again because the first lookup was not kept; args is wiped after the reply, when
    // no reader still points into it.
    const auto id = find_command(request.command);
    if (id == CommandId::vault_setup || id == CommandId::vault_unlock) args.wipe_strings();
    return handled;
}

std::function<void(const platform::CommandRequest&, std::shared_ptr<platform::Reply>)> make_command_handler(
    app::App& app, CommandBodies bodies) {
    // app is captured by reference and must outlive the handler; bodies is moved in and owned by
    // the handler.
    return [&app, bodies = std::move(bodies)](const platform::CommandRequest& request,
                                             std::shared_ptr<platform::Reply> reply) {
        // A request without a reply object is dropped unanswered.
        if (!reply) return;
        // dispatch_command returns false only for an unknown name, which gets the not-found text.
        if (!dispatch_command(app, bodies, request, *reply)) reply->error(command_not_found_text(request.command));
    };
}

}  // namespace quorvel::commands
