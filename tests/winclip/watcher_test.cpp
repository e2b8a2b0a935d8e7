#include "winclip/watcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "base/clock.hpp"
#include "platform/fake/clipboard.hpp"
#include "winclip/print.hpp"

namespace quorvel::winclip {
namespace {

using platform::fake::FakeClipboard;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Forwards to a FakeClock and records every pause, so a test knows which
// pause the watcher is in before it moves time.
class PauseLog final : public Clock {
public:
    explicit PauseLog(FakeClock& fake) : fake_(fake) {}

    int64_t now_ms() const override { return fake_.now_ms(); }
    int64_t now_us() const override { return fake_.now_us(); }
    int64_t steady_ms() const override { return fake_.steady_ms(); }
    void sleep_ms(int64_t ms) override {
        {
            std::lock_guard lock(mu_);
            pauses_.push_back(ms);
        }
        cv_.notify_all();
        fake_.sleep_ms(ms);
    }

    // Blocks until the worker is inside its n-th pause (1-based); returns the
    // pause's length.
    int64_t wait_in_pause(size_t n) {
        int64_t ms = 0;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return pauses_.size() >= n; });
            ms = pauses_[n - 1];
        }
        // Earlier pauses have ended, so the one sleeper is in pause n.
        fake_.wait_for_sleepers(1);
        return ms;
    }

private:
    FakeClock& fake_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<int64_t> pauses_;
};

CapturedClip text_item(std::string text) {
    CapturedClip c;
    c.kind = "text";
    c.text = std::move(text);
    return c;
}

class WatchClipboard : public ::testing::Test {
protected:
    void TearDown() override {
        if (!worker_.joinable()) return;
        stop_ = true;
        fake_.set_auto_advance(true);
        fake_.advance_ms(1'000'000);
        worker_.join();
        EXPECT_FALSE(clipboard_.is_open());
        EXPECT_THAT(clipboard_.violations(), IsEmpty());
    }

    void start() {
        WatcherContext ctx{
            .clipboard = clipboard_,
            .clock = clock_,
            .ignore_until_ms = ignore_until_,
            .replace_last_hash =
                [this](const std::string& h) { return replace_hash_if_new(hash_mu_, last_hash_, h); },
            .add_clip =
                [this](CapturedClip c) {
                    std::lock_guard lock(added_mu_);
                    if (fail_next_add_) {
                        fail_next_add_ = false;
                        throw std::runtime_error("storing failed");
                    }
                    added_.push_back(std::move(c));
                },
            .stop = &stop_,
        };
        worker_ = std::thread([ctx]() mutable { watch_clipboard(ctx); });
        pause_ = 1;
        clock_.wait_in_pause(pause_);
    }

    // Ends the pause the watcher is in and waits until it has reached its
    // next one; returns the length of the pause that ended.
    int64_t step() {
        const int64_t ms = clock_.wait_in_pause(pause_);
        fake_.advance_ms(ms);
        clock_.wait_in_pause(++pause_);
        return ms;
    }

    // A poll turn that notices a change, then the settle pause; afterwards the
    // watcher has handled the change and sits in its next pause.
    void take_change() {
        EXPECT_EQ(step(), 100);
        EXPECT_EQ(step(), 90);
    }

    std::vector<CapturedClip> added() {
        std::lock_guard lock(added_mu_);
        return added_;
    }

    FakeClock fake_;
    PauseLog clock_{fake_};
    FakeClipboard clipboard_;
    std::atomic<int64_t> ignore_until_{0};
    std::mutex hash_mu_;
    std::string last_hash_;
    std::mutex added_mu_;
    std::vector<CapturedClip> added_;
    bool fail_next_add_ = false;
    std::atomic<bool> stop_{false};
    std::thread worker_;
    size_t pause_ = 0;
};

TEST_F(WatchClipboard, ContentPresentAtStartIsNotRecorded) {
    clipboard_.set_text("before");
    start();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(step(), 100);
    EXPECT_THAT(added(), IsEmpty());
    EXPECT_EQ(clipboard_.successful_opens(), 0);

    clipboard_.set_text("after");
    take_change();
    EXPECT_THAT(added(), ElementsAre(text_item("after")));
}

TEST_F(WatchClipboard, ImmediateRepeatIsHandedOverOnce) {
    start();
    clipboard_.set_text("A");
    take_change();
    clipboard_.set_text("A");
    take_change();
    EXPECT_THAT(added(), ElementsAre(text_item("A")));
    EXPECT_EQ(clipboard_.successful_opens(), 2);  // the repeat was read, then dropped
    EXPECT_EQ(last_hash_, clip_content_hash(text_item("A")));
}

TEST_F(WatchClipboard, ReturningContentIsHandedOverAgain) {
    start();
    for (const char* t : {"A", "B", "A"}) {
        clipboard_.set_text(t);
        take_change();
    }
    EXPECT_THAT(added(), ElementsAre(text_item("A"), text_item("B"), text_item("A")));
}

TEST_F(WatchClipboard, ChangesDuringTheSettlePauseAreReadTogether) {
    start();
    clipboard_.set_text("first");
    EXPECT_EQ(step(), 100);  // now in the settle pause
    clipboard_.set_text("second");
    EXPECT_EQ(step(), 90);
    EXPECT_EQ(step(), 100);  // the second change was consumed with the first
    EXPECT_EQ(step(), 100);
    EXPECT_THAT(added(), ElementsAre(text_item("second")));
    EXPECT_EQ(clipboard_.successful_opens(), 1);
}

TEST_F(WatchClipboard, ChangeInsideIgnoreWindowIsConsumedForGood) {
    start();
    ignore_until_ = fake_.now_ms() + 1600;
    clipboard_.set_text("own write");
    take_change();
    while (fake_.now_ms() < ignore_until_ + 500) EXPECT_EQ(step(), 100);
    EXPECT_THAT(added(), IsEmpty());
    EXPECT_EQ(clipboard_.successful_opens(), 0);

    clipboard_.set_text("user copy");
    take_change();
    EXPECT_THAT(added(), ElementsAre(text_item("user copy")));
}

TEST_F(WatchClipboard, IgnoreWindowIsCheckedAfterTheSettlePause) {
    start();
    // The window ends after the change is noticed but before the settle ends.
    ignore_until_ = fake_.now_ms() + 150;
    clipboard_.set_text("late");
    take_change();
    EXPECT_THAT(added(), ElementsAre(text_item("late")));
}

TEST_F(WatchClipboard, ClipboardBusyForTwelveAttemptsDropsTheChange) {
    start();
    clipboard_.fail_next_opens(12);
    clipboard_.set_text("busy");
    take_change();
    for (int i = 0; i < 12; ++i) EXPECT_EQ(step(), 10) << i;
    EXPECT_EQ(step(), 100);
    EXPECT_EQ(step(), 100);  // not looked at again
    EXPECT_THAT(added(), IsEmpty());
    EXPECT_EQ(clipboard_.successful_opens(), 0);

    clipboard_.fail_next_opens(11);
    clipboard_.set_text("free");
    take_change();
    for (int i = 0; i < 11; ++i) EXPECT_EQ(step(), 10) << i;
    EXPECT_EQ(step(), 100);
    EXPECT_THAT(added(), ElementsAre(text_item("free")));
}

TEST_F(WatchClipboard, SequenceNumberZeroIsNoChange) {
    start();
    clipboard_.set_unreachable(true);
    clipboard_.set_text("hidden");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(step(), 100);
    EXPECT_EQ(clipboard_.successful_opens(), 0);

    clipboard_.set_unreachable(false);
    take_change();
    EXPECT_THAT(added(), ElementsAre(text_item("hidden")));
}

TEST_F(WatchClipboard, FailedStoringIsNotRetriedAndTheWatcherGoesOn) {
    start();
    fail_next_add_ = true;
    clipboard_.set_text("A");
    take_change();
    clipboard_.set_text("A");  // the same content again: still a repeat
    take_change();
    clipboard_.set_text("B");
    take_change();
    EXPECT_THAT(added(), ElementsAre(text_item("B")));
}

TEST_F(WatchClipboard, MarkedContentIsNeverHandedOver) {
    start();
    const uint32_t marker = clipboard_.register_format("Clipboard Viewer Ignore");
    clipboard_.set_contents({{platform::kCfUnicodeText, platform::fake::unicode_text_block("pw")},
                             {marker, {}}});
    take_change();
    EXPECT_THAT(added(), IsEmpty());
    EXPECT_EQ(last_hash_, "");
}

// The number of threads of this process (Linux: the entries of /proc/self/task).
size_t thread_count() {
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++n;
    }
    return n;
}

TEST(StartWatcherThread, RunsTheLoopOnANamedThread) {
    // The thread is detached and may still be winding down when the test
    // returns, so what it uses is never freed (and stays reachable).
    struct Shared {
        FakeClock clock;
        FakeClipboard clipboard;
        std::atomic<int64_t> ignore_until{0};
        std::atomic<bool> stop{false};
        std::promise<std::pair<std::string, CapturedClip>> handed;
        std::atomic<bool> first{true};
    };
    static auto* kept = new std::vector<Shared*>;
    Shared* s = kept->emplace_back(new Shared);
    const size_t threads_before = thread_count();

    Status started = start_watcher_thread(WatcherContext{
        .clipboard = s->clipboard,
        .clock = s->clock,
        .ignore_until_ms = s->ignore_until,
        .replace_last_hash = [](const std::string&) { return true; },
        .add_clip =
            [s](CapturedClip c) {
                char name[16] = {};
#if defined(__linux__)
                pthread_getname_np(pthread_self(), name, sizeof name);
#endif
                if (s->first.exchange(false)) s->handed.set_value({name, std::move(c)});
            },
        .stop = &s->stop,
    });
    ASSERT_TRUE(started.ok()) << started.error();

    // Once the watcher pauses it has taken the starting sequence number; from
    // then on it may run freely.
    s->clock.wait_for_sleepers(1);
    s->clipboard.set_text("from thread");
    s->clock.set_auto_advance(true);
    s->clock.advance_ms(100);

    std::future<std::pair<std::string, CapturedClip>> got = s->handed.get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto [name, clip] = got.get();
#if defined(__linux__)
    EXPECT_EQ(name, "quorvel-watcher");
#endif
    EXPECT_EQ(clip, text_item("from thread"));
    s->stop = true;

    // Wait for the detached thread to end: OpenSSL keeps per-thread state that
    // is released only at thread exit, and a process ending under a live
    // thread shows it to the leak checker as lost.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (thread_count() > threads_before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(thread_count(), threads_before);
}

}  // namespace
}  // namespace quorvel::winclip
