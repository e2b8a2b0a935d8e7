/*
 * Takes one snapshot of the host's settings, listening flag, peer contact times and clock, and
 * builds the status object from it. It then adds one pairing text for each address that
 * local_ipv4_addrs returns. The route probe is used only when the interface list gives nothing
 * usable.
 */
#include "sync/status.hpp"

#include "sync/address.hpp"
#include "sync/local_addrs.hpp"
#include "sync/pairing.hpp"

namespace quorvel::sync {

std::vector<std::string> local_ipv4_addrs(platform::Network& network, const platform::SocketAddress& route_probe) {
    std::vector<std::string> out;
    // A failed interface query leaves `out` empty, so it falls through to the route probe in the
    // same way as a list that filtering empties.
    if (auto list = network.local_ipv4_addresses()) out = order_local_ipv4(adapter_addresses(*list));
    if (!out.empty()) return out;
    auto routed = network.route_local_address(route_probe);
    // The routed answer is kept only if it parses as IPv4; otherwise the result stays empty.
    if (routed && parse_ipv4(*routed)) out.push_back(*routed);
    return out;
}

json::Json build_sync_status(SyncRuntime& rt) {
    SyncHost& host = rt.host();
    const SyncConfig cfg = host.sync_settings();
    const bool listening = host.listening().load();
    const std::map<std::string, int64_t> seen = host.peer_last_seen();
    const int64_t now = host.clock().now_ms();

    json::Json peers = json::Json::array();
    for (const PeerEntry& p : cfg.peers) {
        const auto hit = seen.find(p.host);
        // A time for this host in peer_last_seen wins over the stored last_ok_ms.
        const int64_t last = hit != seen.end() ? hit->second : p.last_ok_ms;
        json::Json e = json::Json::object();
        e["enabled"] = p.enabled;
        e["host"] = p.host;
        e["id"] = p.id;
        e["lastOkMs"] = last;
        e["name"] = p.name;
        // With now at 100000, a last contact of 50000 is 50000 ms ago and online, while 30000 is
        // 70000 ms ago and offline. A last value of 0 is never online.
        e["online"] = last > 0 && now - last < kOnlineWindowMs;
        e["port"] = p.port;
        peers.push_back(std::move(e));
    }

    json::Json pairing = json::Json::array();
    for (const std::string& ip : local_ipv4_addrs(host.network(), rt.options().route_probe)) {
        json::Json e = json::Json::object();
        e["ip"] = ip;
        e["text"] = pairing_text(ip, cfg.port, cfg.token);
        pairing.push_back(std::move(e));
    }

    json::Json status = json::Json::object();
    status["deviceName"] = cfg.device_name;
    status["enabled"] = cfg.enabled;
    status["lastInMs"] = host.last_in_ms();
    status["listening"] = listening;
    status["pairing"] = std::move(pairing);
    status["peers"] = std::move(peers);
    status["port"] = cfg.port;
    status["tokenSet"] = !cfg.token.empty();
    return status;
}

}  // namespace quorvel::sync
