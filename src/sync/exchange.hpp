#pragma once
// The connecting side of one exchange: one request frame out, one reply
// frame back, one connection. The push and the peer test both use it.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "platform/network.hpp"
#include "sync/timings.hpp"
#include "sync/wire.hpp"

namespace quorvel::sync {

inline constexpr std::string_view kErrConnectPrefix = "连接失败: ";

struct ExchangeLimits {
    int64_t connect_ms = 1500;
    // Longest wait for the peer to take more of the request.
    int64_t send_idle_ms = 3000;
    // The reply; the request is written at the same pace.
    FrameTimeouts reply{};
};

// The peer's address text: the host with white space trimmed at both ends,
// ":" and the port in decimal.
std::string peer_address_text(std::string_view host, uint16_t port);

// Sends `body` as one frame to `address_text` (a socket address literal:
// "a.b.c.d:port" or "[v6]:port"; names are never resolved) and returns the
// body of the one reply frame, unopened. Failures: "地址无效: " and the
// address text; "连接失败: " and the transport's text; the texts of
// write_frame and read_frame. The connection is closed on every path.
Result<Bytes> exchange_frame(platform::Network& network, const Clock& clock, std::string_view address_text,
                             std::span<const uint8_t> body, const ExchangeLimits& limits);

}  // namespace quorvel::sync
