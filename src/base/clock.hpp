#pragma once
// Every time-out, pause and timestamp of the program goes through a Clock, so
// tests drive time by hand instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quorvel {

class Clock {
public:
    virtual ~Clock() = default;

    // Wall-clock Unix milliseconds. A reading before the epoch counts as 0.
    virtual int64_t now_ms() const = 0;

    // Wall-clock Unix microseconds (log lines). Never negative.
    virtual int64_t now_us() const = 0;

    // Monotonic milliseconds for measuring intervals; unrelated to now_ms().
    virtual int64_t steady_ms() const = 0;

    // Blocks the calling thread for `ms` milliseconds of this clock's time.
    virtual void sleep_ms(int64_t ms) = 0;
};

// The system clock. Thread-safe.
class SystemClock final : public Clock {
public:
    int64_t now_ms() const override;
    int64_t now_us() const override;
    int64_t steady_ms() const override;
    void sleep_ms(int64_t ms) override;
};

// A clock that moves only when a test says so. sleep_ms() blocks until another
// thread advances the clock past the sleeper's deadline; with auto_advance set,
// sleep_ms() instead moves the clock itself and returns at once, which suits
// single-threaded tests of code with pauses. Thread-safe.
class FakeClock final : public Clock {
public:
    explicit FakeClock(int64_t start_ms = 1'700'000'000'000);

    int64_t now_ms() const override;
    int64_t now_us() const override;
    int64_t steady_ms() const override;
    void sleep_ms(int64_t ms) override;

    void set_ms(int64_t ms);
    void advance_ms(int64_t ms);
    void set_auto_advance(bool on);

    // Number of threads currently blocked in sleep_ms(). Lets a test wait
    // until a worker has reached its pause before advancing.
    int sleepers() const;
    // Blocks until at least `n` threads are sleeping (real time, for tests).
    void wait_for_sleepers(int n) const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    int64_t now_us_;
    int64_t steady_base_us_;
    bool auto_advance_ = false;
    int sleepers_ = 0;
};

std::shared_ptr<Clock> system_clock();

}  // namespace quorvel
