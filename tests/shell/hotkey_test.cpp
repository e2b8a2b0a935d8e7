/*
 * Tests the hotkey text parser, the registration of the configured hotkey through the fake shell,
 * the panel toggle that a press triggers, and the autostart sync. Parsing is checked against two
 * tables: accepted texts with the canonical Shortcut each must yield, and texts that must be
 * refused. Registration tests write a hotkey into the live settings, call register_hotkey, and
 * compare only the log lines added by that call plus the shortcuts the fake shell holds. Autostart
 * tests set up the fake's entry, run sync_autostart, and compare the exact sequence of shell
 * calls, so an extra query or write fails the test.
 */
#include "shell/hotkey.hpp"

#include <gtest/gtest.h>

#include "shell/autostart.hpp"
#include "shell/panel.hpp"
#include "shell/shell_support.hpp"

using namespace quorvel;
using namespace quorvel::app;
using namespace quorvel::shell;
using platform::Modifiers;
using platform::Shortcut;

namespace {

// Modifiers is filled in ctrl, shift, alt, super order, so super comes last and defaults to off,
// which keeps most table rows short.
Shortcut sc(bool ctrl, bool shift, bool alt, const char* key, bool super = false) {
    return Shortcut{Modifiers{ctrl, shift, alt, super}, key};
}

// Modifier names are case-insensitive and may come in any order, and both Control and CmdOrCtrl
// set ctrl. Key names are canonicalised: letters and F keys are upper-cased, Up becomes ArrowUp, /
// becomes Slash, KeyA becomes A and Digit7 becomes 7.
TEST(ParseShortcut, AcceptedTextsAndTheirCanonicalForm) {
    struct Case {
        const char* text;
        Shortcut want;
    };
    const Case cases[] = {
        {"Ctrl+Shift+V", sc(true, true, false, "V")},
        {"ctrl+shift+v", sc(true, true, false, "V")},
        {"Shift+Ctrl+V", sc(true, true, false, "V")},
        {"Alt+1", sc(false, false, true, "1")},
        {"Ctrl+Alt+Space", sc(true, false, true, "Space")},
        {"Ctrl+space", sc(true, false, false, "Space")},
        {"F5", sc(false, false, false, "F5")},
        {"f12", sc(false, false, false, "F12")},
        {"F24", sc(false, false, false, "F24")},
        {"Shift+F1", sc(false, true, false, "F1")},
        {"Ctrl+ArrowUp", sc(true, false, false, "ArrowUp")},
        {"Ctrl+Up", sc(true, false, false, "ArrowUp")},
        {"Ctrl+Enter", sc(true, false, false, "Enter")},
        {"Ctrl+Escape", sc(true, false, false, "Escape")},
        {"Ctrl+/", sc(true, false, false, "Slash")},
        {"Ctrl+Slash", sc(true, false, false, "Slash")},
        {"Ctrl+KeyA", sc(true, false, false, "A")},
        {"Ctrl+Digit7", sc(true, false, false, "7")},
        {"Control+Shift+V", sc(true, true, false, "V")},
        {"CmdOrCtrl+V", sc(true, false, false, "V")},
        {"Super+K", sc(false, false, false, "K", true)},
    };
    for (const Case& c : cases) {
        auto r = parse_shortcut(c.text);
        // ASSERT stops the loop at the first refused text, so *r below is never read from a failed
        // result; the parser's error is printed with the text.
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
        EXPECT_EQ(*r, c.want) << c.text;
    }
}

// Every entry must fail to parse. A key with no modifier is refused (V, Space) except for F keys,
// since F5 is accepted in the table above. F keys outside 1 to 24, or written with a leading zero,
// are refused.
TEST(ParseShortcut, RefusedTexts) {
    const char* refused[] = {
        "",               // nothing
        " Ctrl+Shift+V",  // blanks are not trimmed here
        "Ctrl+Shift+V ",  //
        "Ctrl + V",       //
        "Ctrl+",          // empty key
        "+V",             // empty part
        "Ctrl++V",        //
        "Ctrl",           // a modifier alone
        "Ctrl+Shift",     //
        "Ctrl+Ctrl+V",    // a modifier twice
        "Ctrl+V+B",       // two keys
        "V",              // a plain key would be taken from every program
        "Space",          //
        "Ctrl+Foo",       // no such key
        "Ctrl+F0",        //
        "Ctrl+F25",       //
        "Ctrl+F01",       //
        "Ctrl+!",         // a shifted character names no key
        "Ctrl+Ä",         //
        "Ctrl+VV",        //
    };
    for (const char* text : refused) {
        // The quotes make leading and trailing blanks visible in the failure message.
        EXPECT_FALSE(parse_shortcut(text).ok()) << "'" << text << "'";
    }
}

class HotkeyTest : public quorvel::testing::ShellFixture {
protected:
    // Writes under the live_settings lock. These are the same settings register_hotkey reads when
    // it is called next.
    void use_hotkey(const std::string& hotkey) { state().live_settings.lock()->general.hotkey = hotkey; }
};

// Each row covers one branch. Success logs one INFO line. A failed unregister of the old shortcuts
// is only a warning, and registration still goes ahead. An unparsable text logs a warning and
// registers nothing. A shortcut held elsewhere logs the shell's own error text and registers
// nothing.
TEST_F(HotkeyTest, TheFourOutcomesOfARegistration) {
    publish();
    create_panel();
    struct Case {
        const char* name;
        std::string hotkey;
        std::function<void()> arrange;
        std::vector<std::string> want_log;
        std::vector<Shortcut> want_registered;
    };
    const Shortcut ctrl_shift_v = sc(true, true, false, "V");
    std::vector<Case> cases;
    cases.push_back(
        {"registered", "Ctrl+Shift+V", [] {}, {"INFO quorvel_lib: 已注册热键 Ctrl+Shift+V"}, {ctrl_shift_v}});
    cases.push_back({"unregister fails, registration goes on",
                     "Ctrl+Shift+V",
                     [this] { fp.shell.fail_operation("unregister_all_shortcuts", "bus gone"); },
                     {"WARN quorvel_lib: 注销旧热键失败: bus gone", "INFO quorvel_lib: 已注册热键 Ctrl+Shift+V"},
                     {ctrl_shift_v}});
    cases.push_back({"text does not parse", "Ctrl+Nope", [] {}, {"WARN quorvel_lib: 热键格式无效: Ctrl+Nope"}, {}});
    cases.push_back({"held by another program",
                     "Ctrl+Shift+V",
                     [this, ctrl_shift_v] { fp.shell.set_shortcut_taken(ctrl_shift_v, true); },
                     {"WARN quorvel_lib: 注册热键 Ctrl+Shift+V 失败: shortcut Ctrl+Shift+V is held by another program"},
                     {}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with nothing registered and nothing failing.
        fp.shell.fail_operation("unregister_all_shortcuts", std::nullopt);
        fp.shell.set_shortcut_taken(ctrl_shift_v, false);
        // Clears the fake directly, so a shortcut registered by the previous row cannot appear in
        // this row's registered_shortcuts.
        ASSERT_TRUE(fp.shell.unregister_all_shortcuts().ok());
        // Taken after the clean-up, so the slice from here to the end holds only lines written by
        // this row's register_hotkey.
        const size_t before = logs.lines().size();
        use_hotkey(c.hotkey);
        c.arrange();
        register_hotkey(*app);
        const auto lines = logs.lines();
        // The cast gives the iterator offset a signed type; size_t is unsigned.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()), c.want_log);
        EXPECT_EQ(fp.shell.registered_shortcuts(), c.want_registered);
    }
}

// The default settings carry a hotkey that registers one shortcut. An empty text then fails to
// parse, and the earlier shortcut is not kept. The empty text shows up as nothing after the colon
// in the warning.
TEST_F(HotkeyTest, AnUnparsableHotkeyLeavesNoShortcutEvenWhenOneWasRegistered) {
    publish();
    register_hotkey(*app);
    ASSERT_EQ(fp.shell.registered_shortcuts().size(), 1u);
    use_hotkey("");
    register_hotkey(*app);
    EXPECT_TRUE(fp.shell.registered_shortcuts().empty());
    EXPECT_EQ(logs.lines().back(), "WARN quorvel_lib: 热键格式无效: ");
}

TEST_F(HotkeyTest, APressTogglesThePanelAndAReleaseDoesNothing) {
    publish();
    create_panel();
    register_hotkey(*app);
    const Shortcut hotkey = sc(true, true, false, "V");

    // The first press shows the panel and gives it the focus. That focus is what makes the later
    // press hide it.
    ASSERT_TRUE(fp.shell.press_shortcut(hotkey));
    EXPECT_TRUE(fp.shell.window("panel")->visible);
    // Cleared before the release, so the empty-calls check covers the release alone.
    fp.shell.clear_calls();
    ASSERT_TRUE(fp.shell.release_shortcut(hotkey));
    EXPECT_TRUE(fp.shell.calls().empty());
    EXPECT_TRUE(fp.shell.window("panel")->visible);

    // The panel has the focus now: the next press hides it.
    ASSERT_TRUE(fp.shell.press_shortcut(hotkey));
    EXPECT_FALSE(fp.shell.window("panel")->visible);
}

// ---------------------------------------------------------------- autostart

class AutostartTest : public quorvel::testing::ShellFixture {};

// The enabled query always comes first, and when its answer already matches the wanted state
// nothing else is called. When off is wanted and no entry of this executable is found,
// autostart_entry_exists looks for an entry under another path, and disable runs only if one is
// there. When on is wanted, enable is called and also replaces an entry under another path. Every
// row must end with the entry matching the wanted state and no foreign entry left.
TEST_F(AutostartTest, TheEntryIsWrittenOnlyWhenItDiffersFromTheWantedState) {
    publish();
    enum class Entry { Absent, ThisExecutable, AnotherPath };
    struct Case {
        bool wanted;
        Entry entry;
        std::vector<std::string> want_calls;
    };
    const Case cases[] = {
        {true, Entry::Absent, {"autostart_is_enabled()", "autostart_enable()"}},
        {true, Entry::ThisExecutable, {"autostart_is_enabled()"}},
        {false, Entry::ThisExecutable, {"autostart_is_enabled()", "autostart_disable()"}},
        {false, Entry::Absent, {"autostart_is_enabled()", "autostart_entry_exists()"}},
        // An entry of ours that starts an older copy elsewhere: corrected
        // when wanted, removed when not.
        {true, Entry::AnotherPath, {"autostart_is_enabled()", "autostart_enable()"}},
        {false, Entry::AnotherPath, {"autostart_is_enabled()", "autostart_entry_exists()", "autostart_disable()"}},
    };
    for (const Case& c : cases) {
        // The enum prints as its number: 0 is Absent, 1 is ThisExecutable, 2 is AnotherPath.
        SCOPED_TRACE(std::string("wanted ") + (c.wanted ? "on" : "off") + ", entry " +
                     std::to_string(static_cast<int>(c.entry)));
        fp.shell.set_autostart_entry(c.entry == Entry::ThisExecutable);
        // Only the AnotherPath rows add a foreign entry. The enabled query then still answers
        // false, as the expected calls show.
        if (c.entry == Entry::AnotherPath) fp.shell.set_foreign_autostart_entry();
        fp.shell.clear_calls();
        sync_autostart(*app, c.wanted);
        EXPECT_EQ(fp.shell.calls(), c.want_calls);
        EXPECT_EQ(fp.shell.autostart_entry(), c.wanted);
        EXPECT_FALSE(fp.shell.foreign_autostart_entry());
    }
    // No row logs anything; warnings come only from failed operations.
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(AutostartTest, EachFailureIsOneWarningAndAFailedQueryChangesNothing) {
    publish();
    fp.shell.set_autostart_entry(false);
    // The query fails, so sync_autostart stops before enabling, and the entry stays absent.
    fp.shell.fail_operation("autostart_is_enabled", "no autostart folder");
    sync_autostart(*app, true);
    EXPECT_FALSE(fp.shell.autostart_entry());
    fp.shell.fail_operation("autostart_is_enabled", std::nullopt);

    // The enable failure gives one warning. The entry is then set by hand so that the next call,
    // with off wanted, goes to the disable branch.
    fp.shell.fail_operation("autostart_enable", "read-only file system");
    sync_autostart(*app, true);
    fp.shell.set_autostart_entry(true);
    fp.shell.fail_operation("autostart_disable", "permission denied");
    sync_autostart(*app, false);
    fp.shell.set_foreign_autostart_entry();
    // A failed existence check logs the same query warning as a failed enabled query, and the
    // foreign entry stays in place.
    fp.shell.fail_operation("autostart_entry_exists", "no autostart folder");
    sync_autostart(*app, false);
    EXPECT_TRUE(fp.shell.foreign_autostart_entry());

    EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                                "WARN quorvel_lib: 查询开机自启状态失败: no autostart folder",
                                "WARN quorvel_lib: 开启开机自启失败: read-only file system",
                                "WARN quorvel_lib: 关闭开机自启失败: permission denied",
                                "WARN quorvel_lib: 查询开机自启状态失败: no autostart folder",
                            }));
}

}  // namespace
