#pragma once
// The Network facility over POSIX sockets. Every socket is non-blocking and
// close-on-exec; waits are poll() calls whose deadlines are measured on the
// given clock, so an interrupted wait resumes with the time that is left.
//
// The address list comes from getifaddrs; on Linux each address's state
// (tentative, deprecated, failed duplicate detection) comes from a netlink
// address dump. Without one, every address counts as preferred.

#include <memory>

#include "base/clock.hpp"
#include "platform/network.hpp"

namespace quorvel::platform::posix {

class PosixNetwork final : public Network {
public:
    explicit PosixNetwork(std::shared_ptr<Clock> clock = system_clock());

    Result<std::unique_ptr<Listener>> listen_tcp(const ListenOptions& options) override;
    Result<std::unique_ptr<StreamSocket>> connect_tcp(const SocketAddress& to,
                                                      int64_t timeout_ms) override;
    Result<std::string> route_local_address(const SocketAddress& to) override;
    Result<std::vector<LocalAddress>> local_ipv4_addresses() override;

private:
    std::shared_ptr<Clock> clock_;
};

}  // namespace quorvel::platform::posix
