#include "sync/local_addrs.hpp"

#include <algorithm>

#include "sync/address.hpp"

namespace quorvel::sync {

std::vector<std::string> order_local_ipv4(std::span<const AdapterAddress> addresses) {
    std::vector<std::string> kept;
    for (const AdapterAddress& a : addresses) {
        if (!a.preferred) continue;
        const auto ip = parse_ipv4(a.ip);
        if (!ip) continue;
        const Ipv4& b = *ip;
        if (b[0] == 127) continue;
        if (b == Ipv4{0, 0, 0, 0}) continue;
        if (b[0] == 169 && b[1] == 254) continue;
        kept.push_back(a.ip);
    }
    // Stable, so adapter order survives inside the "10." group and inside the rest.
    std::stable_partition(kept.begin(), kept.end(),
                          [](const std::string& s) { return s.starts_with("10."); });
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}

std::vector<AdapterAddress> adapter_addresses(std::span<const platform::LocalAddress> addresses) {
    std::vector<AdapterAddress> out;
    out.reserve(addresses.size());
    for (const auto& a : addresses) out.push_back(AdapterAddress{a.ip, a.preferred});
    return out;
}

}  // namespace quorvel::sync
