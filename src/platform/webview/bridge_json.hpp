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
// A large ok answer does not travel inside the reply: the web view would turn
// it into a script string and serialise it on the main thread, which takes
// seconds for tens of MiB. The reply names where the page fetches it instead,
// and the shell serves the JSON bytes there once, as they are:
//   {"ok":true,"fetch":"<address>"}
// The page parses what it fetched; text that is not JSON rejects the call with
// kBadReplyValue, as a small reply with such a value would.
//
// Events: a page subscribes with "plugin:event|listen" (event name, a
// callback id of its bridge object, answered with an event id). The program
// delivers an event to one window by running one script in its page that
// calls the bridge object's deliver() once per subscription of that page to
// that event name, in subscription order:
//   if(window.__QUORVEL__){window.__QUORVEL__.deliver(<callback id>,
//     {"event":<name>,"id":<event id>,"payload":<payload>});...}
// Name and payload are JSON, re-encoded as pure ASCII with "<", ">", "&",
// U+2028 and U+2029 escaped, so no payload text can end the call early or
// change what the script does.
//
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/shell.hpp"

namespace quorvel::platform::webview {

// The page-side object that the shell's injected bridge script defines, and
// its method that hands one event record to one subscription's callback.
inline constexpr std::string_view kBridgeObject = "window.__QUORVEL__";
inline constexpr std::string_view kDeliverMethod = "deliver";

// Ok answers of at least this many bytes are fetched by the page.
inline constexpr size_t kFetchedReplyMinBytes = 256 * 1024;

// The failure text of an ok answer whose text is not one JSON value.
inline constexpr std::string_view kBadReplyValue = "command answered with a value that is not JSON";

inline bool reply_is_fetched(const platform::ReplyOutcome& outcome) {
    return outcome.ok && outcome.text.size() >= kFetchedReplyMinBytes;
}

// The reply that sends the page to `url` for the answer.
std::string reply_envelope_fetch(std::string_view url);

// The envelope for a command's outcome. An ok outcome whose text is not one
// valid JSON value (a fault of the program) becomes a failure envelope rather
// than a reply the page cannot parse; empty text counts as null. Error texts
// with invalid UTF-8 carry U+FFFD in their place.
std::string reply_envelope(const platform::ReplyOutcome& outcome);
std::string reply_envelope_ok(std::string_view json_value);
std::string reply_envelope_error(std::string_view message);

// One subscription of a page to an event name.
struct EventSubscription {
    uint64_t callback_id = 0;  // the page's callback ("handler" of plugin:event|listen)
    uint64_t event_id = 0;     // the id the program answered the listen with
};

// The script that delivers event `event` with the JSON value `payload_json`
// (empty text: null) to the given subscriptions of one page; empty when there
// are none (nothing to run). Fails when the payload is not one JSON value.
Result<std::string> event_script(std::string_view event, std::string_view payload_json,
                                 std::span<const EventSubscription> subscriptions);

}  // namespace quorvel::platform::webview
