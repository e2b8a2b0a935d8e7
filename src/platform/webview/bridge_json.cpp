/*
 * Builds the JSON texts that cross to a page: reply envelopes around a command's value, an error
 * text or a fetch address, and the script that hands one event to each subscription of a page.
 * Strings are encoded through nlohmann's ordered_json, with invalid UTF-8 replaced by U+FFFD
 * rather than throwing. Only the event script is also made ASCII and script-safe; replies stay
 * UTF-8.
 */
#include "platform/webview/bridge_json.hpp"

#include <nlohmann/json.hpp>

namespace quorvel::platform::webview {

namespace {

using Json = nlohmann::ordered_json;

std::string dump_string(std::string_view s, bool ascii) {
    return Json(std::string(s)).dump(-1, ' ', ascii, Json::error_handler_t::replace);
}

// ASCII JSON made safe to place inside a script: "<", ">" and "&" can only
// occur inside strings in ASCII JSON, where \u escapes mean the same.
std::string script_safe(std::string ascii_json) {
    std::string out;
    out.reserve(ascii_json.size());
    for (char c : ascii_json) {
        switch (c) {
            case '<': out.append("\\u003c"); break;
            case '>': out.append("\\u003e"); break;
            case '&': out.append("\\u0026"); break;
            default: out.push_back(c);
        }
    }
    return out;
}

// True for empty text or text of only spaces, tabs, CR and LF; callers read such text as null.
bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

std::string reply_envelope_ok(std::string_view json_value) {
    // A valid value is spliced in as it stands, not re-encoded: "[1,2]" gives
    // {"ok":true,"value":[1,2]}, and "  " gives a null value.
    if (blank(json_value)) return R"({"ok":true,"value":null})";
    // accept parses without throwing and needs exactly one value, so "1 2" or "{" yield the
    // kBadReplyValue failure envelope.
    if (!Json::accept(json_value)) return reply_envelope_error(kBadReplyValue);
    std::string out = R"({"ok":true,"value":)";
    out.append(json_value);
    out.push_back('}');
    return out;
}

std::string reply_envelope_error(std::string_view message) {
    std::string out = R"({"ok":false,"error":)";
    out.append(dump_string(message, false));
    out.push_back('}');
    return out;
}

std::string reply_envelope_fetch(std::string_view url) {
    std::string out = R"({"ok":true,"fetch":)";
    out.append(dump_string(url, false));
    out.push_back('}');
    return out;
}

std::string reply_envelope(const platform::ReplyOutcome& outcome) {
    return outcome.ok ? reply_envelope_ok(outcome.text) : reply_envelope_error(outcome.text);
}

Result<std::string> event_script(std::string_view event, std::string_view payload_json,
                                 std::span<const EventSubscription> subscriptions) {
    Json payload;  // null
    if (!blank(payload_json)) {
        // Parses without exceptions; a failure leaves a discarded value instead.
        payload = Json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
        if (payload.is_discarded()) return err("event payload is not JSON: " + std::string(event));
    }
    // The payload is checked before this test, so a bad payload fails even when no page listens.
    if (subscriptions.empty()) return std::string();

    // The name is encoded once and reused for every subscription.
    const std::string name = script_safe(dump_string(event, true));
    const std::string value = script_safe(payload.dump(-1, ' ', true, Json::error_handler_t::replace));
    // The guard makes the script do nothing in a page where the bridge object is not defined.
    std::string script = "if(";
    script.append(kBridgeObject).append("){");
    for (const EventSubscription& s : subscriptions) {
        script.append(kBridgeObject).append(".").append(kDeliverMethod).append("(");
        script.append(std::to_string(s.callback_id)).append(",{\"event\":").append(name);
        script.append(",\"id\":").append(std::to_string(s.event_id));
        script.append(",\"payload\":").append(value).append("});");
    }
    script.push_back('}');
    return script;
}

}  // namespace quorvel::platform::webview
