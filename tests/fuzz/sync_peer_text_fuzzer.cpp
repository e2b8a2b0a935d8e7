// Feeds arbitrary text to the readers of what a user pastes or stores as a
// peer: the pairing/address text and the socket address literal.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.hpp"
#include "sync/address.hpp"
#include "sync/pairing.hpp"

using namespace quorvel;
using namespace quorvel::sync;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);

    if (auto peer = parse_peer_text(text)) {
        check(!peer->host.empty());
        check(text::trim_unicode(peer->host) == peer->host);
        if (peer->token) {
            check(peer->token->size() >= kMinTokenBytes);
            check(text::trim_unicode(*peer->token) == *peer->token);
            // What the status would show for this peer reads back the same,
            // unless the host itself holds the "/" that ends the address.
            if (peer->host.find('/') == std::string::npos) {
                auto back = parse_peer_text(pairing_text(peer->host, peer->port, *peer->token));
                check(back.ok() && *back == *peer);
            }
        }
        (void)parse_socket_address(peer_id(text::trim_unicode(peer->host), peer->port));
    }

    if (auto addr = parse_socket_address(text)) {
        check(parse_port(text.substr(text.rfind(':') + 1)) == addr->port);
        if (addr->family == SocketAddress::Family::ipv4) {
            const Ipv4 ip{addr->ip[0], addr->ip[1], addr->ip[2], addr->ip[3]};
            // Strict reading admits exactly one spelling of each address.
            check(format_ipv4(ip) == addr->host);
        } else {
            check(text.front() == '[');
        }
    }
    return 0;
}
