#pragma once
// The sync status the pages read: whether sync is on, whether the receiver
// listens, each peer with its online state, this computer's pairing texts
// (one per local IPv4 address) and the time of the last received item. Built
// afresh on every call; nothing is cached and nothing changed.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json_strict.hpp"
#include "platform/network.hpp"
#include "sync/runtime.hpp"

namespace quorvel::sync {

// A peer counts as online this long after its last contact.
inline constexpr int64_t kOnlineWindowMs = 60'000;

// The SyncStatus object. Its keys, and those of every nested object, come out
// in byte order: deviceName, enabled, lastInMs, listening, pairing (ip,
// text), peers (enabled, host, id, lastOkMs, name, online, port), port,
// tokenSet.
json::Json build_sync_status(SyncRuntime& runtime);

// This computer's IPv4 addresses for pairing texts: the interfaces' addresses
// without loopback, 0.0.0.0 and link-local, "10." ones first, adjacent
// repeats dropped. When none is left, the one address the system would use
// towards `route_probe` (no datagram is sent). Possibly empty; never fails.
std::vector<std::string> local_ipv4_addrs(platform::Network& network, const platform::SocketAddress& route_probe);

}  // namespace quorvel::sync
