// Starting, stopping and restarting the receiver.

#include <gtest/gtest.h>

#include "sync/receiver.hpp"
#include "sync/sync_fixture.hpp"

namespace quorvel::sync {
namespace {

using namespace testing;

// A poll this long would make any test that waits for it time out: restarts
// must wake the receiver instead.
SyncTimings long_poll() {
    SyncTimings t = short_timings();
    t.accept_poll_ms = 600'000;
    return t;
}

TEST(ListenerTest, NotStartedWhenSyncIsOffOrTheTokenBlank) {
    struct Case {
        bool enabled;
        std::string token;
        const char* line;
    };
    for (const Case& c : {Case{false, kToken, "同步接收端未启动（enabled=false）"},
                          Case{true, " \t\u3000", "同步接收端未启动（enabled=true）"},
                          Case{true, "", "同步接收端未启动（enabled=true）"}}) {
        FakeHost host;
        host.configure([&](SyncConfig& s) {
            s.enabled = c.enabled;
            s.token = c.token;
        });
        SyncRuntime rt(host, RuntimeOptions{short_timings()});
        start_sync_listener(rt);
        EXPECT_EQ(rt.running_threads(), 0);
        EXPECT_FALSE(host.listening().load());
        EXPECT_EQ(host.count_logs(c.line), 1) << c.line;
        EXPECT_EQ(host.listener_epoch().load(), 1u);
    }
}

TEST(ListenerTest, RestartOnANewPortMovesTheReceiverAtOnce) {
    FakeHost host;
    SyncRuntime rt(host, RuntimeOptions{long_poll()});
    start_sync_listener(rt);
    const uint16_t first = wait_listening_port(rt);
    EXPECT_TRUE(host.listening().load());
    // The receiver logs just after it publishes its address.
    EXPECT_TRUE(eventually([&] { return host.count_logs("同步接收端已监听 0.0.0.0:") == 1; }));

    start_sync_listener(rt);  // still port 0 in the settings: a new port
    const uint16_t second = wait_listening_port(rt);
    EXPECT_NE(first, second);
    // The old receiver was woken rather than left to its ten-minute poll.
    ASSERT_TRUE(eventually([&] { return port_free(first); }));
    ASSERT_TRUE(eventually([&] { return rt.running_threads() == 1; }));
    EXPECT_TRUE(host.listening().load());
    EXPECT_TRUE(eventually([&] { return host.count_logs("同步接收端已停止") == 1; }));
}

TEST(ListenerTest, RestartOnTheSamePortEndsWithExactlyOneReceiver) {
    FakeHost host;
    SyncRuntime rt(host, RuntimeOptions{long_poll()});
    start_sync_listener(rt);
    const uint16_t port = wait_listening_port(rt);
    host.configure([&](SyncConfig& s) { s.port = port; });

    for (int i = 0; i < 5; ++i) start_sync_listener(rt);
    ASSERT_EQ(wait_listening_port(rt), port);
    ASSERT_TRUE(eventually([&] { return rt.running_threads() == 1; }));
    EXPECT_TRUE(host.listening().load());
    EXPECT_EQ(host.count_logs("同步端口"), 0) << "no bind failure while our own receiver let go";

    RawClient c(port);
    ASSERT_TRUE(c.send_frame(sealed(kToken, Envelope{"hello", kPeerId, "p", "1.0.14", std::nullopt})).ok());
    EXPECT_TRUE(c.read_reply().ok());
}

TEST(ListenerTest, SwitchingOffStopsTheReceiver) {
    FakeHost host;
    SyncRuntime rt(host, RuntimeOptions{long_poll()});
    start_sync_listener(rt);
    const uint16_t port = wait_listening_port(rt);
    host.configure([](SyncConfig& s) { s.enabled = false; });
    start_sync_listener(rt);
    EXPECT_FALSE(host.listening().load());
    ASSERT_TRUE(eventually([&] { return rt.running_threads() == 0; }));
    EXPECT_TRUE(port_free(port));
    EXPECT_FALSE(host.listening().load()) << "the stopping receiver must not touch the flag";
}

TEST(ListenerTest, PortHeldByAnotherProgramLogsOnceAndStaysDown) {
    platform::posix::PosixNetwork net;
    auto other = net.listen_tcp({"0.0.0.0", 0, 1, true});
    ASSERT_TRUE(other.ok());
    const uint16_t port = (*other)->local_address()->port;

    FakeHost host;
    host.configure([&](SyncConfig& s) { s.port = port; });
    SyncRuntime rt(host, RuntimeOptions{short_timings()});
    start_sync_listener(rt);
    ASSERT_TRUE(eventually([&] { return rt.running_threads() == 0; }));
    EXPECT_EQ(host.count_logs("同步端口 " + std::to_string(port) + " 绑定失败: "), 1);
    EXPECT_FALSE(host.listening().load());
}

// The hand-over rules: a restart that keeps the port leaves the flag and the
// socket where they are; any other restart clears the flag and leaves the
// old socket to close at its receiver's next check; a receiver that a newer
// restart overtook binds nothing.
TEST(ListenerTest, ARestartKeepingThePortHandsTheSocketOn) {
    FakeHost host;
    SyncRuntime rt(host);
    const auto g1 = rt.begin_restart(0).generation;
    auto first = rt.bind(0, g1);
    ASSERT_TRUE(first.listener) << first.error;
    EXPECT_TRUE(host.listening().load());
    const uint16_t port = rt.listening_address()->port;

    const auto kept = rt.begin_restart(port);
    EXPECT_TRUE(kept.carried_over);
    EXPECT_TRUE(host.listening().load());
    EXPECT_TRUE(kept.to_wake.empty());
    EXPECT_TRUE(rt.keep_listening(*first.listener));
    EXPECT_EQ(rt.listening_address()->port, port);

    auto late = rt.bind(0, g1);
    EXPECT_FALSE(late.listener) << "an overtaken receiver binds nothing";
    EXPECT_EQ(late.error, "");
    EXPECT_TRUE(host.listening().load());

    const auto moved = rt.begin_restart(0);  // port 0 asks for a socket of its own every time
    EXPECT_FALSE(moved.carried_over);
    EXPECT_FALSE(host.listening().load());
    ASSERT_EQ(moved.to_wake.size(), 1u);
    EXPECT_EQ(moved.to_wake[0].port, port);
    EXPECT_FALSE(rt.listening_address().has_value());

    // Back on the first port before its receiver noticed: it carries on.
    EXPECT_TRUE(rt.begin_restart(port).carried_over);
    EXPECT_TRUE(host.listening().load());
    EXPECT_TRUE(rt.keep_listening(*first.listener));

    const auto off = rt.begin_restart(std::nullopt);
    EXPECT_FALSE(off.carried_over);
    EXPECT_FALSE(host.listening().load());
    EXPECT_FALSE(rt.keep_listening(*first.listener));
    EXPECT_TRUE(port_free(port)) << "closed by the check itself";

    platform::posix::PosixNetwork net;
    auto other = net.listen_tcp({"0.0.0.0", 0, 1, true});
    ASSERT_TRUE(other.ok());
    const uint16_t held = (*other)->local_address()->port;
    const auto taken = rt.begin_restart(held);
    EXPECT_FALSE(taken.carried_over) << "another program's socket is not ours";
    auto foreign = rt.bind(held, taken.generation);
    EXPECT_FALSE(foreign.listener);
    EXPECT_EQ(foreign.error, "Address already in use");
    EXPECT_FALSE(host.listening().load());
}

}  // namespace
}  // namespace quorvel::sync
