#include "sync/status.hpp"

#include <gtest/gtest.h>

#include "sync/sync_fixture.hpp"

namespace quorvel::sync {
namespace {

using namespace testing;

// Loopback sockets as usual; the interface list and the route are scripted,
// and route look-ups are recorded.
class ScriptedNetwork final : public platform::Network {
public:
    Result<std::unique_ptr<platform::Listener>> listen_tcp(const platform::ListenOptions& o) override {
        return real_.listen_tcp(o);
    }
    Result<std::unique_ptr<platform::StreamSocket>> connect_tcp(const platform::SocketAddress& to,
                                                                int64_t timeout_ms) override {
        return real_.connect_tcp(to, timeout_ms);
    }
    // Every probe is recorded under mu_, even when the scripted route is an error, so
    // route_asked() counts each fallback look-up.
    Result<std::string> route_local_address(const platform::SocketAddress& to) override {
        std::lock_guard<std::mutex> g(mu_);
        route_asked_.push_back(to);
        return route_;
    }
    Result<std::vector<platform::LocalAddress>> local_ipv4_addresses() override {
        std::lock_guard<std::mutex> g(mu_);
        return interfaces_;
    }

    void set_interfaces(Result<std::vector<platform::LocalAddress>> list) {
        std::lock_guard<std::mutex> g(mu_);
        interfaces_ = std::move(list);
    }
    void set_route(Result<std::string> r) {
        std::lock_guard<std::mutex> g(mu_);
        route_ = std::move(r);
    }
    std::vector<platform::SocketAddress> route_asked() {
        std::lock_guard<std::mutex> g(mu_);
        return route_asked_;
    }

private:
    platform::posix::PosixNetwork real_;
    std::mutex mu_;
    // The defaults are no interface addresses and an unreachable route, so a test that scripts
    // nothing gets an empty address list.
    Result<std::vector<platform::LocalAddress>> interfaces_ = std::vector<platform::LocalAddress>{};
    Result<std::string> route_ = err("Network is unreachable");
    std::vector<platform::SocketAddress> route_asked_;
};

std::vector<platform::LocalAddress> interfaces(std::initializer_list<const char*> ips) {
    std::vector<platform::LocalAddress> out;
    // Every address gets the same interface name and flags, the ones not_preferred starts from, so
    // only the IP differs between entries.
    for (const char* ip : ips) out.push_back(platform::LocalAddress{"eth0", ip, true, false, false, true});
    return out;
}

// An address of an up interface that the kernel marks tentative or deprecated.
platform::LocalAddress not_preferred(const char* ip) {
    platform::LocalAddress a{"eth0", ip, true, false, false, true};
    a.preferred = false;
    return a;
}

TEST(LocalAddrsTest, OrderFilterAndFallback) {
    ScriptedNetwork net;
    const platform::SocketAddress probe{"192.0.2.1", 9};
    net.set_interfaces(interfaces({"192.168.1.5", "10.8.0.2", "127.0.0.1", "169.254.3.4", "10.0.0.7"}));
    EXPECT_EQ(local_ipv4_addrs(net, probe), (std::vector<std::string>{"10.8.0.2", "10.0.0.7", "192.168.1.5"}));
    // Route look-ups happen only when the interface list yields nothing usable.
    EXPECT_TRUE(net.route_asked().empty()) << "no fallback while interfaces give addresses";

    net.set_interfaces(interfaces({"192.168.1.5", "192.168.1.5", "10.1.1.1", "192.168.1.5"}));
    EXPECT_EQ(local_ipv4_addrs(net, probe), (std::vector<std::string>{"10.1.1.1", "192.168.1.5"}));
    net.set_interfaces(interfaces({"192.168.1.5", "172.16.0.1", "192.168.1.5"}));
    EXPECT_EQ(local_ipv4_addrs(net, probe),
              (std::vector<std::string>{"192.168.1.5", "172.16.0.1", "192.168.1.5"}));

    // With only loopback and link-local entries, the address the route gives for the probe is the
    // whole answer, and the probe passed to local_ipv4_addrs is the one asked.
    net.set_interfaces(interfaces({"127.0.0.1", "169.254.9.9"}));
    net.set_route(std::string("192.168.7.7"));
    EXPECT_EQ(local_ipv4_addrs(net, probe), (std::vector<std::string>{"192.168.7.7"}));
    ASSERT_EQ(net.route_asked().size(), 1u);
    EXPECT_EQ(net.route_asked()[0], probe);

    // If the route fails too, the list is empty. An interface query that fails outright still
    // falls back to the route.
    net.set_route(err("Network is unreachable"));
    EXPECT_TRUE(local_ipv4_addrs(net, probe).empty());
    net.set_interfaces(err("getifaddrs failed"));
    net.set_route(std::string("10.9.9.9"));
    EXPECT_EQ(local_ipv4_addrs(net, probe), (std::vector<std::string>{"10.9.9.9"}));
}

TEST(LocalAddrsTest, AddressesNotPreferredAreLeftOut) {
    ScriptedNetwork net;
    const platform::SocketAddress probe{"192.0.2.1", 9};
    std::vector<platform::LocalAddress> list = interfaces({"192.168.1.5"});
    // A not-preferred address is dropped wherever it stands, first or last.
    list.insert(list.begin(), not_preferred("10.0.0.7"));
    list.push_back(not_preferred("172.16.0.1"));
    net.set_interfaces(list);
    EXPECT_EQ(local_ipv4_addrs(net, probe), (std::vector<std::string>{"192.168.1.5"}));

    // With only such addresses left, the route's address is the answer.
    net.set_interfaces(std::vector<platform::LocalAddress>{not_preferred("10.0.0.7"), not_preferred("192.168.1.5")});
    net.set_route(std::string("192.168.7.7"));
    EXPECT_EQ(local_ipv4_addrs(net, probe), (std::vector<std::string>{"192.168.7.7"}));
}

class StatusTest : public ::testing::Test {
protected:
    // clock_ and net_ are declared before host_, so both exist when host_ takes their addresses.
    // rt_ comes after host_ for the same reason.
    StatusTest() : host_(&net_, clock_) {}
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(1'700'000'000'000);
    ScriptedNetwork net_;
    FakeHost host_;
    SyncRuntime rt_{host_, RuntimeOptions{short_timings(), 16, {"192.0.2.1", 9}}};
};

TEST_F(StatusTest, KeysInByteOrderAndPairingTexts) {
    net_.set_interfaces(interfaces({"192.168.1.5", "10.0.0.7"}));
    host_.configure([](SyncConfig& c) {
        c.enabled = false;
        c.port = 47421;
        c.token = " tok ";
        c.device_name = "书房";
        c.peers = {PeerEntry{"h:1", "N", "h", 1, false, 5}};
    });
    host_.set_last_in_ms(42);
    const std::string text = json::dump_compact(build_sync_status(rt_));
    EXPECT_EQ(text,
              R"({"deviceName":"书房","enabled":false,"lastInMs":42,"listening":false,)"
              R"("pairing":[{"ip":"10.0.0.7","text":"quorvel://10.0.0.7:47421/ tok "},)"
              R"({"ip":"192.168.1.5","text":"quorvel://192.168.1.5:47421/ tok "}],)"
              R"("peers":[{"enabled":false,"host":"h","id":"h:1","lastOkMs":5,"name":"N","online":false,"port":1}],)"
              R"("port":47421,"tokenSet":true})");

    // An empty token makes tokenSet false and leaves the pairing text ending at the slash.
    host_.configure([](SyncConfig& c) { c.token = ""; });
    const auto s = build_sync_status(rt_);
    EXPECT_FALSE(s["tokenSet"].get<bool>());
    EXPECT_EQ(s["pairing"][0]["text"], "quorvel://10.0.0.7:47421/");
}

TEST_F(StatusTest, PairingLeavesOutAddressesNotPreferred) {
    std::vector<platform::LocalAddress> list = interfaces({"192.168.1.5"});
    list.insert(list.begin(), not_preferred("10.0.0.7"));
    net_.set_interfaces(list);
    host_.configure([](SyncConfig& c) {
        c.port = 47421;
        c.token = "t";
    });
    const auto s = build_sync_status(rt_);
    ASSERT_EQ(s["pairing"].size(), 1u) << json::dump_compact(s["pairing"]);
    EXPECT_EQ(s["pairing"][0]["ip"], "192.168.1.5");
    EXPECT_EQ(s["pairing"][0]["text"], "quorvel://192.168.1.5:47421/t");
}

TEST_F(StatusTest, OnlineWithinSixtySecondsOfTheLastContact) {
    const int64_t now = clock_->now_ms();
    struct Case {
        int64_t stored;
        std::optional<int64_t> seen;  // in peer_last_seen, which wins
        bool online;
    };
    // Online means the last contact is less than 60000 ms before now. A time in the future counts
    // as online, and a stored 0 does not. When peer_last_seen has a time it replaces the stored
    // one, even when it is older, as in the last case.
    const std::vector<Case> cases = {
        {now - 59'999, std::nullopt, true}, {now - 60'000, std::nullopt, false},
        {0, std::nullopt, false},           {now + 3'600'000, std::nullopt, true},  // clock set back
        {0, now - 1'000, true},             {now, now - 60'000, false},
    };
    host_.configure([&](SyncConfig& c) {
        c.peers.clear();
        for (size_t i = 0; i < cases.size(); ++i) {
            const std::string host = "10.0.0." + std::to_string(i);
            // Each peer gets its own host, 10.0.0.i, which is the key peer_last_seen uses.
            // Even-numbered peers are enabled.
            c.peers.push_back(PeerEntry{host + ":1", "", host, 1, i % 2 == 0, cases[i].stored});
        }
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].seen) host_.set_peer_last_seen("10.0.0." + std::to_string(i), *cases[i].seen);
    }
    const auto s = build_sync_status(rt_);
    ASSERT_EQ(s["peers"].size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(s["peers"][i]["online"].get<bool>(), cases[i].online) << i;
        // lastOkMs reports the same time that decided online: the seen time when there is one,
        // otherwise the stored time.
        EXPECT_EQ(s["peers"][i]["lastOkMs"].get<int64_t>(), cases[i].seen ? *cases[i].seen : cases[i].stored) << i;
        EXPECT_EQ(s["peers"][i]["enabled"].get<bool>(), i % 2 == 0) << "disabled peers are listed too";
    }
}

}  // namespace
}  // namespace quorvel::sync
