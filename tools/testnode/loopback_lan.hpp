#pragma once
// The network of a test node: a pretend LAN laid over loopback, so that
// several nodes on one machine pair with each other exactly as computers on
// a LAN do, and nothing ever leaves the machine.
//
// Each node owns one loopback address (127.0.0.N) and one pretend LAN
// address (10.77.0.N, the same N). The node lists the LAN address as its
// only interface address besides loopback, so its pairing texts carry it;
// a connection to 10.77.0.N goes to 127.0.0.N; a receiver that asks for
// every interface (0.0.0.0) gets the node's loopback address. Connections to
// any address outside 127.0.0.0/8 and the pretend LAN are refused before a
// socket is made, and the route look-up of the local-address fallback finds
// no route.

#include <memory>
#include <optional>
#include <string>

#include "platform/network.hpp"

namespace quorvel::testnode {

inline constexpr const char* kLanPrefix = "10.77.0.";
inline constexpr const char* kLoopbackPrefix = "127.0.0.";

class LoopbackLan final : public platform::Network {
public:
    // `node` is N: 1..254. `real` carries the sockets; it outlives this.
    LoopbackLan(platform::Network& real, int node);

    std::string loopback_ip() const;
    std::string lan_ip() const;

    Result<std::unique_ptr<platform::Listener>> listen_tcp(const platform::ListenOptions& options) override;
    Result<std::unique_ptr<platform::StreamSocket>> connect_tcp(const platform::SocketAddress& to,
                                                                int64_t timeout_ms) override;
    Result<std::string> route_local_address(const platform::SocketAddress& to) override;
    Result<std::vector<platform::LocalAddress>> local_ipv4_addresses() override;

    // The loopback address a pretend LAN address stands for; loopback
    // addresses map to themselves; anything else has none.
    static std::optional<std::string> to_loopback(const std::string& ip);

private:
    platform::Network& real_;
    int node_;
};

}  // namespace quorvel::testnode
