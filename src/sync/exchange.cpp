/*
 * Carries out one request and reply for the connecting side: the address text is parsed as a
 * socket literal, a TCP connection is opened, one frame is written and one frame is read back.
 * Both directions are paced by limits.reply.
 */
#include "sync/exchange.hpp"

#include <string>

#include "base/text.hpp"
#include "sync/address.hpp"
#include "sync/frame_io.hpp"

namespace quorvel::sync {

std::string peer_address_text(std::string_view host, uint16_t port) {
    return std::string(text::trim_unicode_view(host)) + ":" + std::to_string(port);
}

Result<Bytes> exchange_frame(platform::Network& network, const Clock& clock, std::string_view address_text,
                             std::span<const uint8_t> body, const ExchangeLimits& limits) {
    // A text that does not parse fails here, before any connection is attempted.
    auto address = parse_socket_address(address_text);
    if (!address) return err(address.error());
    auto conn = network.connect_tcp(to_platform(*address), limits.connect_ms);
    if (!conn) return err(std::string(kErrConnectPrefix) + conn.error());
    platform::StreamSocket& socket = **conn;

    // The request is paced by limits.reply, and each wait for the peer to take bytes is capped at
    // send_idle_ms.
    if (Status st = write_frame(send_to(socket, clock, limits.send_idle_ms), body, clock, limits.reply); !st) {
        return err(st.error());
    }
    // Each receive wait is capped at reply.idle_ms.
    auto reply = read_frame(recv_from(socket, clock, limits.reply.idle_ms), clock, limits.reply);
    socket.close();
    return reply;
}

}  // namespace quorvel::sync
