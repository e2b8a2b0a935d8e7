// The settings and application commands, called as the pages call them:
// through the shell's command handler and the dispatcher.

#include "shell/app_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/permissions.hpp"
#include "app/data_dir.hpp"
#include "app/settings_file.hpp"
#include "shell/command_bodies.hpp"
#include "shell/page_calls.hpp"
#include "shell/shell_support.hpp"

using namespace quorvel;
using namespace quorvel::app;
using namespace quorvel::shell;

namespace {

// Reads the whole file as text, for comparison with settings_file_text.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class AppCommandsTest : public quorvel::testing::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // Live settings that differ from the defaults in the token, the vault fields and one peer,
        // so a save shows which of them are kept.
        Settings live = default_settings("DEV");
        live.sync.token = "live-token-0123456789";
        live.vault.salt = "bGl2ZS1zYWx0";
        live.vault.verifier = "bGl2ZS12ZXJpZmllcg==";
        live.sync.peers.push_back(Peer{"10.0.0.2:47421", "desk", "10.0.0.2", 47421, true, 7});
        // A copy of the published settings, kept so each case can reset to it and compare against
        // it.
        live_before = live;
        publish(live);
        create_panel();
        ASSERT_TRUE(fp.shell.create_window(settings_spec()).ok());

        ShellServices services;
        // Records how many shell calls had happened when the receiver restarted, so save_trace can
        // place "sync" at that point.
        services.start_sync_listener = [this](App&) { side_effects.emplace_back(fp.shell.calls().size(), "sync"); };
        // Page calls go through the permission check and the dispatcher to the command bodies, as
        // they do from a real page.
        fp.shell.set_command_handler(make_page_call_handler(*app, permissions, make_command_bodies(services)));
        data_dir = resolve_data_dir(*app);
    }

    static platform::WindowSpec settings_spec() {
        platform::WindowSpec s;
        s.label = "settings";
        return s;
    }

    // Calls come from the settings window. An unanswered call becomes a failure with the text
    // "unanswered", so the comparisons fail clearly.
    platform::ReplyOutcome call(const std::string& command, const std::string& args = "{}") {
        auto c = fp.shell.invoke("settings", command, args);
        EXPECT_TRUE(c->answered()) << command;
        return c->outcome().value_or(platform::ReplyOutcome{false, "unanswered"});
    }

    platform::ReplyOutcome save(const json::Json& settings) {
        // The command takes the record under the settings key.
        return call("save_settings", json::dump_compact(json::Json{{"settings", settings}}));
    }

    // The shell calls of a save, with the receiver restart slotted in.
    std::vector<std::string> save_trace(const json::Json& settings, platform::ReplyOutcome* out) {
        fp.shell.clear_calls();
        side_effects.clear();
        *out = save(settings);
        std::vector<std::string> calls;
        for (const auto& c : fp.shell.calls()) calls.push_back(c);
        // Inserting from the back keeps the recorded indexes of the earlier entries valid. For
        // example, entries at 4 and then 2 land correctly, whereas inserting at 2 first would
        // shift 4 to 5.
        for (auto it = side_effects.rbegin(); it != side_effects.rend(); ++it) {
            calls.insert(calls.begin() + static_cast<long>(it->first), it->second);
        }
        std::vector<std::string> out_calls;
        for (const auto& c : calls) {
            // window_exists queries are left out, so the traces list only actions.
            if (c.rfind("window_exists(", 0) != 0) out_calls.push_back(c);
        }
        return out_calls;
    }

    json::Json page_settings() {
        // What the settings view sends back: get_settings' answer, edited.
        auto got = call("get_settings");
        EXPECT_TRUE(got.ok);
        return json::parse_strict(got.text).value();
    }

    // The default plugin permission table.
    config::PluginPermissions permissions = config::PluginPermissions::build();
    std::vector<std::pair<size_t, std::string>> side_effects;
    std::filesystem::path data_dir;
    Settings live_before;
};

// maxItems is clamped to 20..2000: 5, 0 and -3 become 20, 100000 becomes 2000, and 500 stays. Port
// 0 falls back to 47421. A blank device name falls back to test-host. A blank token keeps the
// stored one, while a non-blank token is stored untrimmed. The page cannot change the vault.
TEST_F(AppCommandsTest, SaveSettingsNormalisationTable) {
    struct Case {
        const char* name;
        std::function<void(json::Json&)> edit;
        std::function<void(Settings&)> want;  // applied to the record sent
    };
    const std::vector<Case> cases = {
        {"hotkey with blanks around it", [](json::Json& s) { s["general"]["hotkey"] = " \t Alt+F2\u3000"; },
         [](Settings& s) { s.general.hotkey = "Alt+F2"; }},
        {"maxItems 5", [](json::Json& s) { s["general"]["maxItems"] = 5; },
         [](Settings& s) { s.general.max_items = 20; }},
        {"maxItems 0", [](json::Json& s) { s["general"]["maxItems"] = 0; },
         [](Settings& s) { s.general.max_items = 20; }},
        {"maxItems -3", [](json::Json& s) { s["general"]["maxItems"] = -3; },
         [](Settings& s) { s.general.max_items = 20; }},
        {"maxItems 100000", [](json::Json& s) { s["general"]["maxItems"] = 100000; },
         [](Settings& s) { s.general.max_items = 2000; }},
        {"maxItems 500", [](json::Json& s) { s["general"]["maxItems"] = 500; },
         [](Settings& s) { s.general.max_items = 500; }},
        {"port 0", [](json::Json& s) { s["sync"]["port"] = 0; }, [](Settings& s) { s.sync.port = 47421; }},
        {"port 80 stays", [](json::Json& s) { s["sync"]["port"] = 80; }, [](Settings& s) { s.sync.port = 80; }},
        {"blank device name", [](json::Json& s) { s["sync"]["deviceName"] = "   "; },
         [](Settings& s) { s.sync.device_name = "test-host"; }},
        {"device name trimmed", [](json::Json& s) { s["sync"]["deviceName"] = " 书房 "; },
         [](Settings& s) { s.sync.device_name = "书房"; }},
        {"empty token keeps the stored one", [](json::Json& s) { s["sync"]["token"] = ""; }, [](Settings&) {}},
        {"blank token keeps the stored one", [](json::Json& s) { s["sync"]["token"] = " \u3000 "; }, [](Settings&) {}},
        {"a token is stored untrimmed", [](json::Json& s) { s["sync"]["token"] = " new-token "; },
         [](Settings& s) { s.sync.token = " new-token "; }},
        {"the page cannot change the vault",
         [](json::Json& s) {
             s["vault"]["salt"] = "AAAA";
             s["vault"]["verifier"] = "";
         },
         [](Settings&) {}},
        {"the peer list is replaced", [](json::Json& s) { s["sync"]["peers"] = json::Json::array(); },
         [](Settings& s) { s.sync.peers.clear(); }},
        {"an empty object saves the defaults", [](json::Json& s) { s = json::Json::object(); },
         [this](Settings& s) {
             s = default_settings("test-host");
             s.sync.token = live_before.sync.token;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the live settings so no case sees an earlier case's save.
        state().live_settings.set(live_before);
        json::Json sent = page_settings();
        c.edit(sent);
        Settings want = live_before;
        c.want(want);
        // Whatever the case did, the vault is expected to stay as it was.
        want.vault = live_before.vault;

        const platform::ReplyOutcome answer = save(sent);
        ASSERT_TRUE(answer.ok) << answer.text;
        // The reply, the settings in memory and the file on disk must all hold the same normalised
        // record.
        EXPECT_EQ(answer.text, settings_reply_json(want));
        EXPECT_EQ(current_settings(*app), want);
        EXPECT_EQ(read_file(data_dir / "settings.json"), settings_file_text(want));
    }
}

TEST_F(AppCommandsTest, ASaveAppliesHotkeyAutostartReceiverAndTellsBothWindows) {
    fp.shell.set_autostart_entry(false);
    json::Json sent = page_settings();
    sent["general"]["hotkey"] = "Ctrl+Alt+K";
    platform::ReplyOutcome answer;
    const auto trace = save_trace(sent, &answer);
    ASSERT_TRUE(answer.ok) << answer.text;
    // The order is: shortcuts replaced, autostart checked and then enabled because the entry was
    // off, receiver restarted, then both windows told.
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "unregister_all_shortcuts()",
                         "register_shortcut(Ctrl+Alt+K)",
                         "autostart_is_enabled()",
                         "autostart_enable()",
                         "sync",
                         "emit(panel, settings-changed, null)",
                         "emit(settings, settings-changed, null)",
                     }));
    EXPECT_EQ(logs.lines().back(), "INFO quorvel_lib: 已注册热键 Ctrl+Alt+K");

    // Unchanged values still do it all again; the entry is left alone now.
    // With the settings window closed the second event reaches nobody.
    ASSERT_TRUE(fp.shell.request_close("settings"));
    const auto again = save_trace(sent, &answer);
    ASSERT_TRUE(answer.ok) << answer.text;
    // Autostart is already enabled, so only the check remains; everything else runs again.
    EXPECT_EQ(again, (std::vector<std::string>{
                         "unregister_all_shortcuts()",
                         "register_shortcut(Ctrl+Alt+K)",
                         "autostart_is_enabled()",
                         "sync",
                         "emit(panel, settings-changed, null)",
                         "emit(settings, settings-changed, null)",
                     }));
}

TEST_F(AppCommandsTest, ALockTellsBothWindows) {
    // The panel may be showing the opened text of a sealed item; the news
    // makes it ask the vault's state again and drop that text.
    fp.shell.clear_calls();
    EXPECT_EQ(call("vault_lock"), (platform::ReplyOutcome{true, "null"}));
    std::vector<std::string> emits;
    for (const auto& c : fp.shell.calls()) {
        if (c.rfind("emit(", 0) == 0) emits.push_back(c);
    }
    EXPECT_EQ(emits, (std::vector<std::string>{
                         "emit(panel, settings-changed, null)",
                         "emit(settings, settings-changed, null)",
                     }));
    const auto status = call("vault_status");
    // After the lock, the vault reports itself as locked.
    EXPECT_NE(status.text.find("\"unlocked\":false"), std::string::npos) << status.text;
}

TEST_F(AppCommandsTest, AnUnparsableHotkeyChangesNothing) {
    // The hotkeys are: empty, blank, an unknown key, and a key with no modifier.
    for (const char* hotkey : {"", "   ", "Ctrl+Nope", "V"}) {
        SCOPED_TRACE(hotkey);
        json::Json sent = page_settings();
        sent["general"]["hotkey"] = hotkey;
        // A valid maxItems change rides along to show that nothing at all is applied.
        sent["general"]["maxItems"] = 999;
        platform::ReplyOutcome answer;
        const auto trace = save_trace(sent, &answer);
        EXPECT_EQ(answer, (platform::ReplyOutcome{false, "快捷键格式无效，例如 Ctrl+Shift+V"}));
        EXPECT_EQ(trace, std::vector<std::string>{});
        EXPECT_EQ(current_settings(*app), live_before);
        // No settings file is written for a rejected save.
        EXPECT_FALSE(std::filesystem::exists(data_dir / "settings.json"));
    }
}

TEST_F(AppCommandsTest, AFailedWriteKeepsTheNewSettingsInMemoryAndStopsThere) {
    // A folder where the file should be: the rename cannot replace it.
    std::filesystem::create_directories(data_dir / "settings.json");
    json::Json sent = page_settings();
    sent["general"]["maxItems"] = 300;
    platform::ReplyOutcome answer;
    const auto trace = save_trace(sent, &answer);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text.rfind("保存设置失败: ", 0), 0u) << answer.text;
    // The failed write makes no shell calls, so there is no shortcut, autostart, receiver or event
    // step.
    EXPECT_EQ(trace, std::vector<std::string>{});
    // Memory already holds the new value even though the file write failed.
    EXPECT_EQ(current_settings(*app).general.max_items, 300);
}

TEST_F(AppCommandsTest, AMalformedArgumentIsTheDispatchersFailure) {
    // A string where a number is expected is rejected before the command body runs, so the
    // settings stay unchanged.
    const auto answer = call("save_settings", R"({"settings":{"general":{"maxItems":"many"}}})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text.rfind("invalid args `settings` for command `save_settings`: ", 0), 0u) << answer.text;
    EXPECT_EQ(current_settings(*app), live_before);
}

TEST_F(AppCommandsTest, GetSettingsAnswersEverythingInForce) {
    const auto answer = call("get_settings");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, settings_reply_json(live_before));
}

TEST_F(AppCommandsTest, AppInfoKeysInByteOrder) {
    const auto answer = call("get_app_info");
    ASSERT_TRUE(answer.ok);
    // Keys in byte order, so the compact dump starts with dataDir.
    json::Json want = {{"dataDir", data_dir.string()},
                       {"deviceName", "DEV"},
                       {"hotkey", "Ctrl+Shift+V"},
                       {"portable", false},
                       {"version", "1.0.14"}};
    EXPECT_EQ(answer.text, json::dump_compact(want));
    EXPECT_EQ(answer.text.rfind("{\"dataDir\":", 0), 0u);
    EXPECT_EQ(call("is_portable"), (platform::ReplyOutcome{true, "false"}));
}

TEST_F(AppCommandsTest, PortableAnswers) {
    // An App rooted in a stick folder reports itself as portable and keeps its data under
    // stick/data.
    app::App portable(fp.platform(), clock, tmp.path() / "stick");
    ASSERT_TRUE(portable.publish_state(std::make_unique<AppState>(db::Database(), live_before)));
    EXPECT_EQ(is_portable(portable).value().text, "true");
    const auto info = json::parse_strict(get_app_info(portable).value().text).value();
    EXPECT_EQ(info["portable"], true);
    EXPECT_EQ(info["dataDir"], (tmp.path() / "stick" / "data").string());
}

TEST_F(AppCommandsTest, RevealDataDirOpensTheFolderWithAnArgumentList) {
    EXPECT_EQ(call("reveal_data_dir"), (platform::ReplyOutcome{true, "null"}));
    EXPECT_EQ(fp.system.opened_folders(), std::vector<std::filesystem::path>{data_dir});
    // The folder-open failure text is returned unchanged as the command's error.
    fp.system.fail_open_folder("No such file or directory");
    EXPECT_EQ(call("reveal_data_dir"), (platform::ReplyOutcome{false, "No such file or directory"}));
}

TEST_F(AppCommandsTest, QuitAppTakesTheQuitPath) {
    EXPECT_EQ(call("quit_app"), (platform::ReplyOutcome{true, "null"}));
    // quit_app ends with exit code 0.
    EXPECT_EQ(fp.shell.quit_code(), 0);
}

TEST_F(AppCommandsTest, WindowCommandsArePluggedIn) {
    EXPECT_EQ(call("open_settings", R"({"tab":"sync"})"), (platform::ReplyOutcome{true, "null"}));
    // The tab reaches the settings window as a JSON string.
    EXPECT_EQ(fp.shell.emitted_to("settings").back().payload_json, "\"sync\"");
    // A non-string tab fails.
    EXPECT_EQ(call("open_settings", R"({"tab":5})").ok, false);
    EXPECT_EQ(call("close_settings"), (platform::ReplyOutcome{true, "null"}));
    EXPECT_FALSE(fp.shell.window("settings"));
    EXPECT_EQ(call("reveal_settings_window"), (platform::ReplyOutcome{true, "null"}));
    EXPECT_EQ(call("toggle_panel"), (platform::ReplyOutcome{true, "null"}));
    EXPECT_TRUE(fp.shell.window("panel")->visible);
    EXPECT_EQ(call("hide_panel"), (platform::ReplyOutcome{true, "null"}));
    EXPECT_FALSE(fp.shell.window("panel")->visible);
}

}  // namespace
