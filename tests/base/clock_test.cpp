#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace quorvel {
namespace {

constexpr int64_t kStart = 1'700'000'000'000;

TEST(FakeClock, WallTimeMovesOnlyWhenTold) {
    FakeClock c;
    EXPECT_EQ(c.now_ms(), kStart);
    EXPECT_EQ(c.now_us(), kStart * 1000);
    const int64_t steady0 = c.steady_ms();
    EXPECT_EQ(c.now_ms(), kStart);

    c.advance_ms(1500);
    EXPECT_EQ(c.now_ms(), kStart + 1500);
    EXPECT_EQ(c.steady_ms(), steady0 + 1500);

    // Setting the wall time forward is time passing; setting it back is a
    // correction that a monotonic clock does not see.
    c.set_ms(kStart + 10'000);
    EXPECT_EQ(c.steady_ms(), steady0 + 10'000);
    c.set_ms(kStart);
    EXPECT_EQ(c.now_ms(), kStart);
    EXPECT_EQ(c.steady_ms(), steady0 + 10'000);
    c.advance_ms(-500);
    EXPECT_EQ(c.now_ms(), kStart - 500);
    EXPECT_EQ(c.steady_ms(), steady0 + 10'000);

    // Before the epoch reads as 0.
    c.set_ms(-5);
    EXPECT_EQ(c.now_ms(), 0);
    EXPECT_EQ(c.now_us(), 0);
    EXPECT_EQ(FakeClock(0).now_ms(), 0);

    // Extreme arguments saturate instead of overflowing.
    FakeClock far;
    far.advance_ms(INT64_MAX);
    EXPECT_GT(far.now_ms(), kStart);
    far.set_ms(INT64_MIN);
    EXPECT_EQ(far.now_ms(), 0);
}

TEST(FakeClock, SleeperWakesOnlyWhenTimeReachesItsDeadline) {
    FakeClock c;
    std::atomic<bool> woke{false};
    std::thread t([&] {
        c.sleep_ms(100);
        woke = true;
    });
    c.wait_for_sleepers(1);
    EXPECT_EQ(c.sleepers(), 1);
    c.advance_ms(60);
    c.advance_ms(39);
    EXPECT_FALSE(woke);
    EXPECT_EQ(c.sleepers(), 1);
    c.advance_ms(1);
    t.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(c.sleepers(), 0);
    EXPECT_EQ(c.now_ms(), kStart + 100);
}

TEST(FakeClock, SleepersWithDifferentDeadlines) {
    FakeClock c;
    std::thread short_one([&] { c.sleep_ms(50); });
    std::thread long_one([&] { c.sleep_ms(150); });
    c.wait_for_sleepers(2);
    c.set_ms(kStart + 100);  // forward: wakes the 50 ms sleeper
    short_one.join();
    EXPECT_EQ(c.sleepers(), 1);
    c.set_ms(kStart);  // back: steady time does not move, nobody wakes
    EXPECT_EQ(c.sleepers(), 1);
    c.advance_ms(50);
    long_one.join();
    EXPECT_EQ(c.sleepers(), 0);
}

TEST(FakeClock, AutoAdvanceReturnsAtOnceAndMovesTime) {
    FakeClock c;
    c.set_auto_advance(true);
    const int64_t steady0 = c.steady_ms();
    c.sleep_ms(250);
    c.sleep_ms(0);
    c.sleep_ms(-10);
    EXPECT_EQ(c.now_ms(), kStart + 250);
    EXPECT_EQ(c.steady_ms(), steady0 + 250);
    EXPECT_EQ(c.sleepers(), 0);

    // Without it, a zero or negative pause still returns at once.
    c.set_auto_advance(false);
    c.sleep_ms(0);
    c.sleep_ms(-1);
    EXPECT_EQ(c.now_ms(), kStart + 250);
}

TEST(SystemClock, ReadingsAreConsistent) {
    auto clock = system_clock();
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock.get(), system_clock().get());

    const int64_t ms = clock->now_ms();
    const int64_t us = clock->now_us();
    EXPECT_GT(ms, 1'600'000'000'000);  // after 2020
    EXPECT_GE(us / 1000, ms);

    // sleep_for waits at least as long as asked on the monotonic clock.
    const int64_t s0 = clock->steady_ms();
    clock->sleep_ms(5);
    EXPECT_GE(clock->steady_ms(), s0 + 5);
    clock->sleep_ms(-1);
}

}  // namespace
}  // namespace quorvel
