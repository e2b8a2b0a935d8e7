#include "config/bridge_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace quorvel::config {
namespace {

using Json = nlohmann::ordered_json;

// A payload that would break a naive script: quotes, a backslash, a closing
// script tag, U+2028 and U+2029 (line ends in older script grammars), CJK.
const std::string kNasty = "say \"hi\" \\ </script><script>alert(1)</script> \xE2\x80\xA8 \xE2\x80\xA9 中文 &amp;";

TEST(ReplyEnvelope, Ok) {
    EXPECT_EQ(reply_envelope_ok("null"), R"({"ok":true,"value":null})");
    EXPECT_EQ(reply_envelope_ok(""), R"({"ok":true,"value":null})");
    EXPECT_EQ(reply_envelope_ok("[1,{\"a\":\"b\"}]"), R"({"ok":true,"value":[1,{"a":"b"}]})");

    const std::string value = Json(kNasty).dump();
    const Json parsed = Json::parse(reply_envelope(platform::ReplyOutcome{true, value}));
    EXPECT_EQ(parsed, (Json{{"ok", true}, {"value", kNasty}}));
}

TEST(ReplyEnvelope, ErrorTextArrivesUnchanged) {
    const Json parsed = Json::parse(reply_envelope(platform::ReplyOutcome{false, kNasty}));
    EXPECT_EQ(parsed, (Json{{"ok", false}, {"error", kNasty}}));
    EXPECT_EQ(reply_envelope_error("VAULT_LOCKED"), R"({"ok":false,"error":"VAULT_LOCKED"})");
    EXPECT_EQ(Json::parse(reply_envelope_error("片段不存在"))["error"], "片段不存在");
}

TEST(ReplyEnvelope, InvalidInputNeverBreaksTheEnvelope) {
    // A value that is not JSON is a fault of the program: the page gets a failure, not a parse error.
    for (const char* bad : {"{", "[1,]", "1 2", "undefined", "\"\xFF\""}) {
        const Json parsed = Json::parse(reply_envelope_ok(bad));
        EXPECT_EQ(parsed["ok"], false) << bad;
        EXPECT_TRUE(parsed["error"].is_string()) << bad;
    }
    // An error text with invalid UTF-8 (from a lower layer) still makes a valid envelope.
    const Json parsed = Json::parse(reply_envelope_error("bad \xFF byte"));
    EXPECT_EQ(parsed["error"], "bad \xEF\xBF\xBD byte");
}

// Splits "window.__QUORVEL__&&window.__QUORVEL__.dispatchEvent(A,B);" into [A,B].
Json script_arguments(const std::string& script) {
    const std::string head = "window.__QUORVEL__&&window.__QUORVEL__.dispatchEvent(";
    EXPECT_TRUE(script.starts_with(head)) << script;
    EXPECT_TRUE(script.ends_with(");")) << script;
    return Json::parse("[" + script.substr(head.size(), script.size() - head.size() - 2) + "]");
}

TEST(EventScript, EncodesNameAndPayload) {
    auto s = event_script("clip-added", "42");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, "window.__QUORVEL__&&window.__QUORVEL__.dispatchEvent(\"clip-added\",42);");

    auto none = event_script("panel-shown", "null");
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(script_arguments(*none), (Json{"panel-shown", nullptr}));
    auto empty = event_script("panel-hidden", "");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(script_arguments(*empty), (Json{"panel-hidden", nullptr}));
}

TEST(EventScript, HostilePayloadStaysData) {
    const Json payload = {{"deviceName", kNasty}, {"kind", "text"}, {"preview", kNasty}};
    auto s = event_script("sync-clip", payload.dump());
    ASSERT_TRUE(s.ok());
    for (unsigned char c : *s) ASSERT_LT(c, 0x80) << "the script is pure ASCII";
    EXPECT_EQ(s->find("</"), std::string::npos);
    EXPECT_EQ(s->find('<'), std::string::npos);
    EXPECT_EQ(s->find('>'), std::string::npos);
    EXPECT_NE(s->find("\\u2028"), std::string::npos);
    EXPECT_NE(s->find("\\u2029"), std::string::npos);
    // Exactly one statement: the only ";" outside strings is the last character.
    const Json args = script_arguments(*s);
    EXPECT_EQ(args[0], "sync-clip");
    EXPECT_EQ(args[1], payload);  // keys keep their order
    EXPECT_EQ(args[1].begin().key(), "deviceName");

    auto tab = event_script(kNasty, Json("sync").dump());
    ASSERT_TRUE(tab.ok());
    EXPECT_EQ(script_arguments(*tab), (Json{kNasty, "sync"}));
}

TEST(EventScript, RefusesAPayloadThatIsNotJson) {
    for (const char* bad : {"{", "alert(1)", "1;alert(1)", "\"a\" \"b\""}) EXPECT_FALSE(event_script("x", bad).ok()) << bad;
}

}  // namespace
}  // namespace quorvel::config
