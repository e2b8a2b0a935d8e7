/*
 * Checks the settings record's text forms and its strict reader. It covers the default record's
 * pretty file text and compact reply JSON byte for byte, how the device name is chosen, escaping
 * with round trips, and a table of accepted and refused inputs for deserialize_settings and
 * settings_from_value. Reading fills missing members from defaults and ignores unknown members
 * whatever they hold. It fails with a message naming the field for a wrong kind, a null, an
 * out-of-range number or a repeated known key. The last test uses the App built by the test
 * support to show that current_settings hands back a copy.
 */
#include "app/settings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/settings_file.hpp"
#include "app/support.hpp"

using namespace quorvel;
using namespace quorvel::app;
using quorvel::testing::TestSystem;

namespace {

// The exact default text uses two-space indentation, lists members in declaration order and has no
// trailing newline. Other tests derive their expected texts from it with replace_all.
const char* const kDefaultFile = R"({
  "general": {
    "hotkey": "Ctrl+Shift+V",
    "autoStart": true,
    "maxItems": 200,
    "theme": "auto",
    "pasteOnEnter": true,
    "hideOnBlur": true,
    "ignoreSensitive": true
  },
  "sync": {
    "enabled": false,
    "port": 47421,
    "token": "",
    "deviceName": "本机",
    "peers": [],
    "syncImages": true,
    "maxImageKb": 8192
  },
  "vault": {
    "salt": "",
    "verifier": ""
  },
  "snippets": {
    "enabled": true
  }
})";

// Resumes each search after the inserted text, so a replacement that itself contains the searched
// text is not replaced again. For example, turning "a" into "aa" stops after one pass.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
    return s;
}

// With COMPUTERNAME unset and no host name, the device name is the fixed fallback. Setting the
// variable changes only that one value in the text.
TEST(DefaultSettings, FileTextIsByteForByteTheDocumentedOne) {
    TestSystem sys;  // COMPUTERNAME unset, no host name
    EXPECT_EQ(settings_file_text(default_settings(sys)), kDefaultFile);

    sys.vars["COMPUTERNAME"] = "DESK-办公室";
    EXPECT_EQ(settings_file_text(default_settings(sys)),
              replace_all(kDefaultFile, "\"本机\"", "\"DESK-办公室\""));
}

// The reply carries the same members in the same order as the file text, only without spaces or
// newlines.
TEST(DefaultSettings, CompactReplyHasTheSameMembersWithoutWhiteSpace) {
    TestSystem sys;
    EXPECT_EQ(settings_reply_json(default_settings(sys)),
              R"({"general":{"hotkey":"Ctrl+Shift+V","autoStart":true,"maxItems":200,"theme":"auto",)"
              R"("pasteOnEnter":true,"hideOnBlur":true,"ignoreSensitive":true},"sync":{"enabled":false,)"
              R"("port":47421,"token":"","deviceName":"本机","peers":[],"syncImages":true,"maxImageKb":8192},)"
              R"("vault":{"salt":"","verifier":""},"snippets":{"enabled":true}})");
}

// The variable wins only when it is non-empty valid UTF-8, and it is taken unchanged. Otherwise
// the host name is used under the same test, and when both fail the fixed fallback name is
// returned.
TEST(DefaultSettings, DeviceNameComesFromComputernameThenHostNameThenFallback) {
    struct Case {
        std::optional<std::string> computername;
        std::string host;
        std::string expected;
    };
    const std::vector<Case> cases{
        {std::nullopt, "", "本机"},
        {std::nullopt, "workbox", "workbox"},
        {"  PC-7 ", "workbox", "  PC-7 "},    // taken unchanged, not trimmed
        {"", "workbox", "workbox"},           // empty says nothing
        {"bad\xff", "workbox", "workbox"},    // not UTF-8
        {"bad\xff", "\xc0\xaf", "本机"},
    };
    for (const auto& c : cases) {
        TestSystem sys;
        if (c.computername) sys.vars["COMPUTERNAME"] = *c.computername;
        sys.host = c.host;
        EXPECT_EQ(default_device_name(sys), c.expected) << c.host;
    }
}

// Each peer is written as an object with its six members in a fixed order, indented two steps
// deeper than "peers". Objects are separated by commas, with none after the last.
TEST(SettingsFileText, TwoPeersAreWrittenInListOrderWithAllSixMembers) {
    Settings s = default_settings("本机");
    s.sync.peers.push_back({"192.168.1.5:47421", "书房", "192.168.1.5", 47421, true, 1767225600000});
    s.sync.peers.push_back({"10.0.0.9:5000", "", "10.0.0.9", 5000, false, 0});
    const std::string text = settings_file_text(s);
    const std::string peers = R"(    "peers": [
      {
        "id": "192.168.1.5:47421",
        "name": "书房",
        "host": "192.168.1.5",
        "port": 47421,
        "enabled": true,
        "lastOkMs": 1767225600000
      },
      {
        "id": "10.0.0.9:5000",
        "name": "",
        "host": "10.0.0.9",
        "port": 5000,
        "enabled": false,
        "lastOkMs": 0
      }
    ],
)";
    EXPECT_EQ(text, replace_all(kDefaultFile, "    \"peers\": [],\n", peers));
}

TEST(SettingsFileText, EscapesQuotesBackslashesAndControlsAndReadsBackEqual) {
    Settings s = default_settings("a\"b\\c\nd\te\x01" "f/\x7f");
    s.sync.token = "tok\r\b\f";
    s.sync.peers.push_back({"id", "名\"字", "h", 1, true, -5});
    s.general.max_items = -3;
    s.vault = {"c2FsdA==", std::string(64, 'f')};
    s.snippets.enabled = false;
    const std::string text = settings_file_text(s);
    EXPECT_NE(text.find(R"("deviceName": "a\"b\\c\nd\te\u0001f/)" "\x7f" R"(")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("token": "tok\r\b\f")"), std::string::npos);
    EXPECT_NE(text.find(R"("maxItems": -3)"), std::string::npos);

    auto back = deserialize_settings(text, "unused");
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, s);
    auto compact = deserialize_settings(settings_reply_json(s), "unused");
    ASSERT_TRUE(compact.ok()) << compact.error();
    EXPECT_EQ(*compact, s);
}

// One row of the reader's table: the text, and either a check of the result
// or the field that the failure must name.
struct ReadCase {
    const char* name;
    std::string text;
    std::function<void(const Settings&)> check;  // empty = must fail
    // When left empty, find("") matches at position 0, so any error message passes and only the
    // failure itself is checked.
    std::string failure_names = {};
};

// Uses the device name DEV, the same fallback name every read in the table passes.
Settings defaults() { return default_settings("DEV"); }

TEST(DeserializeSettings, FollowsTheStrictReadingRules) {
    // Numbers must be JSON integers within the field's range, so 200.0 and 47421.5 are refused, a
    // port must lie in 0 to 65535, and anything past INT64_MAX fails. Text must be exactly one
    // value with only trailing white space, with no byte-order mark and valid UTF-8. A top-level
    // value that is not a record is refused, and the error names struct Settings.
    const std::vector<ReadCase> cases{
        {"empty object", "{}", [](const Settings& s) { EXPECT_EQ(s, defaults()); }},
        {"empty general", R"({"general":{}})", [](const Settings& s) { EXPECT_EQ(s, defaults()); }},
        {"only hotkey", R"({"general":{"hotkey":"Alt+Q"}})",
         [](const Settings& s) {
             Settings want = defaults();
             want.general.hotkey = "Alt+Q";
             EXPECT_EQ(s, want);
         }},
        {"peer with only host", R"({"sync":{"peers":[{"host":"10.0.0.2"}]}})",
         [](const Settings& s) {
             // A peer read from an object with only a host gets an empty id and name, port 0 and
             // enabled false. It does not inherit the sync port, which keeps its own default.
             ASSERT_EQ(s.sync.peers.size(), 1u);
             EXPECT_EQ(s.sync.peers[0], (Peer{"", "", "10.0.0.2", 0, false, 0}));
             EXPECT_EQ(s.sync.port, 47421);
         }},
        {"missing deviceName takes the default", R"({"sync":{}})",
         [](const Settings& s) { EXPECT_EQ(s.sync.device_name, "DEV"); }},
        {"empty deviceName stays empty", R"({"sync":{"deviceName":""}})",
         [](const Settings& s) { EXPECT_EQ(s.sync.device_name, ""); }},
        {"port 65535", R"({"sync":{"port":65535}})", [](const Settings& s) { EXPECT_EQ(s.sync.port, 65535); }},
        {"port 0", R"({"sync":{"port":0}})", [](const Settings& s) { EXPECT_EQ(s.sync.port, 0); }},
        {"port 65536", R"({"sync":{"port":65536}})", nullptr, "sync.port"},
        {"port -1", R"({"sync":{"port":-1}})", nullptr, "sync.port"},
        {"port 47421.5", R"({"sync":{"port":47421.5}})", nullptr, "sync.port"},
        {"peer port 70000", R"({"sync":{"peers":[{},{"port":70000}]}})", nullptr, "sync.peers[1].port"},
        {"maxItems -5", R"({"general":{"maxItems":-5}})",
         [](const Settings& s) { EXPECT_EQ(s.general.max_items, -5); }},
        {"maxItems 0", R"({"general":{"maxItems":0}})", [](const Settings& s) { EXPECT_EQ(s.general.max_items, 0); }},
        {"maxItems 200.0", R"({"general":{"maxItems":200.0}})", nullptr, "general.maxItems"},
        {"maxItems \"200\"", R"({"general":{"maxItems":"200"}})", nullptr, "general.maxItems"},
        {"maxImageKb int64 max", R"({"sync":{"maxImageKb":9223372036854775807}})",
         [](const Settings& s) { EXPECT_EQ(s.sync.max_image_kb, INT64_MAX); }},
        {"maxImageKb beyond int64", R"({"sync":{"maxImageKb":9223372036854775808}})", nullptr},
        {"autoStart 1", R"({"general":{"autoStart":1}})", nullptr, "general.autoStart"},
        {"unknown keys at every level", R"({"extra":{"deep":[1,{"x":null}]},"general":{"colour":"red"},"sync":{"peers":[{"nick":"a"}]}})",
         [](const Settings& s) {
             // Unknown members are dropped at every depth. The peer object that held only an
             // unknown member still counts, adding a default Peer.
             Settings want = defaults();
             want.sync.peers.push_back(Peer{});
             EXPECT_EQ(s, want);
         }},
        {"unknown members that hold anything", std::string(R"({"x":{"d":1,"d":2},"big":18446744073709551616,)") +
                                                   R"("deep":)" + std::string(5000, '[') + std::string(5000, ']') +
                                                   R"(,"general":{"colour":{"c":1,"c":2},"hotkey":"F2"},)"
                                                   R"("sync":{"peers":[{"nick":99999999999999999999,"host":"h"}]},)"
                                                   R"("vault":{"salt":"s","note":[{"a":1,"a":1}]}})",
         [](const Settings& s) {
             // Duplicate keys, numbers beyond any integer type and 5000 levels of nesting are all
             // tolerated when the member is unknown.
             Settings want = defaults();
             want.general.hotkey = "F2";
             want.sync.peers.push_back(Peer{"", "", "h", 0, false, 0});
             want.vault.salt = "s";
             EXPECT_EQ(s, want);
         }},
        {"unknown members inside records in array form",
         R"([{"hotkey":"F9","x":{"a":1,"a":1}},[true,1,"t","n",[{"host":"h","y":[1,{"b":1,"b":1}]}]],["salt"]])",
         [](const Settings& s) {
             // In array form, records are taken in member order: the top level is general, sync,
             // vault, and within sync the peers list is the fifth element. Unknown members inside
             // nested objects are skipped just as in object form.
             EXPECT_EQ(s.general.hotkey, "F9");
             ASSERT_EQ(s.sync.peers.size(), 1u);
             EXPECT_EQ(s.sync.peers[0].host, "h");
             EXPECT_EQ(s.vault.salt, "salt");
         }},
        {"a known key twice beside unknown ones", R"({"vault":{"x":1,"x":1,"salt":"a","salt":"b"}})", nullptr, "salt"},
        {"a known value beyond int64", R"({"general":{"maxItems":18446744073709551616}})", nullptr},
        {"theme twice", R"({"general":{"theme":"dark","theme":"dark"}})", nullptr, "theme"},
        {"general null", R"({"general":null})", nullptr, "general"},
        {"peers null", R"({"sync":{"peers":null}})", nullptr, "sync.peers"},
        {"hotkey null", R"({"general":{"hotkey":null}})", nullptr, "general.hotkey"},
        {"peer null", R"({"sync":{"peers":[null]}})", nullptr, "sync.peers[0]"},
        {"general as short array", R"({"general":["Alt+Q",false]})",
         [](const Settings& s) {
             // An array shorter than its record fills the remaining members from defaults. The
             // eight-element case fails because it is longer than the record.
             Settings want = defaults();
             want.general.hotkey = "Alt+Q";
             want.general.auto_start = false;
             EXPECT_EQ(s, want);
         }},
        {"general as array of eight", R"({"general":["a",true,1,"t",true,true,true,true]})", nullptr, "general"},
        {"general array with a wrong kind", R"({"general":["a","b"]})", nullptr, "general[1]"},
        {"peer as array", R"({"sync":{"peers":[["i","n","h",9,true,7]]}})",
         [](const Settings& s) {
             // The six elements map to id, name, host, port, enabled and lastOkMs, in that order.
             ASSERT_EQ(s.sync.peers.size(), 1u);
             EXPECT_EQ(s.sync.peers[0], (Peer{"i", "n", "h", 9, true, 7}));
         }},
        {"settings as array", R"([{"hotkey":"F9"},{"enabled":true}])",
         [](const Settings& s) {
             // deviceName, absent from the sync object, takes the fallback name rather than an
             // empty string.
             EXPECT_EQ(s.general.hotkey, "F9");
             EXPECT_TRUE(s.sync.enabled);
             EXPECT_EQ(s.sync.device_name, "DEV");
         }},
        {"trailing white space", "{}  \n\t\r\n", [](const Settings& s) { EXPECT_EQ(s, defaults()); }},
        {"second value", "{} {}", nullptr},
        {"trailing character", "{}x", nullptr},
        {"empty text", "", nullptr},
        {"byte-order mark", "\xEF\xBB\xBF{}", nullptr},
        {"a string", R"("settings")", nullptr, "struct Settings"},
        {"null", "null", nullptr, "struct Settings"},
        {"invalid UTF-8 in a text", "{\"general\":{\"theme\":\"\xff\"}}", nullptr},
        {"snippets false", R"({"snippets":{"enabled":false}})",
         [](const Settings& s) { EXPECT_FALSE(s.snippets.enabled); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = deserialize_settings(c.text, "DEV");
        if (c.check) {
            ASSERT_TRUE(r.ok()) << r.error();
            c.check(*r);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_NE(r.error().find(c.failure_names), std::string::npos) << r.error();
        }
    }
}

// settings_from_value applies the same rules to an already parsed Json. A whole-number float, a
// null known member and a non-record top level still fail.
TEST(SettingsFromValue, AppliesTheSameRulesToAParsedValue) {
    using json::Json;
    auto ok = settings_from_value(Json::parse(R"({"general":["X"],"sync":{"peers":[{"port":5}]}})"), "DEV");
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->general.hotkey, "X");
    EXPECT_EQ(ok->sync.peers.at(0).port, 5);
    EXPECT_EQ(ok->sync.device_name, "DEV");

    EXPECT_FALSE(settings_from_value(Json("text"), "DEV").ok());
    EXPECT_FALSE(settings_from_value(Json::parse(R"({"sync":{"port":1.0}})"), "DEV").ok());
    EXPECT_FALSE(settings_from_value(Json::parse(R"({"vault":{"salt":null}})"), "DEV").ok());
}

// publish_state must succeed before state() is read. current_settings returns a copy, so editing
// the copy leaves the live settings alone. A change made through the locked live settings shows in
// later calls but not in an earlier copy.
TEST(CurrentSettings, ReturnsACopyIndependentOfTheLiveSettings) {
    TestSystem sys;
    auto app = quorvel::testing::make_app(sys, std::make_shared<FakeClock>());
    ASSERT_TRUE(app->publish_state(std::make_unique<AppState>(db::Database(), defaults())));

    Settings copy = current_settings(*app);
    copy.general.hotkey = "changed";
    copy.sync.peers.push_back(Peer{});
    EXPECT_EQ(current_settings(*app), defaults());

    Settings before = current_settings(*app);
    app->state().live_settings.lock()->sync.peers.push_back(Peer{"p", "", "", 1, true, 0});
    EXPECT_TRUE(before.sync.peers.empty());
    EXPECT_EQ(current_settings(*app).sync.peers.size(), 1u);
}

}  // namespace
