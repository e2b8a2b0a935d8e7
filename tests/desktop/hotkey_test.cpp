// Global shortcuts against the X server: xdotool types the keys, another
// client holds a combination.

#include "support.hpp"

#include "platform/gtk/gtk_runtime.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/posix/system.hpp"

namespace quorvel::platform::gtk {
namespace {

// Each test gets a shell of its own on the real system; TearDown drops every registered shortcut
// so that no combination stays registered for the next test, and it checks shell_ first because
// SetUp may end before the shell is made.
class HotkeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORVEL_REQUIRE_DISPLAY();
        shell_ = std::make_unique<GtkShell>(system_, system_clock(), GtkShellOptions{});
        shell_->dispatch_without_run();
    }
    void TearDown() override {
        if (shell_) (void)shell_->unregister_all_shortcuts();
    }

    // Runs "xdotool key" with each entry as its own argument and needs exit code 0 within 5000 ms;
    // an ASSERT here ends only this helper, not the calling test.
    void type(const std::vector<std::string>& keys) {
        std::vector<std::string> argv = {"xdotool", "key"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        auto child = desktop_test::start_child(argv);
        ASSERT_TRUE(child);
        ASSERT_EQ(desktop_test::wait_child(*child, 5000), 0);
    }

    posix::PosixSystem system_;
    std::unique_ptr<GtkShell> shell_;
};

TEST_F(HotkeyTest, PressAndReleaseReachTheHandlerOnTheMainThread) {
    if (!desktop_test::have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    // The fields run Ctrl, Shift, Alt, Super (as shortcut_text prints them below), so this is
    // Ctrl+Shift+V, what "ctrl+shift+v" types.
    const Shortcut hotkey{Modifiers{true, true, false, false}, "V"};
    std::vector<KeyState> seen;
    bool on_main = true;
    // on_main starts true and stays false once any call came off the main thread; seen keeps the
    // states in arrival order.
    ASSERT_TRUE(shell_->register_shortcut(hotkey, [&](const Shortcut& s, KeyState state) {
        EXPECT_EQ(s, hotkey);
        on_main = on_main && on_main_thread();
        seen.push_back(state);
    }));
    // While the first registration holds, the same combination cannot be registered a second time.
    EXPECT_FALSE(shell_->register_shortcut(hotkey, [](const Shortcut&, KeyState) {}));

    type({"ctrl+shift+v"});
    ASSERT_TRUE(desktop_test::spin_until([&] { return seen.size() >= 2; }, 5000));
    EXPECT_EQ(seen, (std::vector<KeyState>{KeyState::Pressed, KeyState::Released}));
    EXPECT_TRUE(on_main);

    // With Num Lock on the combination still counts; other keys do not.
    type({"Num_Lock"});
    // Only the last of the three is the combination: ctrl+shift+b has another key and ctrl+v lacks
    // Shift, so seen grows from 2 to exactly 4.
    type({"ctrl+shift+b", "ctrl+v", "ctrl+shift+v"});
    type({"Num_Lock"});
    ASSERT_TRUE(desktop_test::spin_until([&] { return seen.size() >= 4; }, 5000));
    // After seen reaches 4, a further 200 ms would let a stray fifth call show up.
    desktop_test::spin_for(200);
    EXPECT_EQ(seen.size(), 4u);

    ASSERT_TRUE(shell_->unregister_all_shortcuts());
    type({"ctrl+shift+v"});
    desktop_test::spin_for(300);
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_TRUE(shell_->unregister_all_shortcuts());  // none left: still success
}

TEST_F(HotkeyTest, ACombinationHeldByAnotherProgramCannotBeRegistered) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode k = XKeysymToKeycode(other, XK_k);
    XGrabKey(other, k, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    // Ctrl+Alt+K, the same key and masks (ControlMask | Mod1Mask) the other connection grabbed.
    const Shortcut taken{Modifiers{true, false, true, false}, "K"};
    Status st = shell_->register_shortcut(taken, [](const Shortcut&, KeyState) {});
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().find("taken by another program"), std::string::npos) << st.error();
    // A refused registration leaves nothing behind.
    EXPECT_TRUE(shell_->hotkeys().registered().empty());

    // Closing the other connection ends its grab, so the same combination can now be registered.
    XCloseDisplay(other);
    EXPECT_TRUE(shell_->register_shortcut(taken, [](const Shortcut&, KeyState) {}));

    EXPECT_FALSE(shell_->register_shortcut(Shortcut{Modifiers{true, false, false, false}, "Fn"}, {}));
}

TEST(KeyNames, MapTheBrowserNamesTheSettingsUse) {
    EXPECT_EQ(keysym_for_key("V"), XK_v);
    EXPECT_EQ(keysym_for_key("7"), XK_7);
    EXPECT_EQ(keysym_for_key("F12"), XK_F12);
    EXPECT_EQ(keysym_for_key("F24"), XK_F24);
    EXPECT_EQ(keysym_for_key("Space"), XK_space);
    EXPECT_EQ(keysym_for_key("ArrowUp"), XK_Up);
    EXPECT_EQ(keysym_for_key("Slash"), XK_slash);
    // Refused: the empty name, lower-case "v", F0 and F25 outside F1 to F24, and "F05" with a
    // leading zero.
    for (const char* bad : {"", "v", "F0", "F25", "F05", "Unknown"}) EXPECT_EQ(keysym_for_key(bad), std::nullopt) << bad;
    EXPECT_EQ(shortcut_text(Shortcut{Modifiers{true, true, true, true}, "V"}), "Ctrl+Shift+Alt+Super+V");
}

}  // namespace
}  // namespace quorvel::platform::gtk
