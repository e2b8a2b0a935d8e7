#include "sync/push.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "base/crypto.hpp"
#include "sync/exchange.hpp"
#include "sync/received.hpp"
#include "sync/wire.hpp"

namespace quorvel::sync {

void start_push(SyncRuntime& runtime, PushJob job) {
    auto owned = std::make_shared<PushJob>(std::move(job));
    (void)runtime.spawn(kPushThreadName, [&runtime, owned] { push_clip_to_peers(runtime, std::move(*owned)); });
}

void push_clip_to_peers(SyncRuntime& runtime, PushJob job) {
    SyncHost& host = runtime.host();
    Key32 key = derive_sync_key(job.token);

    Envelope env;
    env.t = std::string(kTypeClip);
    env.id = host.device_id();
    env.name = job.device_name;
    env.v = std::string(kWireVersion);
    env.clip = std::move(job.clip);
    auto json = encode_envelope(env);
    env.clip.reset();
    if (!json) {
        crypto::wipe(key);
        return;
    }

    const SyncTimings& t = runtime.timings();
    const ExchangeLimits limits{t.push_connect_ms, t.push_send_idle_ms, t.push_reply};
    for (const service::PeerTarget& peer : job.peers) {
        // A frame of its own for each peer: two entries that reach the same
        // receiver (one per address of that computer) would otherwise hand
        // it the same nonce twice, and it refuses a repeat as a replay.
        auto body = seal_frame(key, *json);
        if (!body) break;
        auto reply = exchange_frame(host.network(), host.clock(), peer_address_text(peer.host, peer.port),
                                    *body, limits);
        if (reply) {
            // Any frame of a valid length counts as an answer; it is never opened.
            mark_peer_seen(host, peer.host, peer.name);
        } else {
            host.log(LogLevel::Warn, fmt::format(fmt::runtime(kLogPushFailed), peer.host, peer.port, reply.error()));
        }
    }
    crypto::wipe(key);
}

}  // namespace quorvel::sync
