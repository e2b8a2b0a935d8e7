#pragma once
// The script the shell injects at document start into the top frame of the
// program's own pages. It defines window.__QUORVEL__ (invoke,
// registerCallback, unregisterCallback, deliver) over the web view's script
// message handler `handler_name`, whose reply is the envelope of
// platform/webview/bridge_json.hpp: {"ok":true,"value":...} resolves the
// call with the value, {"ok":false,"error":"..."} rejects it with the error
// text itself, and {"ok":true,"fetch":"<address>"} has the script fetch the
// answer's JSON from that address (a large answer).
//
// A message is the JSON text of [command, arguments as JSON text], so the
// arguments reach the program exactly as the page's JSON.stringify wrote
// them.

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform::gtk {

std::string bridge_user_script(std::string_view handler_name);

struct BridgeMessage {
    std::string command;
    std::string args_json;
};

// Reads one message of the injected script; absent for anything else.
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

// The second injected script: what the page writes to its console
// (console.error, warn, info, log, debug), its uncaught errors and refused
// promises and what its content security policy blocks, each sent to the
// script message handler `handler_name` as the JSON text of [kind, text].
// The console itself keeps working as before.
std::string console_user_script(std::string_view handler_name);

// Longest text of one console message; the rest is cut off.
inline constexpr size_t kConsoleMessageScalars = 4000;

struct ConsoleMessage {
    bool warning = false;  // an error or warning of the page; else information
    std::string text;      // at most kConsoleMessageScalars scalars, valid UTF-8
};

// Reads one message of the console script; absent for anything else.
std::optional<ConsoleMessage> parse_console_message(std::string_view text);

}  // namespace quorvel::platform::gtk
