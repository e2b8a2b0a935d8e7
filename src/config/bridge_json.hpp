#pragma once
// The texts that cross the bridge between the program and a page.
//
// Replies: the web view resolves a page's message with one string, and only a
// plain string survives every web view's error path, so every reply, success
// or failure, is one JSON envelope that the page's bridge script parses:
//   {"ok":true,"value":<the command's JSON value>}
//   {"ok":false,"error":"<the error text>"}
// The bridge script resolves the call with `value` or rejects it with the
// `error` string unchanged.
//
// Events: the program delivers an event by running one script in the page:
//   window.__QUORVEL__&&window.__QUORVEL__.dispatchEvent(<name>,<payload>);
// Both arguments are JSON, re-encoded as pure ASCII with "<", ">", "&",
// U+2028 and U+2029 escaped, so no payload text can end the call early or
// change what the script does.
//
// Pure functions; any thread.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/shell.hpp"

namespace quorvel::config {

// The page-side object that the shell's injected bridge script defines, and
// its method that hands an event to the page's listeners of that name.
inline constexpr std::string_view kBridgeObject = "window.__QUORVEL__";
inline constexpr std::string_view kEventDispatchMethod = "dispatchEvent";

// The envelope for a command's outcome. An ok outcome whose text is not one
// valid JSON value (a fault of the program) becomes a failure envelope rather
// than a reply the page cannot parse; empty text counts as null. Error texts
// with invalid UTF-8 carry U+FFFD in their place.
std::string reply_envelope(const platform::ReplyOutcome& outcome);
std::string reply_envelope_ok(std::string_view json_value);
std::string reply_envelope_error(std::string_view message);

// The script that delivers event `event` with the JSON value `payload_json`
// (empty text: null) to a page. Fails when the payload is not one JSON value.
Result<std::string> event_script(std::string_view event, std::string_view payload_json);

}  // namespace quorvel::config
