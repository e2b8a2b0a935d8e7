// Every socket here stays on 127.0.0.1.
#include "platform/posix/network.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvel::platform::posix {
namespace {

using ::testing::HasSubstr;

// Copies a string's characters into a byte vector for the socket calls.
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        Result<std::unique_ptr<Listener>> l = net.listen_tcp(ListenOptions{.ip = "127.0.0.1", .port = 0});
        ASSERT_TRUE(l.ok()) << l.error();
        listener = std::move(*l);
        Result<SocketAddress> a = listener->local_address();
        ASSERT_TRUE(a.ok()) << a.error();
        addr = *a;
    }

    // A connected pair: the client's end and the server's accepted end.
    void connect_pair() {
        // connect_tcp and accept each get 2000 ms; accept can return a null socket when nothing is
        // waiting, which counts as a failure here.
        Result<std::unique_ptr<StreamSocket>> c = net.connect_tcp(addr, 2000);
        ASSERT_TRUE(c.ok()) << c.error();
        client = std::move(*c);
        Result<std::unique_ptr<StreamSocket>> s = listener->accept(2000);
        ASSERT_TRUE(s.ok()) << s.error();
        ASSERT_NE(*s, nullptr);
        server = std::move(*s);
    }

    PosixNetwork net;
    std::unique_ptr<Listener> listener;
    SocketAddress addr;
    std::unique_ptr<StreamSocket> client;
    std::unique_ptr<StreamSocket> server;
};

TEST_F(LoopbackTest, ListensOnARealPortAndExchangesBytesBothWays) {
    EXPECT_EQ(addr.ip, "127.0.0.1");
    EXPECT_NE(addr.port, 0);
    connect_pair();

    Result<SocketAddress> peer = server->peer_address();
    ASSERT_TRUE(peer.ok());
    // The server's view of its peer equals the client's own local address, port included.
    EXPECT_EQ(*peer, *client->local_address());

    // Larger than the socket buffers, so the sender must wait for the reader:
    // send on a thread of its own while this one reads.
    std::vector<uint8_t> big(4 << 20);
    // The i*7 pattern, cut to a byte, makes reordered or dropped chunks show up in the final
    // comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    Status sent;
    std::thread writer([&] { sent = client->send_all(big, 5000); });
    std::vector<uint8_t> got(big.size());
    Status read = server->recv_exact(got, 5000);
    writer.join();
    ASSERT_TRUE(sent.ok()) << sent.error();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_TRUE(got == big);

    ASSERT_TRUE(server->send_all(bytes("ack"), 1000).ok());
    std::vector<uint8_t> reply(3);
    ASSERT_TRUE(client->recv_exact(reply, 1000).ok());
    EXPECT_EQ(reply, bytes("ack"));
}

TEST_F(LoopbackTest, AcceptWithNothingWaitingIsNoError) {
    // With no connection queued, accept returns ok with a null socket, both for an immediate poll
    // and for a 30 ms wait.
    Result<std::unique_ptr<StreamSocket>> none = listener->accept(0);
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_EQ(*none, nullptr);
    none = listener->accept(30);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, nullptr);
}

TEST_F(LoopbackTest, ReceiveTimesOutWhenNothingArrives) {
    connect_pair();
    std::vector<uint8_t> buf(4);
    // recv_some with nothing to read fails after 30 ms with an error mentioning timed out.
    Result<size_t> r = server->recv_some(buf, 30);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), HasSubstr("timed out"));
    // A half-received frame times out the same way.
    ASSERT_TRUE(client->send_all(bytes("ab"), 1000).ok());
    Status s = server->recv_exact(buf, 30);
    ASSERT_FALSE(s.ok());
    EXPECT_THAT(s.error(), HasSubstr("timed out"));
}

TEST_F(LoopbackTest, EndOfStreamAndWritesToAClosedPeer) {
    connect_pair();
    ASSERT_TRUE(client->send_all(bytes("xy"), 1000).ok());
    client->close();

    std::vector<uint8_t> buf(4);
    Status s = server->recv_exact(buf, 1000);  // two bytes, then the end
    ASSERT_FALSE(s.ok());
    // recv_exact that hits the end early reports kConnectionClosedError; recv_some at the end of
    // the stream instead succeeds with 0 bytes.
    EXPECT_EQ(s.error(), kConnectionClosedError);
    Result<size_t> n = server->recv_some(buf, 1000);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 0u);

    // The peer is gone: sends fail as values. Without MSG_NOSIGNAL the
    // process would die of SIGPIPE here.
    std::vector<uint8_t> chunk(64 << 10, 1);
    Status last;
    // Early sends may still land in socket buffers before the peer's reset shows, so 64 KiB sends
    // repeat up to 64 times until one fails.
    for (int i = 0; i < 64 && last.ok(); ++i) last = server->send_all(chunk, 1000);
    EXPECT_FALSE(last.ok());

    EXPECT_FALSE(client->send_all(chunk, 1000).ok());  // our own closed socket
    // A closed socket has no local address either.
    EXPECT_FALSE(client->local_address().ok());
}

TEST_F(LoopbackTest, ConnectToAClosedPortIsRefused) {
    const SocketAddress closed = addr;
    // With nothing listening on the port any more, connecting is refused at once rather than
    // timing out.
    listener->close();
    Result<std::unique_ptr<StreamSocket>> c = net.connect_tcp(closed, 2000);
    ASSERT_FALSE(c.ok());
    EXPECT_THAT(c.error(), HasSubstr("refused"));
}

TEST_F(LoopbackTest, ConnectTimesOutWhenTheBacklogIsFull) {
    // A listener that never accepts: once its queue is full the system drops
    // further handshakes, and connecting waits until the time-out.
    Result<std::unique_ptr<Listener>> full = net.listen_tcp(ListenOptions{.ip = "127.0.0.1", .port = 0, .backlog = 0});
    ASSERT_TRUE(full.ok());
    const SocketAddress to = *(*full)->local_address();
    std::vector<std::unique_ptr<StreamSocket>> queued;
    std::string failure;
    // Up to 16 connects of 100 ms each; those that succeed are kept open in queued, so they keep
    // filling the listener's queue.
    for (int i = 0; i < 16 && failure.empty(); ++i) {
        Result<std::unique_ptr<StreamSocket>> c = net.connect_tcp(to, 100);
        if (c.ok()) {
            queued.push_back(std::move(*c));
        } else {
            failure = c.error();
        }
    }
    EXPECT_THAT(failure, HasSubstr("timed out"));
}

TEST_F(LoopbackTest, TwoLiveListenersNeverShareAPort) {
    // Binding the port the fixture's listener already holds fails with an in-use error.
    Result<std::unique_ptr<Listener>> second = net.listen_tcp(ListenOptions{.ip = "127.0.0.1", .port = addr.port});
    ASSERT_FALSE(second.ok());
    EXPECT_THAT(second.error(), HasSubstr("in use"));
}

TEST(PosixNetwork, AddressesMustBeNumeric) {
    PosixNetwork net;
    // Each of these is rejected: a host name, an empty string, an address with a port, a bracketed
    // IPv6 literal and an address with five parts.
    for (const char* bad : {"localhost", "", "127.0.0.1:80", "[::1]", "1.2.3.4.5"}) {
        Result<std::unique_ptr<StreamSocket>> c = net.connect_tcp(SocketAddress{bad, 80}, 100);
        EXPECT_FALSE(c.ok()) << bad;
    }
    EXPECT_FALSE(net.listen_tcp(ListenOptions{.ip = "::1", .port = 0}).ok());  // listeners are IPv4
    EXPECT_FALSE(net.listen_tcp(ListenOptions{.ip = "nowhere", .port = 0}).ok());
}

TEST(PosixNetwork, RouteToLoopbackLeavesFromLoopback) {
    PosixNetwork net;
    // Port 9 only serves as the destination for the route lookup; the result is the local address
    // the system would send from.
    Result<std::string> local = net.route_local_address(SocketAddress{"127.0.0.1", 9});
    ASSERT_TRUE(local.ok()) << local.error();
    EXPECT_EQ(*local, "127.0.0.1");
}

TEST(PosixNetwork, LocalAddressesIncludeFlaggedLoopback) {
    PosixNetwork net;
    Result<std::vector<LocalAddress>> list = net.local_ipv4_addresses();
    ASSERT_TRUE(list.ok()) << list.error();
    auto lo = std::find_if(list->begin(), list->end(), [](const LocalAddress& a) { return a.ip == "127.0.0.1"; });
    ASSERT_NE(lo, list->end());
    EXPECT_TRUE(lo->loopback);
    EXPECT_TRUE(lo->up);
    EXPECT_TRUE(lo->running);
    EXPECT_FALSE(lo->point_to_point);
    EXPECT_FALSE(lo->interface_name.empty());
    // Every reported address is dotted IPv4, with exactly three dots.
    for (const LocalAddress& a : *list) {
        EXPECT_EQ(std::count(a.ip.begin(), a.ip.end(), '.'), 3) << a.ip;
    }
}

}  // namespace
}  // namespace quorvel::platform::posix
