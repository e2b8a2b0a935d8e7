#include "platform/webview/bridge_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace quorvel::platform::webview {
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

// The deliver() calls of a script as [callback id, record] pairs.
Json deliveries(const std::string& script) {
    const std::string head = "if(window.__QUORVEL__){";
    EXPECT_TRUE(script.starts_with(head)) << script;
    EXPECT_TRUE(script.ends_with("}")) << script;
    const std::string call = "window.__QUORVEL__.deliver(";
    Json out = Json::array();
    size_t pos = head.size();
    while (script.compare(pos, call.size(), call) == 0) {
        // Each call ends at the first ");" outside strings; the escaped JSON holds no raw ");".
        const size_t end = script.find(");", pos);
        EXPECT_NE(end, std::string::npos);
        out.push_back(Json::parse("[" + script.substr(pos + call.size(), end - pos - call.size()) + "]"));
        pos = end + 2;
    }
    EXPECT_EQ(pos, script.size() - 1) << "nothing but deliver() calls";
    return out;
}

const EventSubscription kOne[] = {{7, 3}};

TEST(EventScript, DeliversToEverySubscriptionInOrder) {
    auto s = event_script("clip-added", "42", kOne);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s,
              "if(window.__QUORVEL__){window.__QUORVEL__.deliver(7,{\"event\":\"clip-added\",\"id\":3,"
              "\"payload\":42});}");

    const EventSubscription two[] = {{4, 1}, {9, 2}};
    auto both = event_script("settings-changed", "null", two);
    ASSERT_TRUE(both.ok());
    EXPECT_EQ(deliveries(*both),
              (Json{{4, {{"event", "settings-changed"}, {"id", 1}, {"payload", nullptr}}},
                    {9, {{"event", "settings-changed"}, {"id", 2}, {"payload", nullptr}}}}));

    auto empty = event_script("panel-hidden", "", kOne);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(deliveries(*empty)[0][1]["payload"], nullptr);

    auto nobody = event_script("panel-shown", "null", {});
    ASSERT_TRUE(nobody.ok());
    EXPECT_EQ(*nobody, "");
}

TEST(EventScript, HostilePayloadStaysData) {
    const Json payload = {{"deviceName", kNasty}, {"kind", "text"}, {"preview", kNasty}};
    auto s = event_script("sync-clip", payload.dump(), kOne);
    ASSERT_TRUE(s.ok());
    for (unsigned char c : *s) ASSERT_LT(c, 0x80) << "the script is pure ASCII";
    EXPECT_EQ(s->find('<'), std::string::npos);
    EXPECT_EQ(s->find('>'), std::string::npos);
    EXPECT_NE(s->find("\\u2028"), std::string::npos);
    EXPECT_NE(s->find("\\u2029"), std::string::npos);
    const Json calls = deliveries(*s);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][1]["event"], "sync-clip");
    EXPECT_EQ(calls[0][1]["payload"], payload);
    EXPECT_EQ(calls[0][1]["payload"].begin().key(), "deviceName");  // keys keep their order

    auto tab = event_script(kNasty, Json("sync").dump(), kOne);
    ASSERT_TRUE(tab.ok());
    EXPECT_EQ(deliveries(*tab)[0][1]["event"], kNasty);
}

TEST(EventScript, RefusesAPayloadThatIsNotJson) {
    for (const char* bad : {"{", "alert(1)", "1;alert(1)", "\"a\" \"b\"", "1});alert(1);({"})
        EXPECT_FALSE(event_script("x", bad, kOne).ok()) << bad;
}

}  // namespace
}  // namespace quorvel::platform::webview
