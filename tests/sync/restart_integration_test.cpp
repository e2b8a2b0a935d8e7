// Restarting the receiver while peers talk to it, over real loopback sockets:
// what the commands that restart it leave behind, and what a peer sees.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sync/commands.hpp"
#include "sync/push.hpp"
#include "sync/receiver.hpp"
#include "sync/status.hpp"
#include "sync/sync_fixture.hpp"

namespace quorvel::sync {
namespace {

using namespace testing;

// A port that nothing listens on right now.
uint16_t free_port() {
    platform::posix::PosixNetwork net;
    auto l = net.listen_tcp({"0.0.0.0", 0, 1, true});
    return l.ok() ? (*l)->local_address()->port : 0;
}

// The status as the sync tab reads it.
bool status_says_listening(SyncRuntime& rt) { return build_sync_status(rt)["listening"] == true; }

RuntimeOptions options(SyncTimings timings = short_timings()) {
    RuntimeOptions o{timings};
    o.route_probe = {"127.0.0.1", 9};
    return o;
}

// The receiving computer: sync on, listening on a port of its own choosing.
class Receiving {
public:
    explicit Receiving(SyncTimings timings = short_timings()) : rt(host, options(timings)) {
        host.configure([&](SyncConfig& s) { s.port = port; });
        start_sync_listener(rt);
        EXPECT_EQ(wait_listening_port(rt), port);
    }
    uint16_t port = free_port();
    FakeHost host;
    SyncRuntime rt;
};

// Another computer that pushes one item after another to `port`, as its
// watcher would for items copied there every `every_ms`.
class Pushing {
public:
    Pushing(uint16_t port, int64_t every_ms) {
        sender_.set_device_id(kPeerId);
        thread_ = std::thread([this, port, every_ms] {
            while (!stop_) {
                const int n = pushed_.load();
                push_clip_to_peers(rt_, PushJob{kToken, "发送端", text_clip("第 " + std::to_string(n) + " 条"),
                                                {service::PeerTarget{"p", "对端", "127.0.0.1", port, true}}});
                pushed_ = n + 1;
                sender_.clock().sleep_ms(every_ms);
            }
        });
    }
    ~Pushing() { finish(); }
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int pushed() const { return pushed_; }
    // The sender's WARN lines: a refused connection, a push without an "ack".
    std::vector<LogLine> failures() { return sender_.logs(); }

private:
    FakeHost sender_;
    SyncRuntime rt_{sender_, options()};
    std::atomic<bool> stop_{false};
    std::atomic<int> pushed_{0};
    std::thread thread_;
};

// Saves that keep the port restart the receiver again and again while a peer
// pushes: the port never stops taking connections, every item is answered
// and stored, and the status read right after each command says listening.
TEST(ReceiverRestartTest, RestartsOnTheSamePortUnderPushesLoseNothing) {
    Receiving a;
    Pushing b(a.port, 50);

    const std::vector<std::pair<const char*, std::function<Status()>>> commands = {
        {"settings saved", [&] { start_sync_listener(a.rt); return Status{}; }},
        {"add_peer", [&] { return add_peer(a.rt, "127.0.0.9:47421", std::nullopt); }},
        {"set_sync_enabled", [&] { return set_sync_enabled(a.rt, true); }},
    };
    int wrong_status = 0;
    for (int i = 0; i < 30; ++i) {
        // Each restart follows one more push, however slowly the pushes go,
        // and lands at a phase of its own before the next (pushes come every
        // 50 ms).
        const int before = b.pushed();
        ASSERT_TRUE(eventually([&] { return b.pushed() > before; })) << "the pushes stopped";
        a.host.clock().sleep_ms(7 * (i % 8));
        const auto& [name, command] = commands[static_cast<size_t>(i) % commands.size()];
        ASSERT_TRUE(command().ok()) << name;
        if (!status_says_listening(a.rt)) {
            ++wrong_status;
            ADD_FAILURE() << "not listening right after restart " << i << " (" << name << ")";
        }
    }
    b.finish();
    RecordProperty("pushed", b.pushed());
    RecordProperty("refused", static_cast<int>(b.failures().size()));
    RecordProperty("stored", static_cast<int>(a.host.scalar("SELECT COUNT(*) FROM clips")));
    RecordProperty("not_listening_after_restart", wrong_status);

    EXPECT_EQ(wrong_status, 0);
    for (const LogLine& l : b.failures()) ADD_FAILURE() << "sender: " << l.text;
    EXPECT_EQ(a.host.scalar("SELECT COUNT(*) FROM clips"), b.pushed()) << "every item arrived";
    EXPECT_EQ(a.host.count_logs("同步端口"), 0);
    EXPECT_TRUE(eventually([&] { return a.rt.running_threads() == 1; })) << "exactly one receiver";
}

// A restart on the same port while one connection is being served and
// another waits: the first is finished, the second served after it, and
// nothing was ever closed unserved.
TEST(ReceiverRestartTest, RestartOnTheSamePortServesTheConnectionsItFinds) {
    SyncTimings slow_poll = short_timings();
    slow_poll.accept_poll_ms = 600'000;  // a restart must not wait for a poll to run out
    slow_poll.request = FrameTimeouts{10'000, 10'000, 64 * 1024, 10'000};
    Receiving a(slow_poll);

    const Bytes first = sealed(kToken, clip_envelope(text_clip("重启时正在接收")));
    RawClient serving(a.port);
    ASSERT_TRUE(serving.send(encode_frame_length(static_cast<uint32_t>(first.size()))).ok());
    ASSERT_TRUE(serving.send(std::span<const uint8_t>(first).first(8)).ok());

    for (int i = 0; i < 3; ++i) {
        start_sync_listener(a.rt);
        EXPECT_TRUE(status_says_listening(a.rt)) << "restart " << i;
    }
    RawClient waiting(a.port);
    ASSERT_TRUE(waiting.send_frame(sealed(kToken, clip_envelope(text_clip("重启后排队")))).ok());

    ASSERT_TRUE(serving.send(std::span<const uint8_t>(first).subspan(8)).ok());
    for (RawClient* c : {&serving, &waiting}) {
        auto reply = c->read_reply();
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(opened(kToken, *reply)->t, "ack");
    }
    EXPECT_EQ(a.host.scalar("SELECT COUNT(*) FROM clips"), 2);
    EXPECT_TRUE(eventually([&] { return a.rt.running_threads() == 1; }));
    EXPECT_EQ(a.host.count_logs("同步端口"), 0);
}

// A restart that moves the receiver (another port, or sync switched on)
// answers once the new receiver listens or has failed to bind, so the
// status read right after it is already true.
TEST(ReceiverRestartTest, StatusRightAfterAMoveOrASwitchOnIsTrue) {
    platform::posix::PosixNetwork net;
    auto other = net.listen_tcp({"0.0.0.0", 0, 1, true});
    ASSERT_TRUE(other.ok());
    const uint16_t held = (*other)->local_address()->port;

    enum class How { new_port, held_port, switched_on };
    for (How how : {How::new_port, How::held_port, How::switched_on}) {
        SCOPED_TRACE(static_cast<int>(how));
        Receiving a;
        const uint16_t old_port = a.port;
        uint16_t target = old_port;
        if (how == How::switched_on) {
            ASSERT_TRUE(set_sync_enabled(a.rt, false).ok());
            ASSERT_FALSE(status_says_listening(a.rt));
            ASSERT_TRUE(set_sync_enabled(a.rt, true).ok());
        } else {
            target = how == How::held_port ? held : free_port();
            a.host.configure([&](SyncConfig& s) { s.port = target; });
            start_sync_listener(a.rt);  // what every settings save does
        }

        const std::string bind_failed = "同步端口 " + std::to_string(target) + " 绑定失败: ";
        if (how == How::held_port) {
            EXPECT_FALSE(status_says_listening(a.rt));
            EXPECT_EQ(a.host.count_logs(bind_failed), 1) << "logged before the command answered";
            EXPECT_FALSE(a.rt.listening_address().has_value());
            EXPECT_TRUE(eventually([&] { return port_free(old_port); }));
            EXPECT_TRUE(eventually([&] { return a.rt.running_threads() == 0; }));
            continue;
        }
        EXPECT_TRUE(status_says_listening(a.rt));
        ASSERT_TRUE(a.rt.listening_address().has_value());
        EXPECT_EQ(a.rt.listening_address()->port, target);
        EXPECT_EQ(a.host.count_logs("同步端口"), 0);
        RawClient c(target);
        ASSERT_TRUE(c.send_frame(sealed(kToken, Envelope{"hello", kPeerId, "p", "1.0.14", std::nullopt})).ok());
        EXPECT_TRUE(c.read_reply().ok());
        if (how == How::new_port) {
            EXPECT_TRUE(eventually([&] { return port_free(old_port); }));
        }
        EXPECT_TRUE(eventually([&] { return a.rt.running_threads() == 1; }));
    }
}

}  // namespace
}  // namespace quorvel::sync
