/*
 * Exercises the in-memory FakeShell: its main-thread task queue and run loop, the command bridge
 * with one-shot replies, events and URL schemes, window lifecycle and focus, tray, global
 * shortcuts, dialogs and single-instance handoff. Each test builds its own shell, drives it
 * through the calls the program makes, then reads back recorded state such as emitted(), calls(),
 * violations() and open_dialogs(). Hooks such as fail_operation, set_shortcut_taken and
 * set_instance_role set up failure or contention before the call under test. Posted tasks run only
 * when the main thread drains the queue, so ordering checks post first and drain afterwards.
 */
#include "platform/fake/shell.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/fake/platform.hpp"

namespace quorvel::platform::fake {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds a hidden, unfocused spec with a fixed inner size; the error-path test expects outer_size
// to report these same 780x560, so changing the size changes that expectation.
WindowSpec panel_spec() {
    WindowSpec s;
    s.label = "panel";
    s.url = "index.html";
    s.inner_size = {780, 560};
    s.visible = false;
    s.focused = false;
    return s;
}

// Leaves visibility and focus at the WindowSpec defaults; the focus test relies on this window
// coming up visible and focused without firing any window event.
WindowSpec settings_spec() {
    WindowSpec s;
    s.label = "settings";
    s.url = "index.html#settings";
    s.title = "Quorvel 设置";
    return s;
}

// ---------------------------------------------------------------- the loop

TEST(FakeShellLoop, PostedTasksRunInOrderIncludingThoseTheyPost) {
    FakeShell shell;
    std::vector<int> order;
    // The first task posts a follow-up while it runs; the same drain still picks it up after the
    // two the worker queued earlier, giving 1, 2, 3, 4.
    shell.post_to_main([&] {
        order.push_back(1);
        shell.post_to_main([&] { order.push_back(4); });
    });
    std::thread worker([&] {
        shell.post_to_main([&] { order.push_back(2); });
        shell.post_to_main([&] { order.push_back(3); });
    });
    worker.join();
    EXPECT_THAT(order, IsEmpty());  // nothing runs until the main thread drains

    // Four tasks ran: three queued up front plus the one posted during the drain; a second drain
    // finds the queue empty and returns 0.
    EXPECT_EQ(shell.run_posted(), 4u);
    EXPECT_THAT(order, ElementsAre(1, 2, 3, 4));
    EXPECT_EQ(shell.run_posted(), 0u);
}

TEST(FakeShellLoop, RunStartsThenServesPostsUntilQuit) {
    FakeShell shell;
    std::vector<std::string> seen;
    std::thread worker;
    // run calls the start callback first, then serves posted tasks until quit, and returns the
    // code passed to the first quit.
    const int code = shell.run([&] {
        seen.push_back("started");
        worker = std::thread([&] {
            shell.post_to_main([&] { seen.push_back("task"); });
            // Quit arrives as a queued task, so it takes effect in queue order: the task ahead of
            // it runs and the one behind it is dropped.
            shell.post_to_main([&] { shell.quit(7); });
            shell.post_to_main([&] { seen.push_back("after quit"); });
        });
    });
    worker.join();
    EXPECT_EQ(code, 7);
    EXPECT_THAT(seen, ElementsAre("started", "task"));  // a task queued behind quit never runs
    shell.quit(9);
    EXPECT_EQ(shell.quit_code(), 7);  // the first code stands
}

TEST(FakeShellLoop, QuitBeforeRunReturnsAtOnce) {
    FakeShell shell;
    // With quit already requested, run returns the stored code without calling the start callback.
    shell.quit(0);
    bool started = false;
    EXPECT_EQ(shell.run([&] { started = true; }), 0);
    EXPECT_FALSE(started);
}

TEST(FakeShellLoop, WaitForPostedSeesAnotherThreadsPost) {
    FakeShell shell;
    std::thread worker([&] { shell.post_to_main([] {}); });
    // Blocks for up to ten seconds until a task is queued, so the check does not depend on the
    // worker's timing; the task stays pending until the drain below.
    EXPECT_TRUE(shell.wait_for_posted(1, std::chrono::seconds(10)));
    worker.join();
    EXPECT_EQ(shell.run_posted(), 1u);
}

// ---------------------------------------------------------------- bridge

TEST(FakeShellBridge, ReplyCountsOnlyTheFirstAnswer) {
    FakeShell shell;
    // The handler answers three times; only the first ok takes effect and returns true, while the
    // later error and ok return false and are tallied as extra answers, 2 here.
    shell.set_command_handler([](const CommandRequest& req, std::shared_ptr<Reply> reply) {
        EXPECT_TRUE(reply->ok("\"" + req.command + "\""));
        EXPECT_FALSE(reply->error("late"));
        EXPECT_FALSE(reply->ok("1"));
    });
    // The handler runs during invoke, so the outcome is already set when invoke returns.
    auto call = shell.invoke("panel", "list_clips", R"({"query":""})");
    EXPECT_EQ(call->outcome(), (ReplyOutcome{true, "\"list_clips\""}));
    EXPECT_EQ(call->extra_answers(), 2);
    EXPECT_EQ(call->request().args_json, R"({"query":""})");
}

TEST(FakeShellBridge, ReplyMayBeAnsweredLaterOrIsFailedWhenDropped) {
    FakeShell shell;
    std::vector<std::shared_ptr<Reply>> pending;
    // The handler keeps each reply instead of answering, so both calls stay pending.
    shell.set_command_handler(
        [&](const CommandRequest&, std::shared_ptr<Reply> reply) { pending.push_back(std::move(reply)); });

    auto answered = shell.invoke("settings", "plugin:dialog|message");
    auto dropped = shell.invoke("settings", "forgotten");
    EXPECT_FALSE(answered->answered());
    EXPECT_FALSE(dropped->answered());

    pending[0]->ok("true");
    pending.clear();  // the second reply goes without an answer

    EXPECT_EQ(answered->outcome(), (ReplyOutcome{true, "true"}));
    // Releasing the last reference to an unanswered Reply fails its call with
    // kUnansweredReplyError, so the caller is not left pending.
    EXPECT_EQ(dropped->outcome(), (ReplyOutcome{false, kUnansweredReplyError}));
    EXPECT_EQ(answered->extra_answers(), 0);
}

TEST(FakeShellBridge, AnswerFromAnotherThreadIsFlagged) {
    FakeShell shell;
    std::shared_ptr<Reply> kept;
    shell.set_command_handler([&](const CommandRequest&, std::shared_ptr<Reply> r) { kept = std::move(r); });
    auto call = shell.invoke("panel", "test_peer");
    // The answer comes from a separate thread; the outcome is still recorded, and
    // answered_off_main lets tests tell where it came from.
    std::thread([&] { kept->error("连接失败: Connection refused"); }).join();
    EXPECT_EQ(call->outcome(), (ReplyOutcome{false, "连接失败: Connection refused"}));
    EXPECT_TRUE(call->answered_off_main());
}

TEST(FakeShellBridge, EventsGoToExistingWindowsOnly) {
    FakeShell shell;
    ASSERT_TRUE(shell.create_window(panel_spec()).ok());
    // emit succeeds only for a label with a live window; the failed emit to the absent settings
    // window is not recorded in emitted().
    EXPECT_TRUE(shell.emit("panel", "clip-added", "0").ok());
    EXPECT_FALSE(shell.emit("settings", "switch-tab", "\"sync\"").ok());
    EXPECT_THAT(shell.emitted(), ElementsAre(EmittedEvent{"panel", "clip-added", "0"}));
}

TEST(FakeShellBridge, SchemeRequestsReachTheirHandler) {
    FakeShell shell;
    ASSERT_TRUE(shell
                    .register_scheme("quorvel",
                                     [](const SchemeRequest& r) {
                                         // Echoing the path as the body shows that scheme, host
                                         // and query are stripped before the handler sees the
                                         // request: the URL below arrives as /t_ab.png.
                                         return SchemeResponse{200, {{"Cache-Control", "max-age=3600"}},
                                                               std::vector<uint8_t>(r.path.begin(), r.path.end())};
                                     })
                    .ok());
    // A scheme name can be registered only once; a second handler for it is rejected.
    EXPECT_FALSE(shell.register_scheme("quorvel", [](const SchemeRequest&) { return SchemeResponse{}; }).ok());

    Result<SchemeResponse> r = shell.request_scheme("quorvel://localhost/t_ab.png?x=1", "panel");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(std::string(r->body.begin(), r->body.end()), "/t_ab.png");
    // URLs with an unregistered scheme fail, and request_app fails while no app handler is set.
    EXPECT_FALSE(shell.request_scheme("other://localhost/a").ok());
    EXPECT_FALSE(shell.request_app("/index.html").ok());  // no app handler yet
}

// ---------------------------------------------------------------- windows

TEST(FakeShellWindows, CloseRequestCanBeRefused) {
    FakeShell shell;
    std::vector<std::string> events;
    // Records every event as label:kind and refuses the close request for panel only.
    shell.set_window_event_listener([&](WindowEvent& e) {
        events.push_back(e.label() + ":" + std::to_string(static_cast<int>(e.kind())));
        if (e.label() == "panel" && e.kind() == WindowEventKind::CloseRequested) e.prevent_close();
    });
    ASSERT_TRUE(shell.create_window(panel_spec()).ok());
    ASSERT_TRUE(shell.create_window(settings_spec()).ok());
    EXPECT_FALSE(shell.create_window(settings_spec()).ok());  // label taken

    // request_close returns false when a listener called prevent_close, and the window stays open.
    EXPECT_FALSE(shell.request_close("panel"));
    EXPECT_TRUE(shell.window("panel"));
    EXPECT_TRUE(shell.close("settings").ok());  // the program's close asks too; nobody refuses
    EXPECT_FALSE(shell.window("settings"));
    EXPECT_TRUE(shell.create_window(settings_spec()).ok());  // the label is free again

    const auto close = std::to_string(static_cast<int>(WindowEventKind::CloseRequested));
    const auto destroyed = std::to_string(static_cast<int>(WindowEventKind::Destroyed));
    // Only settings gets Destroyed; the refused close on panel yields CloseRequested and nothing
    // more.
    EXPECT_THAT(events, ElementsAre("panel:" + close, "settings:" + close, "settings:" + destroyed));
}

TEST(FakeShellWindows, UserFocusMovesFromOneWindowToAnother) {
    // FakePlatform pairs the shell with a fake desktop, so foreground changes made by the shell
    // can be checked from the desktop side.
    FakePlatform fp;
    FakeShell& shell = fp.shell;
    std::vector<std::string> events;
    shell.set_window_event_listener([&](WindowEvent& e) {
        // State already follows the event when the listener runs.
        Result<bool> focused = shell.is_focused(e.label());
        events.push_back(e.label() + (e.kind() == WindowEventKind::FocusGained ? " gained " : " lost ") +
                         (focused.ok() && *focused ? "focused" : "unfocused"));
    });
    ASSERT_TRUE(shell.create_window(panel_spec()).ok());
    ASSERT_TRUE(shell.create_window(settings_spec()).ok());  // visible and focused, without events
    EXPECT_THAT(events, IsEmpty());
    // Settings holds the desktop foreground because its spec keeps the default focus.
    EXPECT_EQ(fp.desktop.foreground(), *shell.native_handle("settings"));

    // Moving focus fires the loss on the old window before the gain on the new one, and panel,
    // created hidden, becomes visible.
    ASSERT_TRUE(shell.focus_window("panel"));
    EXPECT_THAT(events, ElementsAre("settings lost unfocused", "panel gained focused"));
    EXPECT_EQ(fp.desktop.foreground(), *shell.native_handle("panel"));
    EXPECT_TRUE(*shell.is_visible("panel"));

    // Hiding a focused window also takes its focus away.
    ASSERT_TRUE(shell.hide("panel").ok());
    EXPECT_FALSE(*shell.is_focused("panel"));
}

TEST(FakeShellWindows, WindowOperationsOnMissingOrFailingWindowsAreErrors) {
    FakeShell shell;
    // Operations on an unknown label fail; they do not create the window.
    EXPECT_FALSE(shell.show("panel").ok());
    EXPECT_FALSE(shell.outer_size("panel").ok());
    ASSERT_TRUE(shell.create_window(panel_spec()).ok());
    EXPECT_EQ(*shell.outer_size("panel"), (Size{780, 560}));

    // fail_operation makes the named operation return the given error until it is cleared with
    // nullopt.
    shell.fail_operation("outer_size", "no size");
    Result<Size> size = shell.outer_size("panel");
    ASSERT_FALSE(size.ok());
    EXPECT_EQ(size.error(), "no size");
    shell.fail_operation("outer_size", std::nullopt);
    EXPECT_TRUE(shell.outer_size("panel").ok());

    // A window operation called off the main thread is still carried out and is logged as a
    // violation naming the operation.
    std::thread([&] { (void)shell.show("panel"); }).join();
    EXPECT_THAT(shell.violations(), ElementsAre("show called off the main thread"));
}

// ---------------------------------------------------------------- tray, shortcuts, dialogs

TEST(FakeShellTray, MenuAndClicksReachTheHandlers) {
    FakeShell shell;
    std::vector<std::string> got;
    TraySpec spec;
    spec.id = "main";
    spec.tooltip = "拾墨台 Quorvel";
    // The separator has no id that can be clicked; only entries built with TrayMenuItem::item
    // answer to their id.
    spec.menu = {TrayMenuItem::item("open", "打开面板"), TrayMenuItem::make_separator(),
                 TrayMenuItem::item("quit", "退出 Quorvel")};
    ASSERT_TRUE(shell
                    .create_tray(
                        spec,
                        [&](const TrayIconEvent& e) {
                            got.push_back(e.tray_id + " click " +
                                          (e.button == MouseButton::Left ? "left" : "other"));
                        },
                        [&](const std::string& tray, const std::string& item) { got.push_back(tray + " " + item); })
                    .ok());
    // A tray id can be created only once; the second create with the same spec fails.
    EXPECT_FALSE(shell.create_tray(spec, {}, {}).ok());

    // click_tray reports a left click to the icon handler; clicks on unknown trays or ids return
    // false and reach no handler.
    EXPECT_TRUE(shell.click_tray("main"));
    EXPECT_TRUE(shell.click_tray_menu("main", "quit"));
    EXPECT_FALSE(shell.click_tray_menu("main", ""));  // the separator is no item
    EXPECT_FALSE(shell.click_tray_menu("main", "settings"));
    EXPECT_FALSE(shell.click_tray("other"));
    EXPECT_THAT(got, ElementsAre("main click left", "main quit"));

    ASSERT_TRUE(shell.set_tray_visible("main", false).ok());
    EXPECT_FALSE(shell.tray("main")->visible);
}

TEST(FakeShellShortcuts, RegistrationPressAndUnregister) {
    FakeShell shell;
    const Shortcut hotkey{{.ctrl = true, .shift = true}, "V"};
    const Shortcut taken{{.alt = true}, "Space"};
    std::vector<KeyState> states;
    // Marks Alt+Space as held elsewhere, so registering it fails.
    shell.set_shortcut_taken(taken, true);

    EXPECT_FALSE(shell.register_shortcut(taken, {}).ok());
    // A shortcut with modifiers but no key is rejected.
    EXPECT_FALSE(shell.register_shortcut(Shortcut{{.ctrl = true}, ""}, {}).ok());
    ASSERT_TRUE(shell.register_shortcut(hotkey, [&](const Shortcut&, KeyState s) { states.push_back(s); }).ok());
    EXPECT_FALSE(shell.register_shortcut(hotkey, {}).ok());  // registered already

    EXPECT_TRUE(shell.press_shortcut(hotkey));
    EXPECT_TRUE(shell.release_shortcut(hotkey));
    EXPECT_THAT(states, ElementsAre(KeyState::Pressed, KeyState::Released));

    ASSERT_TRUE(shell.unregister_all_shortcuts().ok());
    // After unregister_all_shortcuts, a press reaches no handler and returns false.
    EXPECT_FALSE(shell.press_shortcut(hotkey));
    // Every attempt is logged, failed ones included, as modifiers joined by + and then the key, so
    // an empty key leaves a trailing +.
    EXPECT_THAT(shell.calls(),
                ElementsAre("register_shortcut(Alt+Space)", "register_shortcut(Ctrl+)",
                            "register_shortcut(Ctrl+Shift+V)", "register_shortcut(Ctrl+Shift+V)",
                            "unregister_all_shortcuts()"));
}

TEST(FakeShellDialogs, AnswersArriveThroughTheCallbackLater) {
    FakeShell shell;
    std::vector<bool> answers;
    // show_dialog returns at once and keeps the callback; the dialog stays in open_dialogs until
    // it is answered.
    shell.show_dialog(DialogSpec{.title = "Quorvel",
                                 .message = "确定？",
                                 .level = DialogLevel::Warning,
                                 .buttons = DialogButtons::OkCancel},
                      [&](bool ok) { answers.push_back(ok); });
    shell.show_dialog(DialogSpec{.title = "Quorvel", .message = "完成"}, [&](bool ok) { answers.push_back(ok); });
    EXPECT_THAT(answers, IsEmpty());  // showing never waits for the user
    ASSERT_EQ(shell.open_dialogs().size(), 2u);

    // Dialogs can be answered out of order by id; answer_oldest_dialog then picks the first one
    // shown, which is still open.
    const int second = shell.open_dialogs()[1].id;
    EXPECT_TRUE(shell.answer_dialog(second, true));
    EXPECT_TRUE(shell.answer_oldest_dialog(false));
    EXPECT_FALSE(shell.answer_dialog(second, true));  // answered already
    EXPECT_THAT(answers, ElementsAre(true, false));
}

TEST(FakeShellDialogs, AWindowHasAnOpenDialogWhileOneOfItsOwnIsUp) {
    FakeShell shell;
    // A native dialog with parent_label counts as open for that window only, until it is answered.
    shell.show_dialog(DialogSpec{.title = "Quorvel", .message = "确定？", .parent_label = "settings"},
                      [](bool) {});
    EXPECT_TRUE(shell.has_open_dialog("settings"));
    EXPECT_FALSE(shell.has_open_dialog("panel"));
    ASSERT_TRUE(shell.answer_oldest_dialog(true));
    EXPECT_FALSE(shell.has_open_dialog("settings"));

    shell.set_web_dialog_open("panel", true);  // a file chooser of the page
    EXPECT_TRUE(shell.has_open_dialog("panel"));
    shell.set_web_dialog_open("panel", false);
    EXPECT_FALSE(shell.has_open_dialog("panel"));
}

TEST(FakeShellInstance, LaterLaunchReachesThePrimary) {
    FakeShell primary;
    std::vector<std::string> launches;
    // The first acquire takes the primary role; launch_second_instance then hands the launch info
    // to the primary's callback.
    Result<InstanceRole> role = primary.acquire_single_instance(
        "com.ravisk.quorvel", {}, [&](const LaunchInfo& l) { launches.push_back(l.working_dir); });
    ASSERT_TRUE(role.ok());
    EXPECT_EQ(*role, InstanceRole::Primary);
    EXPECT_TRUE(primary.launch_second_instance(LaunchInfo{{"--x"}, "/home"}));
    EXPECT_THAT(launches, ElementsAre("/home"));

    FakeShell later;
    // set_instance_role fixes the role the next acquire reports; on a secondary,
    // launch_second_instance returns false.
    later.set_instance_role(InstanceRole::Secondary);
    role = later.acquire_single_instance("com.ravisk.quorvel", {}, [](const LaunchInfo&) {});
    ASSERT_TRUE(role.ok());
    EXPECT_EQ(*role, InstanceRole::Secondary);
    EXPECT_FALSE(later.launch_second_instance({}));
}

}  // namespace
}  // namespace quorvel::platform::fake
