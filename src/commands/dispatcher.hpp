#pragma once
// The one handler of every command of the pages: matches the name against the
// fixed table, reads the declared arguments by key and kind, runs the body on
// the calling (main) thread and answers once with a JSON value or a text.
//
// Bodies are plugged in through CommandBodies, one member per command, so that
// the modules above (the shell's settings, window and application commands,
// copy/paste/pin, LAN sync) add theirs without touching the table here. An
// empty member answers "尚未实现: {name}" after its arguments were read.
//
// Nothing here logs a request or its arguments (vault commands carry the
// master password) and nothing takes a lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_strict.hpp"
#include "base/result.hpp"
#include "commands/args.hpp"
#include "commands/command_names.hpp"
#include "app/settings.hpp"

namespace quorvel::platform {
class Reply;
struct CommandRequest;
}  // namespace quorvel::platform

namespace quorvel::app {
class App;
}

namespace quorvel::commands {

// One JSON value as compact text ("null", "42", "[...]").
struct JsonText {
    std::string text;
    bool operator==(const JsonText&) const = default;
};

// A command's outcome: the value answered, or the text shown to the user.
using CommandResult = Result<JsonText>;

inline CommandResult json_null() { return JsonText{"null"}; }
CommandResult json_value(const json::Json& v);
CommandResult json_value(const json::OrderedJson& v);
CommandResult json_string(std::string_view s);
CommandResult json_bool(bool b);
CommandResult json_int(int64_t n);

// "尚未实现: {name}": the answer of a command whose body is not plugged in.
std::string not_available_text(std::string_view name);

template <typename... A>
using Body = std::function<CommandResult(app::App&, A...)>;

using Text = const std::string&;
using OptInt = std::optional<int64_t>;
using OptText = const std::optional<std::string>&;

// The body of every command, argument values in the table's order.
struct CommandBodies {
    // History.
    Body<Text /*query*/, Text /*kind*/, OptInt /*limit*/> list_clips;
    Body<int64_t /*id*/> get_clip;
    Body<> get_stats;
    Body<int64_t /*id*/> delete_clip;
    Body<bool /*keepPinned*/> clear_history;
    // Copy, paste and pin.
    Body<int64_t /*id*/, bool /*pinned*/> toggle_pin;
    Body<int64_t /*id*/, int64_t /*dir*/> move_pin;
    Body<int64_t /*id*/> copy_clip;
    Body<int64_t /*id*/> paste_clip;
    Body<Text /*text*/> copy_text;
    Body<Text /*text*/> paste_text;
    // Settings and application.
    Body<> get_settings;
    // "settings" arrives already read as a Settings record.
    Body<const app::Settings& /*settings*/> save_settings;
    Body<> get_app_info;
    Body<> is_portable;
    Body<> quit_app;
    Body<> reveal_data_dir;
    // Windows.
    Body<> hide_panel;
    Body<> toggle_panel;
    Body<OptText /*tab*/> open_settings;
    Body<> close_settings;
    Body<> reveal_settings_window;
    // Vault.
    Body<> vault_status;
    Body<Text /*password*/> vault_setup;
    Body<Text /*password*/> vault_unlock;
    Body<> vault_lock;
    Body<int64_t /*id*/> encrypt_clip;
    Body<int64_t /*id*/> decrypt_clip;
    // Snippets and the company library.
    Body<Text /*query*/> list_snippets;
    Body<OptInt /*id*/, Text /*abbr*/, Text /*title*/, Text /*content*/> save_snippet;
    Body<int64_t /*id*/> delete_snippet;
    Body<int64_t /*id*/> paste_snippet;
    Body<> get_enterprise_lib;
    Body<Text /*json*/> import_enterprise_lib;
    // LAN sync.
    Body<> sync_status;
    Body<bool /*enabled*/> set_sync_enabled;
    Body<> regenerate_token;
    Body<Text /*text*/, OptText /*name*/> add_peer;
    Body<Text /*id*/> remove_peer;
    Body<Text /*id*/, bool /*enabled*/> set_peer_enabled;
    Body<Text /*id*/> test_peer;
};

// The arguments of one request as the bridge delivers them.
class RequestArgs {
public:
    // The request's argument text: a JSON object. Empty text means no
    // arguments. Text that is not JSON fails every key that is read, with the
    // reader's message.
    static RequestArgs from_json_text(std::string_view text);
    // An already parsed value (tests, in-process callers).
    static RequestArgs from_json(json::Json value);
    // A raw byte payload: no command accepts one.
    static RequestArgs bytes_payload();

    ArgReader reader(std::string_view command) const;

    // Overwrites every string of the parsed arguments (a master password)
    // once the request is answered.
    void wipe_strings();

private:
    enum class Kind { Json, Bytes, Unreadable };
    Kind kind_ = Kind::Json;
    json::Json value_ = json::Json::object();
    std::string error_;
};

// Runs one request when `name` is a command of the table; no value (and
// nothing read but the name) otherwise.
std::optional<CommandResult> run_command(app::App& app, const CommandBodies& bodies, std::string_view name,
                                         const RequestArgs& args);

// The shell's handler: answers `reply` and returns true when `name` is a
// command; returns false without answering otherwise, and the shell answers
// command_not_found_text(name).
bool dispatch_command(app::App& app, const CommandBodies& bodies, std::string_view name,
                      const RequestArgs& args, platform::Reply& reply);
bool dispatch_command(app::App& app, const CommandBodies& bodies, const platform::CommandRequest& request,
                      platform::Reply& reply);

// The handler to give the window shell: dispatch_command, and the shell's own
// "Command {} not found" for a name that is not a command. `app` must outlive
// the handler. Calls to the shell's plug-ins never reach it.
std::function<void(const platform::CommandRequest&, std::shared_ptr<platform::Reply>)> make_command_handler(
    app::App& app, CommandBodies bodies);

}  // namespace quorvel::commands
