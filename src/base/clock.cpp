#include "base/clock.hpp"

#include <algorithm>
#include <thread>

namespace quorvel {

namespace {

// A fake steady clock starts well above zero, like a machine that has been up
// for a while, so code that uses 0 as "never" is not fooled by the first reading.
constexpr int64_t kFakeSteadyStartUs = 10'000'000'000;  // 10,000 s

// Millisecond arguments are held within about 31,000 years either way, so
// converting them to microseconds or nanoseconds cannot overflow.
constexpr int64_t kMaxMs = 1'000'000'000'000'000;

int64_t clamp_ms(int64_t ms) { return std::clamp(ms, -kMaxMs, kMaxMs); }

template <typename Duration, typename TimePoint>
int64_t since_epoch(TimePoint t) {
    return std::chrono::duration_cast<Duration>(t.time_since_epoch()).count();
}

}  // namespace

// ---- SystemClock ----------------------------------------------------------

int64_t SystemClock::now_ms() const {
    return std::max<int64_t>(0, since_epoch<std::chrono::milliseconds>(std::chrono::system_clock::now()));
}

int64_t SystemClock::now_us() const {
    return std::max<int64_t>(0, since_epoch<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

int64_t SystemClock::steady_ms() const {
    return since_epoch<std::chrono::milliseconds>(std::chrono::steady_clock::now());
}

void SystemClock::sleep_ms(int64_t ms) {
    // In pieces of about 12 days: sleep_for counts in nanoseconds, and a huge
    // pause must not overflow into no pause at all.
    constexpr int64_t kPiece = int64_t{1} << 30;
    while (ms > 0) {
        const int64_t n = std::min(ms, kPiece);
        std::this_thread::sleep_for(std::chrono::milliseconds(n));
        ms -= n;
    }
}

std::shared_ptr<Clock> system_clock() {
    // Never destroyed: threads still running at exit may hold and use it.
    static auto* const clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

// ---- FakeClock ------------------------------------------------------------
//
// Wall time is now_us_. Steady time is now_us_ - steady_base_us_: it moves
// with every step forward of the wall time, and stays put when the wall time
// is set back (as a real monotonic clock does when the system time is
// corrected). Sleepers wait on steady time.

FakeClock::FakeClock(int64_t start_ms)
    : now_us_(clamp_ms(start_ms) * 1000), steady_base_us_(now_us_ - kFakeSteadyStartUs) {}

int64_t FakeClock::now_ms() const {
    std::lock_guard lock(mu_);
    return std::max<int64_t>(0, now_us_ / 1000);
}

int64_t FakeClock::now_us() const {
    std::lock_guard lock(mu_);
    return std::max<int64_t>(0, now_us_);
}

int64_t FakeClock::steady_ms() const {
    std::lock_guard lock(mu_);
    return (now_us_ - steady_base_us_) / 1000;
}

void FakeClock::sleep_ms(int64_t ms) {
    if (ms <= 0) return;
    ms = clamp_ms(ms);
    std::unique_lock lock(mu_);
    if (auto_advance_) {
        now_us_ += ms * 1000;
        cv_.notify_all();  // the step may reach other sleepers' deadlines
        return;
    }
    const int64_t deadline = now_us_ - steady_base_us_ + ms * 1000;
    ++sleepers_;
    cv_.notify_all();  // wait_for_sleepers
    cv_.wait(lock, [&] { return now_us_ - steady_base_us_ >= deadline; });
    --sleepers_;
}

void FakeClock::set_ms(int64_t ms) {
    std::lock_guard lock(mu_);
    const int64_t target = clamp_ms(ms) * 1000;
    if (target < now_us_) steady_base_us_ -= now_us_ - target;  // back: steady time stays
    now_us_ = target;
    cv_.notify_all();
}

void FakeClock::advance_ms(int64_t ms) {
    ms = clamp_ms(ms);
    std::lock_guard lock(mu_);
    if (ms < 0) steady_base_us_ += ms * 1000;  // back: steady time stays
    now_us_ += ms * 1000;
    cv_.notify_all();
}

void FakeClock::set_auto_advance(bool on) {
    std::lock_guard lock(mu_);
    auto_advance_ = on;
}

int FakeClock::sleepers() const {
    std::lock_guard lock(mu_);
    return sleepers_;
}

void FakeClock::wait_for_sleepers(int n) const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return sleepers_ >= n; });
}

}  // namespace quorvel
