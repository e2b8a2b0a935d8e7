/*
 * Tests where the panel is placed relative to the cursor, and how showing, hiding, toggling and
 * window events drive the fake shell and fake desktop. Placement is tested as plain functions:
 * panel_bounds turns the monitor's work area, or else the screen size, into bounds with a 6-pixel
 * margin, and panel_position puts the panel below or above the cursor inside them. The fixture
 * sends panel window events to on_panel_window_event and puts an editor window in the foreground.
 * Showing the panel remembers that window in prev_foreground, and hiding hands the focus back to
 * it between two clock pauses, with panel_hiding set during the pauses.
 */
#include "shell/panel.hpp"

#include <gtest/gtest.h>

#include "shell/shell_support.hpp"

using namespace quorvel;
using namespace quorvel::app;
using namespace quorvel::shell;
using platform::Point;
using platform::Rect;
using platform::Size;
using platform::WindowEventKind;

namespace {

// ---------------------------------------------------------------- placement

TEST(PanelPlacement, PositionTable) {
    // One 1920 x 1080 monitor with a 40-pixel taskbar at the bottom.
    const PanelBounds work = panel_bounds(Rect{0, 0, 1920, 1040}, std::nullopt);
    // The margin is added only to the left and top edges. The right and bottom stay as raw edges,
    // and panel_position keeps its own distance from them: 1134 + 780 = 1914, six pixels short of
    // 1920.
    ASSERT_EQ(work, (PanelBounds{6, 6, 1920, 1040}));
    const Size panel{780, 560};
    struct Case {
        const char* name;
        Point cursor;
        Size size;
        PanelBounds bounds;
        Point want;
    };
    // x is the cursor minus half the width (960 - 390 = 570), then moved inside the bounds. y is
    // 18 below the cursor when the panel fits there. Otherwise the bottom edge goes 18 above the
    // cursor (1000 - 18 - 560 = 422), clamped to the top bound. When the area is narrower than the
    // panel, the left bound wins over the right.
    const Case cases[] = {
        {"below the cursor, centred", {960, 300}, panel, work, {570, 318}},
        {"odd width: the half rounds down", {960, 300}, {781, 560}, work, {570, 318}},
        // 300 + 560 + 18 = 878 <= 1040 - 8: still below.
        {"fits exactly below", {960, 454}, panel, work, {570, 472}},
        // 455 + 560 + 18 = 1033 > 1032: above, bottom edge 18 above the cursor.
        {"one pixel too low: above, clamped to the top", {960, 455}, panel, work, {570, 6}},
        {"low cursor: above", {960, 1000}, panel, work, {570, 422}},
        {"above, clamped to the top margin", {960, 560}, {780, 560}, work, {570, 6}},
        {"right edge: 6 pixels inside", {1915, 300}, panel, work, {1134, 318}},
        {"left edge: at the margin", {10, 300}, panel, work, {6, 318}},
        {"area smaller than the panel: at left and top", {100, 100}, panel, PanelBounds{6, 6, 700, 500}, {6, 6}},
        {"second monitor to the right", {2500, 300}, panel, PanelBounds{1926, 6, 3840, 1080}, {2110, 318}},
        {"monitor left of the primary", {-1000, 300}, panel, PanelBounds{-1914, 6, 0, 1080}, {-1390, 318}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(panel_position(c.cursor, c.size, c.bounds), c.want) << c.name;
    }
}

TEST(PanelPlacement, WithoutMonitorInformationTheWholeScreenWithTheSameMargins) {
    EXPECT_EQ(panel_bounds(std::nullopt, Size{1920, 1080}), (PanelBounds{6, 6, 1920, 1080}));
    // With neither monitor information nor a screen size, the bounds collapse to the margins with
    // zero right and bottom edges.
    EXPECT_EQ(panel_bounds(std::nullopt, std::nullopt), (PanelBounds{6, 6, 0, 0}));
    // The taskbar is not kept clear then: 1000 + 18 + 560 > 1072, so above,
    // and at the very bottom the panel reaches 6 pixels from the screen edge.
    EXPECT_EQ(panel_position({960, 1000}, {780, 560}, panel_bounds(std::nullopt, Size{1920, 1080})), (Point{570, 422}));
    // 200 + 18 + 560 = 778 fits within 1080, so the panel goes below, at 200 + 18 = 218.
    EXPECT_EQ(panel_position({960, 200}, {780, 560}, panel_bounds(std::nullopt, Size{1920, 1080})), (Point{570, 218}));
}

// ---------------------------------------------------------------- show / hide

class PanelTest : public quorvel::testing::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        publish();
        create_panel();
        // Only panel events reach on_panel_window_event through this listener, which is how its
        // refusals and hides become visible to the tests.
        fp.shell.set_window_event_listener([this](platform::WindowEvent& e) { on_panel_window_event(*app, e); });
        fp.desktop.add_window(kEditor);
        fp.desktop.set_foreground(kEditor);
    }

    platform::NativeWindow panel_handle() { return fp.shell.window("panel")->handle; }

    // Desktop calls with every pause slotted in where it happened.
    std::vector<std::string> trace_of(const std::function<void()>& action) {
        fp.desktop.clear_calls();
        std::vector<std::pair<size_t, std::string>> sleeps;
        // Each pause records how many desktop calls had been made when it happened, and whether
        // panel_hiding was set at that moment.
        clock->on_sleep = [&](int64_t ms) {
            sleeps.emplace_back(fp.desktop.calls().size(),
                                "sleep(" + std::to_string(ms) + ")" + (state().panel_hiding ? " hiding" : ""));
        };
        action();
        clock->on_sleep = nullptr;
        std::vector<std::string> calls = fp.desktop.calls();
        // Inserting from the last pause backwards keeps the earlier recorded positions valid,
        // because each insertion only shifts the entries after it.
        for (auto it = sleeps.rbegin(); it != sleeps.rend(); ++it) {
            calls.insert(calls.begin() + static_cast<long>(it->first), it->second);
        }
        return calls;
    }

    // This handle value is what appears as 501 in the desktop traces below.
    static constexpr platform::NativeWindow kEditor = 501;
};

// The order is fixed: position, show, focus, then the panel-shown event, then always-on-top. A
// panel_hiding flag left set beforehand is cleared by show.
TEST_F(PanelTest, ShowPlacesAtTheCursorShowsFocusesAndRemembersTheWindowUserCameFrom) {
    fp.desktop.move_cursor({960, 300});
    fp.shell.clear_calls();
    fp.shell.clear_emitted();
    state().panel_hiding = true;

    show_panel(*app);

    // 570, 318 is the cursor at 960, 300 placed as in the table: half of 780 to the left, 18
    // below.
    EXPECT_EQ(shell_calls(), (std::vector<std::string>{
                                 "set_outer_position(panel, 570, 318)",
                                 "show(panel)",
                                 "set_focus(panel)",
                                 "emit(panel, panel-shown, null)",
                                 "set_always_on_top(panel, true)",
                             }));
    EXPECT_EQ(state().prev_foreground.copy(), kEditor);
    EXPECT_FALSE(state().panel_hiding);
    const auto w = fp.shell.window("panel");
    EXPECT_TRUE(w->visible);
    EXPECT_TRUE(w->focused);

    // Shown again while it has the focus: the panel is not remembered.
    show_panel(*app);
    EXPECT_EQ(state().prev_foreground.copy(), kEditor);
}

TEST_F(PanelTest, ShowFallsBackWhenQueriesFail) {
    // No cursor, no monitor information, no size: (0,0) on the screen with 780 x 560.
    fp.desktop.fail_cursor(true);
    fp.desktop.set_monitor_info_available(false);
    fp.shell.fail_operation("outer_size", "gone");
    fp.shell.fail_operation("show", "refused");
    fp.shell.clear_calls();
    show_panel(*app);
    const auto calls = shell_calls();
    ASSERT_GE(calls.size(), 3u);
    // x is 0 - 390 clamped to the margin 6, and y is 0 + 18 below the cursor. When outer_size
    // fails, the size used is 780 x 560.
    EXPECT_EQ(calls[0], "set_outer_position(panel, 6, 18)");
    // A failed show does not stop the focus.
    EXPECT_EQ(calls[1], "show(panel)");
    EXPECT_EQ(calls[2], "set_focus(panel)");
}

// The shell side only hides and emits panel-hidden. On the desktop side, a 40 ms pause comes
// first, then the checks on the remembered window and the foreground call, then a 60 ms pause,
// with panel_hiding set through both pauses.
TEST_F(PanelTest, HideHandsTheFocusBackBetweenTheTwoPauses) {
    show_panel(*app);
    fp.shell.clear_calls();
    fp.shell.clear_emitted();

    const auto trace = trace_of([&] { hide_panel_and_restore_focus(*app); });

    EXPECT_EQ(shell_calls(), (std::vector<std::string>{"hide(panel)", "emit(panel, panel-hidden, null)"}));
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "sleep(40) hiding",
                         "is_visible(501) -> true",
                         "is_minimised(501) -> false",
                         "set_foreground_window(501) -> true",
                         "sleep(60) hiding",
                     }));
    EXPECT_FALSE(state().panel_hiding);
    EXPECT_EQ(fp.desktop.foreground(), kEditor);
    EXPECT_EQ(state().prev_foreground.copy(), kEditor);  // kept for the next hand-back
}

// A minimised window is restored before being activated. A refused activation gets one Alt tap and
// one retry, and a second refusal is not reported. A closed window skips everything but the
// pauses. A remembered 0 means nothing is remembered and also drops the first pause.
TEST_F(PanelTest, HandBackCases) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"minimised: restored, then activated",
         [&] { fp.desktop.set_window_minimised(kEditor, true); },
         {"sleep(40) hiding", "is_visible(501) -> true", "is_minimised(501) -> true", "restore(501)",
          "set_foreground_window(501) -> true", "sleep(60) hiding"}},
        {"refused: Alt tap and one retry",
         [&] { fp.desktop.refuse_foreground(1); },
         {"sleep(40) hiding", "is_visible(501) -> true", "is_minimised(501) -> false",
          "set_foreground_window(501) -> false", "tap_alt", "set_foreground_window(501) -> true", "sleep(60) hiding"}},
        {"refused twice: not noticed",
         [&] { fp.desktop.refuse_foreground(2); },
         {"sleep(40) hiding", "is_visible(501) -> true", "is_minimised(501) -> false",
          "set_foreground_window(501) -> false", "tap_alt", "set_foreground_window(501) -> false", "sleep(60) hiding"}},
        {"closed: only the pauses",
         [&] { fp.desktop.remove_window(kEditor); },
         {"sleep(40) hiding", "is_visible(501) -> false", "sleep(60) hiding"}},
        {"nothing remembered: only the last pause", [&] { state().prev_foreground.set(0); }, {"sleep(60) hiding"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Re-added and re-shown each round, because the closed case removes the window and the
        // nothing-remembered case resets prev_foreground to 0.
        fp.desktop.add_window(kEditor);
        fp.desktop.set_foreground(kEditor);
        show_panel(*app);
        c.arrange();
        EXPECT_EQ(trace_of([&] { hide_panel_and_restore_focus(*app); }), c.want);
        EXPECT_FALSE(state().panel_hiding);
        EXPECT_FALSE(fp.shell.window("panel")->visible);
        // Undoes the minimised case so that the next round starts from a normal window.
        fp.desktop.set_window_minimised(kEditor, false);
    }
}

TEST_F(PanelTest, WithoutAPanelNothingHappens) {
    // The panel refuses to close, so it is destroyed outright.
    fp.shell.deliver_window_event("panel", WindowEventKind::Destroyed);
    ASSERT_FALSE(fp.shell.window("panel"));
    fp.shell.clear_calls();
    fp.desktop.clear_calls();

    // With no panel window, none of these three makes a shell or desktop call or pauses, and
    // panel_hiding stays off.
    show_panel(*app);
    hide_panel_and_restore_focus(*app);
    toggle_panel_window(*app);
    EXPECT_EQ(shell_calls(), std::vector<std::string>{});
    EXPECT_TRUE(fp.desktop.calls().empty());
    EXPECT_TRUE(clock->sleeps.empty());
    EXPECT_FALSE(state().panel_hiding);

    // The page command still tells the (absent) page.
    hide_panel(*app);
    EXPECT_EQ(shell_calls(), (std::vector<std::string>{"emit(panel, panel-hidden, null)"}));
}

TEST_F(PanelTest, ToggleHidesOnlyAVisibleFocusedPanel) {
    fp.desktop.move_cursor({960, 300});
    toggle_panel_window(*app);  // hidden: shown
    EXPECT_TRUE(fp.shell.window("panel")->visible);
    EXPECT_EQ(state().prev_foreground.copy(), kEditor);

    // Visible, but the user clicked another window: shown again at the new
    // cursor, and that window remembered.
    constexpr platform::NativeWindow kBrowser = 777;
    state().live_settings.lock()->general.hide_on_blur = false;  // keep it up
    // With hide_on_blur off, losing the focus leaves the panel visible but unfocused, which is the
    // case this toggle must show rather than hide.
    ASSERT_TRUE(fp.shell.blur_window("panel"));
    fp.desktop.set_foreground(kBrowser);
    fp.desktop.move_cursor({400, 200});
    fp.shell.clear_calls();
    toggle_panel_window(*app);
    EXPECT_EQ(state().prev_foreground.copy(), kBrowser);
    // 400 - 390 = 10, which lies inside the left margin, and 200 + 18 = 218.
    EXPECT_EQ(fp.shell.window("panel")->position, (Point{10, 218}));
    EXPECT_TRUE(fp.shell.window("panel")->focused);

    // Visible and focused: hidden, the focus back to the browser.
    toggle_panel_window(*app);
    EXPECT_FALSE(fp.shell.window("panel")->visible);
    EXPECT_EQ(fp.desktop.foreground(), kBrowser);
}

// ---------------------------------------------------------------- window events

TEST_F(PanelTest, WindowEventRules) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        WindowEventKind kind;
        bool want_visible;
        std::vector<std::string> want_calls;  // shell calls after the event
    };
    // On focus lost, the dialog check comes first, then visibility, then the hide. hide_on_blur
    // off or panel_hiding set stops before any call. An open native or web dialog stops after the
    // dialog check, and a failed visibility query keeps the panel up. Focus gained reasserts
    // always-on-top, and a close request is refused with a hide. No event emits anything or
    // touches the desktop.
    const std::vector<Case> cases = {
        {"focus lost: hidden, nothing sent, no hand-back",
         [] {},
         WindowEventKind::FocusLost,
         false,
         {"has_open_dialog(panel)", "is_visible(panel)", "hide(panel)"}},
        {"focus lost with hideOnBlur off: stays",
         [&] { state().live_settings.lock()->general.hide_on_blur = false; },
         WindowEventKind::FocusLost,
         true,
         {}},
        {"focus lost while being hidden: stays",
         [&] { state().panel_hiding = true; },
         WindowEventKind::FocusLost,
         true,
         {}},
        {"focus lost to the panel's own confirm prompt: stays",
         [&] {
             platform::DialogSpec spec;
             spec.parent_label = "panel";
             fp.shell.show_dialog(spec, [](bool) {});
         },
         WindowEventKind::FocusLost,
         true,
         {"has_open_dialog(panel)"}},
        {"focus lost to the panel's file chooser: stays",
         [&] { fp.shell.set_web_dialog_open("panel", true); },
         WindowEventKind::FocusLost,
         true,
         {"has_open_dialog(panel)"}},
        {"focus lost while the visibility query fails: stays",
         [&] { fp.shell.fail_operation("is_visible", "gone"); },
         WindowEventKind::FocusLost,
         true,
         {"has_open_dialog(panel)", "is_visible(panel)"}},
        {"focus gained: back on top", [] {}, WindowEventKind::FocusGained, true, {"set_always_on_top(panel, true)"}},
        {"close requested: refused and hidden", [] {}, WindowEventKind::CloseRequested, false, {"hide(panel)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show_panel(*app);
        c.arrange();
        fp.shell.clear_calls();
        fp.shell.clear_emitted();
        fp.desktop.clear_calls();
        ASSERT_TRUE(fp.shell.deliver_window_event("panel", c.kind));
        EXPECT_EQ(shell_calls(), c.want_calls);
        // The close request must be refused: the window is hidden, never destroyed.
        ASSERT_TRUE(fp.shell.window("panel").has_value()) << "the panel must live on";
        EXPECT_EQ(fp.shell.window("panel")->visible, c.want_visible);
        EXPECT_TRUE(fp.shell.emitted().empty());
        EXPECT_TRUE(fp.desktop.calls().empty());
        // Undo the arrangement.
        state().live_settings.lock()->general.hide_on_blur = true;
        state().panel_hiding = false;
        fp.shell.fail_operation("is_visible", std::nullopt);
        fp.shell.set_web_dialog_open("panel", false);
        // Answers every dialog left open by the confirm-prompt case, so none carries over into the
        // next row.
        while (fp.shell.answer_oldest_dialog(false)) {
        }
    }
}

// Events of other windows are not handled: the settings window closes normally, and its blur does
// not hide the visible panel.
TEST_F(PanelTest, EventsOfOtherWindowsPassUntouched) {
    platform::WindowSpec other;
    other.label = "settings";
    ASSERT_TRUE(fp.shell.create_window(other).ok());
    show_panel(*app);
    fp.shell.clear_calls();
    EXPECT_TRUE(fp.shell.blur_window("settings"));
    EXPECT_TRUE(fp.shell.request_close("settings"));  // nothing refuses it
    EXPECT_FALSE(fp.shell.window("settings"));
    EXPECT_TRUE(fp.shell.window("panel")->visible);
}

// Unlike the hide with hand-back, the page command makes no desktop calls and no pauses; it only
// hides and emits.
TEST_F(PanelTest, HidePanelCommandSendsTheEventWithoutHandBack) {
    show_panel(*app);
    fp.shell.clear_calls();
    fp.desktop.clear_calls();
    hide_panel(*app);
    EXPECT_EQ(shell_calls(), (std::vector<std::string>{"hide(panel)", "emit(panel, panel-hidden, null)"}));
    EXPECT_TRUE(fp.desktop.calls().empty());
    EXPECT_TRUE(clock->sleeps.empty());
}

}  // namespace
