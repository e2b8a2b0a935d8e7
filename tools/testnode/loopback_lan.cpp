/*
 * Wraps a real network so that a test node only ever sees its pretend LAN, sending every socket
 * operation through to_loopback before it reaches the real network. Listeners and outgoing
 * connections are rewritten onto 127.0.0.N or refused with an error, while the interface list
 * reports 10.77.0.N.
 */
#include "tools/testnode/loopback_lan.hpp"

#include "sync/address.hpp"

namespace quorvel::testnode {

LoopbackLan::LoopbackLan(platform::Network& real, int node) : real_(real), node_(node) {}

std::string LoopbackLan::loopback_ip() const { return kLoopbackPrefix + std::to_string(node_); }

std::string LoopbackLan::lan_ip() const { return kLanPrefix + std::to_string(node_); }

std::optional<std::string> LoopbackLan::to_loopback(const std::string& ip) {
    const auto v4 = sync::parse_ipv4(ip);
    if (!v4) return std::nullopt;
    const auto& b = *v4;
    if (b[0] == 127) return ip;
    if (b[0] == 10 && b[1] == 77 && b[2] == 0) return kLoopbackPrefix + std::to_string(b[3]);
    return std::nullopt;
}

Result<std::unique_ptr<platform::Listener>> LoopbackLan::listen_tcp(const platform::ListenOptions& options) {
    platform::ListenOptions o = options;
    if (o.ip == "0.0.0.0") o.ip = loopback_ip();
    if (!to_loopback(o.ip)) return err("Cannot assign requested address");
    return real_.listen_tcp(o);
}

Result<std::unique_ptr<platform::StreamSocket>> LoopbackLan::connect_tcp(const platform::SocketAddress& to,
                                                                         int64_t timeout_ms) {
    const auto target = to_loopback(to.ip);
    if (!target) return err("Network is unreachable");
    return real_.connect_tcp(platform::SocketAddress{*target, to.port}, timeout_ms);
}

// Every destination gets this error, whatever its address.
Result<std::string> LoopbackLan::route_local_address(const platform::SocketAddress&) {
    return err("Network is unreachable");
}

// Reports this fixed pair whatever interfaces the real machine has.
Result<std::vector<platform::LocalAddress>> LoopbackLan::local_ipv4_addresses() {
    return std::vector<platform::LocalAddress>{
        platform::LocalAddress{"lo", "127.0.0.1", true, true, false, true},
        platform::LocalAddress{"lan0", lan_ip(), true, false, false, true},
    };
}

}  // namespace quorvel::testnode
