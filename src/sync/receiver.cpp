#include "sync/receiver.hpp"

#include <fmt/format.h>

#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "base/text.hpp"
#include "db/images.hpp"
#include "sync/frame_io.hpp"
#include "sync/received.hpp"
#include "sync/wire.hpp"

namespace quorvel::sync {

namespace {

template <typename... Args>
void log(SyncRuntime& rt, LogLevel level, std::string_view pattern, Args&&... args) {
    rt.host().log(level, fmt::format(fmt::runtime(pattern), std::forward<Args>(args)...));
}

// Knocks on each listening socket once; the receiver behind it accepts the
// connection, finds that it is to stop, and does.
void wake(SyncRuntime& rt, const std::vector<platform::SocketAddress>& listeners) {
    for (platform::SocketAddress a : listeners) {
        if (a.ip == "0.0.0.0") a.ip = "127.0.0.1";
        auto s = rt.host().network().connect_tcp(a, rt.timings().wake_connect_ms);
        (void)s;  // closed at once; its only job was to end the wait
    }
}

// The largest "imageB64" a receiver takes: max(kb, 0) * 4096 / 3 + 1024.
int64_t image_b64_limit(int64_t max_image_kb) {
    const int64_t kb = max_image_kb > 0 ? max_image_kb : 0;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    if (kb > (kMax - 1024) / 4096) return kMax;
    return kb * 4096 / 3 + 1024;
}

Status write_reply(SyncRuntime& rt, platform::StreamSocket& conn, const Key32& key, const SyncConfig& cfg,
                   std::string_view type, std::string_view version) {
    Envelope reply;
    reply.t = std::string(type);
    reply.id = rt.host().device_id();
    reply.name = cfg.device_name;
    reply.v = std::string(version);
    auto json = encode_envelope(reply);
    if (!json) return err(json.error());
    auto body = seal_frame(key, *json);
    if (!body) return err(body.error());
    Clock& clock = rt.host().clock();
    const int64_t deadline = clock.steady_ms() + rt.timings().reply_write_ms;
    return write_frame(send_to(conn, clock, rt.timings().reply_write_ms), *body, clock, deadline);
}

void handle_clip(SyncRuntime& rt, platform::StreamSocket& conn, const Key32& key, const SyncConfig& cfg,
                 const std::string& peer, const Envelope& env) {
    if (!env.clip) return;
    const WireClip& clip = *env.clip;
    // The hash names the picture files: nothing but the form every writer
    // gives it may reach the file system.
    if (!db::is_content_hash(clip.hash)) return;
    if (clip.kind == "image") {
        if (!cfg.sync_images) return;
        if (static_cast<int64_t>(clip.image_b64.size()) > image_b64_limit(cfg.max_image_kb)) return;
    }

    SyncHost& host = rt.host();
    auto stored = store_received_clip(host, clip);
    if (stored && stored->has_value()) {
        host.emit_sync_clip(sync_clip_payload(env.name, clip.kind, clip.text));
    }
    host.set_last_in_ms(host.clock().now_ms());
    mark_peer_seen(host, peer, env.name);
    if (!stored) {
        // The sender hears nothing back and logs the failure on its side; an
        // "ack" here would tell it the item arrived.
        log(rt, LogLevel::Warn, kLogStoreFailed, stored.error());
        return;
    }
    (void)write_reply(rt, conn, key, cfg, kTypeAck, "");
}

}  // namespace

void stop_sync_listener(SyncRuntime& rt) {
    const SyncRuntime::Restart restart = rt.begin_restart(std::nullopt);
    wake(rt, restart.to_wake);
}

void start_sync_listener(SyncRuntime& rt) {
    const SyncConfig cfg = rt.host().sync_settings();
    const bool wanted = cfg.enabled && !text::is_blank(cfg.token);
    const SyncRuntime::Restart restart = rt.begin_restart(wanted ? std::optional<uint16_t>(cfg.port) : std::nullopt);
    wake(rt, restart.to_wake);
    if (!wanted) {
        log(rt, LogLevel::Info, kLogNotStarted, cfg.enabled);
        return;
    }
    if (restart.carried_over) return;
    const uint16_t port = cfg.port;
    const uint64_t generation = restart.generation;
    // The caller reads the status next: it must find the new receiver
    // listening, or its bind failure logged.
    if (rt.spawn(kListenThreadName, [&rt, port, generation] { run_sync_receiver(rt, port, generation); })) {
        rt.await_start(generation);
    }
}

void run_sync_receiver(SyncRuntime& rt, uint16_t port, uint64_t generation) {
    SyncHost& host = rt.host();
    SyncRuntime::BindResult bound = rt.bind(port, generation);
    if (!bound.listener) {
        if (!bound.error.empty()) log(rt, LogLevel::Warn, kLogBindFailed, port, bound.error);
        rt.start_decided(generation);
        return;
    }
    platform::Listener& listener = *bound.listener;
    log(rt, LogLevel::Info, kLogListening, port);
    rt.start_decided(generation);

    // Restarts that keep the port leave this loop running: the socket, and
    // with it every connection waiting in its backlog, passes on unclosed.
    while (rt.keep_listening(listener)) {
        auto accepted = listener.accept(rt.timings().accept_poll_ms);
        if (!accepted) {
            log(rt, LogLevel::Warn, kLogAcceptFailed, accepted.error());
            host.clock().sleep_ms(rt.timings().accept_error_pause_ms);
            continue;
        }
        std::unique_ptr<platform::StreamSocket> conn = std::move(*accepted);
        if (!conn) continue;
        // Served even when a restart came meanwhile: the peer reached a port
        // of ours that was open, and the settings copy taken for the
        // connection decides what it may do. A wake-up reads as an empty
        // request and ends here without a trace.
        serve_connection(rt, *conn);
        conn->close();
    }
    log(rt, LogLevel::Info, kLogStopped);
}

void serve_connection(SyncRuntime& rt, platform::StreamSocket& conn) {
    SyncHost& host = rt.host();
    auto peer_addr = conn.peer_address();
    if (!peer_addr) return;
    const std::string peer = peer_addr->ip;

    const SyncConfig cfg = host.sync_settings();
    if (!cfg.enabled) return;
    const Key32 key = derive_sync_key(cfg.token);

    Clock& clock = host.clock();
    const FrameTimeouts& limits = rt.timings().request;
    auto body = read_frame(recv_from(conn, clock, limits.idle_ms), clock, limits);
    if (!body) return;
    const auto nonce = frame_nonce(*body);
    auto plain = open_frame(key, std::move(*body));
    if (!plain) return;
    // Recorded only once the frame has opened under our key: garbage cannot
    // push genuine nonces out of the cache.
    if (!nonce || !rt.replay_cache().check_and_record(*nonce)) return;

    auto env = decode_envelope(std::span<const uint8_t>(*plain));
    if (!env) return;
    plain->clear();
    plain->shrink_to_fit();
    if (env->id == host.device_id()) return;

    if (env->t == kTypeClip) {
        handle_clip(rt, conn, key, cfg, peer, *env);
    } else if (env->t == kTypeHello) {
        if (write_reply(rt, conn, key, cfg, kTypeHelloAck, kWireVersion)) mark_peer_seen(host, peer, env->name);
    }
}

}  // namespace quorvel::sync
