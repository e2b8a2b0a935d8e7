/*
 * Tests push_clip_to_peers and start_push against scripted peers and a real sync listener. Each
 * test builds a PushJob with the helpers below and pushes it. It then checks what each peer
 * received, the host's log lines, and which hosts peer_last_seen records. The cases are an
 * unreachable peer among others, one receiver reached through two addresses, host strings that are
 * no numeric literal, host trimming, what reply counts as an answer, and the detached start_push
 * path whose thread the runtime counts.
 */
#include "sync/push.hpp"

#include <gtest/gtest.h>

#include "sync/receiver.hpp"
#include "sync/replay_cache.hpp"
#include "sync/sync_fixture.hpp"

namespace quorvel::sync {
namespace {

using namespace testing;

service::PeerTarget target(const std::string& host, uint16_t port, const std::string& name = "对端") {
    return service::PeerTarget{host + ":" + std::to_string(port), name, host, port, true};
}

// Every job carries the shared token kToken, a fixed sender name and one text item. The peers are
// moved in, and their order is the order in which they are pushed.
PushJob job(std::vector<service::PeerTarget> peers) {
    return PushJob{kToken, "推送端", text_clip("推送的内容"), std::move(peers)};
}

// A port with nothing listening on it.
uint16_t closed_port() {
    platform::posix::PosixNetwork net;
    // Port 0 lets the system choose a free port. The listener is released when l goes out of scope
    // on return, so nothing listens there afterwards. If listening fails, port 1 is used instead.
    auto l = net.listen_tcp({"127.0.0.1", 0, 1, true});
    return l.ok() ? (*l)->local_address()->port : 1;
}

class PushTest : public ::testing::Test {
protected:
    FakeHost host_;
    // Declared after host_ so that host_ is built first. short_timings keeps connection deadlines
    // brief.
    SyncRuntime rt_{host_, RuntimeOptions{short_timings()}};
};

TEST_F(PushTest, AnUnreachablePeerDoesNotStopTheOthersAndEachGetsTheItem) {
    ScriptedPeer second, third;
    // The dead target comes first, so its refused connection must not end the loop before the
    // others.
    const uint16_t dead = closed_port();
    push_clip_to_peers(rt_, job({target("127.0.0.1", dead), target("127.0.0.1", second.port()),
                                 target("127.0.0.1", third.port())}));

    ASSERT_EQ(second.received().size(), 1u);
    ASSERT_EQ(third.received().size(), 1u);
    // order() shows that peers are contacted in job order.
    EXPECT_LT(second.order(), third.order());
    // Sealed for each peer with a nonce of its own, the same message inside.
    const Bytes a = second.received()[0];
    const Bytes b = third.received()[0];
    EXPECT_EQ(a.size(), b.size());
    EXPECT_NE(frame_nonce(a), frame_nonce(b));
    for (const Bytes& body : {a, b}) {
        auto env = opened(kToken, body);
        ASSERT_TRUE(env.ok()) << env.error();
        EXPECT_EQ(env->t, "clip");
        EXPECT_EQ(env->id, kOwnId);
        EXPECT_EQ(env->name, "推送端");
        EXPECT_EQ(env->v, "1.0.14");
        EXPECT_EQ(env->clip->text, "推送的内容");
    }

    const auto logs = host_.logs();
    // Only the failing target logs; successful pushes log nothing.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].level, LogLevel::Warn);
    EXPECT_EQ(logs[0].text,
              "同步到 127.0.0.1:" + std::to_string(dead) + " 失败: 连接失败: Connection refused");
    // All three targets share this host, so it is recorded as seen even though one of its targets
    // failed.
    EXPECT_EQ(host_.peer_last_seen().count("127.0.0.1"), 1u);
}

// One computer reached through two peer entries (its pairing texts offer one
// per local address): its receiver refuses a repeated nonce as a replay, so
// only frames of their own get both through.
TEST_F(PushTest, AComputerReachedThroughTwoEntriesTakesBoth) {
    FakeHost other;
    other.set_device_id(kPeerId);
    SyncRuntime receiver{other, RuntimeOptions{short_timings()}};
    start_sync_listener(receiver);
    const uint16_t port = wait_listening_port(receiver);
    ASSERT_NE(port, 0);

    // Both loopback addresses reach the same listener on the same port.
    push_clip_to_peers(rt_, job({target("127.0.0.1", port), target("127.0.0.2", port)}));
    // Any log line means one of the two pushes failed.
    for (const auto& line : host_.logs()) ADD_FAILURE() << line.text;
    EXPECT_EQ(host_.peer_last_seen().size(), 2u) << "each entry answered";
    // The item is stored once, since both frames carry the same item, yet both are accepted
    // because their nonces differ.
    EXPECT_EQ(other.scalar("SELECT COUNT(*) FROM clips WHERE text = '推送的内容'"), 1);
    EXPECT_EQ(receiver.replay_cache().size(), 2u);
    stop_sync_listener(receiver);
}

TEST_F(PushTest, AddressesThatAreNoLiteralFailWithoutTraffic) {
    // A host name, an IPv6 literal, a dotted quad with leading zeros and one with trailing text
    // are each refused before connecting, giving one log line apiece in job order.
    push_clip_to_peers(rt_, job({target("localhost", 47421), target("fe80::1", 47421),
                                 target("192.168.001.5", 47421), target("127.0.0.1 x", 47421)}));
    const auto logs = host_.logs();
    ASSERT_EQ(logs.size(), 4u);
    EXPECT_EQ(logs[0].text, "同步到 localhost:47421 失败: 地址无效: localhost:47421");
    EXPECT_EQ(logs[1].text, "同步到 fe80::1:47421 失败: 地址无效: fe80::1:47421");
    EXPECT_EQ(logs[2].text, "同步到 192.168.001.5:47421 失败: 地址无效: 192.168.001.5:47421");
    EXPECT_EQ(logs[3].text, "同步到 127.0.0.1 x:47421 失败: 地址无效: 127.0.0.1 x:47421");
}

TEST_F(PushTest, HostIsTrimmedToConnectButKeptAsStoredForLiveness) {
    ScriptedPeer peer;
    // The host has a leading ASCII space and a trailing ideographic space (U+3000).
    const std::string spaced = " 127.0.0.1\u3000";
    host_.configure([&](SyncConfig& c) {
        c.peers = {PeerEntry{"p", "", spaced, peer.port(), true, 0}};
    });
    push_clip_to_peers(rt_, job({target(spaced, peer.port(), "本地名")}));
    ASSERT_EQ(peer.received().size(), 1u);
    // Liveness is recorded under the untrimmed string, which matches the stored peer entry.
    EXPECT_EQ(host_.peer_last_seen().count(spaced), 1u);
    EXPECT_EQ(host_.sync_settings().peers[0].name, "本地名") << "the peer's own configured name";

    const uint16_t dead = closed_port();
    push_clip_to_peers(rt_, job({target(spaced, dead)}));
    ASSERT_EQ(host_.logs().size(), 1u);
    // The failure log also quotes the host as given, spaces included.
    EXPECT_TRUE(host_.logs()[0].text.starts_with("同步到 " + spaced + ":" + std::to_string(dead) + " 失败: "));
}

// Any frame of a valid length is an answer; no frame, or an invalid length,
// is a failure.
TEST_F(PushTest, WhatCountsAsAnAnswer) {
    // Five bytes of 0x01 are no sealed reply, yet any frame of valid length counts as an answer.
    ScriptedPeer garbage(ScriptedPeer::Answer::frame, Bytes(5, 0x01));
    ScriptedPeer zero(ScriptedPeer::Answer::zero_length);
    push_clip_to_peers(rt_, job({target("127.0.0.1", garbage.port())}));
    // The garbage answer counts as seen and logs nothing.
    EXPECT_EQ(host_.peer_last_seen().size(), 1u);
    EXPECT_TRUE(host_.logs().empty());

    push_clip_to_peers(rt_, job({target("127.0.0.1", zero.port())}));
    const auto logs = host_.logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].text, "同步到 127.0.0.1:" + std::to_string(zero.port()) + " 失败: 同步帧长度非法");
}

TEST_F(PushTest, PeerThatClosesWithoutReplyIsLoggedAndNotSeen) {
    ScriptedPeer silent(ScriptedPeer::Answer::close);
    push_clip_to_peers(rt_, job({target("127.0.0.1", silent.port())}));
    ASSERT_EQ(host_.logs().size(), 1u);
    EXPECT_EQ(host_.logs()[0].text,
              "同步到 127.0.0.1:" + std::to_string(silent.port()) + " 失败: Connection closed by peer");
    // A failed exchange never marks the host as seen.
    EXPECT_TRUE(host_.peer_last_seen().empty());
}

TEST_F(PushTest, StartPushRunsDetachedAndTheRuntimeWaitsForIt) {
    ScriptedPeer peer;
    // start_push returns at once. The runtime counts its thread until the push is done.
    start_push(rt_, job({target("127.0.0.1", peer.port())}));
    ASSERT_TRUE(eventually([&] { return rt_.running_threads() == 0; }));
    EXPECT_EQ(peer.received().size(), 1u);
}

}  // namespace
}  // namespace quorvel::sync
