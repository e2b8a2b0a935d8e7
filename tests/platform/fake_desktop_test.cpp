/*
 * Tests for the fake desktop: the work area of the monitor nearest a point, the scripted
 * foreground and window rules, and key presses kept as a list of key events. Each test builds its
 * own FakeDesktop and scripts it through setters before checking the results.
 */
#include "platform/fake/desktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvel::platform::fake {
namespace {

using ::testing::ElementsAre;

TEST(FakeDesktop, WorkAreaOfTheNearestMonitor) {
    FakeDesktop d;
    const Monitor left{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}};
    const Monitor right{Rect{1920, 0, 3200, 1024}, Rect{1920, 30, 3200, 1024}};
    d.set_monitors({left, right});

    struct Case {
        Point p;
        Rect want;
    };
    // A monitor's right and bottom edges are exclusive, so x=1919 is on the left monitor and
    // x=1920 on the right. A point outside every monitor, such as (-50,1070) or (2500,1050), gets
    // the work area of the closest one.
    for (const Case& c : {Case{{10, 10}, left.work_area}, Case{{1919, 500}, left.work_area},
                          Case{{1920, 500}, right.work_area}, Case{{5000, 2000}, right.work_area},
                          Case{{-50, 1070}, left.work_area}, Case{{2500, 1050}, right.work_area}}) {
        EXPECT_EQ(d.monitor_work_area(c.p), c.want) << c.p.x << "," << c.p.y;
    }
    d.set_monitor_info_available(false);
    EXPECT_FALSE(d.monitor_work_area({10, 10}));
}

TEST(FakeDesktop, ForegroundFollowsTheSystemRules) {
    FakeDesktop d;
    d.add_window(100);
    d.add_window(200, true, true);
    d.set_foreground(100);

    // Only the next single request is refused, and the foreground stays unchanged; the retry
    // succeeds.
    d.refuse_foreground(1);
    EXPECT_FALSE(d.set_foreground_window(200));
    EXPECT_EQ(d.foreground_window(), 100);
    EXPECT_TRUE(d.set_foreground_window(200));
    EXPECT_EQ(d.foreground_window(), 200);
    EXPECT_FALSE(d.set_foreground_window(300));  // no such window

    EXPECT_TRUE(d.is_minimised(200));
    ASSERT_TRUE(d.restore(200).ok());
    EXPECT_FALSE(d.is_minimised(200));

    d.remove_window(200);
    // Removing the foreground window leaves no foreground, reported as 0.
    EXPECT_EQ(d.foreground(), 0);
    EXPECT_FALSE(d.is_window(200));
    EXPECT_FALSE(d.is_visible(0));
}

TEST(FakeDesktop, KeyInputIsRecordedAsKeyEvents) {
    FakeDesktop d;
    ASSERT_TRUE(d.tap_alt().ok());
    ASSERT_TRUE(d.send_ctrl_v().ok());
    EXPECT_THAT(d.key_events(), ElementsAre(KeyEvent{"Alt", true}, KeyEvent{"Alt", false},
                                            KeyEvent{"Control", true}, KeyEvent{"V", true},
                                            KeyEvent{"V", false}, KeyEvent{"Control", false}));
    d.fail_key_input(true);
    // A failed send adds no key events, so the count stays at six.
    EXPECT_FALSE(d.send_ctrl_v().ok());
    EXPECT_EQ(d.key_events().size(), 6u);

    EXPECT_TRUE(d.wait_for_modifiers_released(500).ok());
    d.hold_modifiers(true);
    EXPECT_FALSE(d.wait_for_modifiers_released(500).ok());
}

}  // namespace
}  // namespace quorvel::platform::fake
