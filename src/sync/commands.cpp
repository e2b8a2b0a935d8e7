/*
 * Implements the sync commands over the host's sync settings: each change runs as a callback
 * inside change_sync_settings, which writes the settings file when the callback returns true.
 * set_sync_enabled, regenerate_token and add_peer then restart the listener with
 * start_sync_listener; remove_peer and set_peer_enabled only save. A token is always drawn before
 * any setting changes. test_peer reads a copy of the settings, seals a hello envelope under a key
 * derived from the token, exchanges one frame with the peer, then opens and decodes the reply and
 * records the peer as seen.
 */
#include "sync/commands.hpp"

#include <algorithm>
#include <utility>

#include "base/crypto.hpp"
#include "base/text.hpp"
#include "sync/exchange.hpp"
#include "sync/pairing.hpp"
#include "sync/received.hpp"
#include "sync/receiver.hpp"
#include "sync/wire.hpp"

namespace quorvel::sync {

namespace {

Error fail(std::string_view text) { return err(std::string(text)); }

// A token for when one is needed, drawn before anything changes, so a failing
// random source fails the command without leaving half a change behind.
Result<std::string> draw_token(SyncRuntime& rt) {
    // A token source injected through the runtime's options takes precedence over new_sync_token.
    auto token = rt.options().new_token ? rt.options().new_token() : new_sync_token();
    if (!token) return err(std::string(kErrTokenRandom) + token.error());
    return token;
}

}  // namespace

Status set_sync_enabled(SyncRuntime& rt, bool enabled) {
    SyncHost& host = rt.host();
    std::optional<std::string> fresh;
    // Only switching on with an unusable token draws a new one; switching off never draws.
    if (enabled && !token_usable(host.sync_settings().token)) {
        auto token = draw_token(rt);
        if (!token) return err(token.error());
        fresh = std::move(*token);
    }

    // The first write saves only "enabled"; if it fails, no token is stored and the listener is
    // not restarted.
    if (Status st = host.change_sync_settings([&](SyncConfig& c) {
            c.enabled = enabled;
            return true;
        });
        !st) {
        return st;
    }

    if (enabled) {
        // Commands run one at a time, so the token looked at above is the
        // one found here; the test is repeated under the lock all the same.
        (void)host.change_sync_settings([&](SyncConfig& c) {
            // Returning false skips the second file write; that write's result is discarded.
            if (token_usable(c.token) || !fresh) return false;
            c.token = *fresh;
            return true;
        });
    }
    // The local copy is wiped once it is stored or no longer needed.
    if (fresh) crypto::wipe(*fresh);

    // Runs whether sync was switched on or off, so the listener follows the new state.
    start_sync_listener(rt);
    return {};
}

Result<std::string> regenerate_token(SyncRuntime& rt) {
    auto token = draw_token(rt);
    if (!token) return err(token.error());
    // If the write fails, the new token is neither returned nor followed by a listener restart.
    if (Status st = rt.host().change_sync_settings([&](SyncConfig& c) {
            c.token = *token;
            return true;
        });
        !st) {
        return err(st.error());
    }
    start_sync_listener(rt);
    return token;
}

Status add_peer(SyncRuntime& rt, std::string_view text, const std::optional<std::string>& name) {
    auto parsed = parse_peer_text(text);
    if (!parsed) return err(parsed.error());
    const std::string id = peer_id(parsed->host, parsed->port);
    // A name made only of white space counts as no name.
    const bool named = name && !text::is_blank(*name);

    if (Status st = rt.host().change_sync_settings([&](SyncConfig& c) {
            // A pairing text always carries the token of the other side.
            if (parsed->token) c.token = *parsed->token;
            auto existing = std::find_if(c.peers.begin(), c.peers.end(),
                                         [&](const PeerEntry& p) { return p.id == id; });
            if (existing != c.peers.end()) {
                existing->enabled = true;
                // A rename stores the name trimmed, whereas a new entry below stores it exactly as
                // given.
                if (named) existing->name = text::trim_unicode(*name);
            } else {
                PeerEntry p;
                p.id = id;
                // Without a name, the entry is called kDefaultPeerNamePrefix followed by the
                // parsed host.
                p.name = named ? *name : std::string(kDefaultPeerNamePrefix) + parsed->host;
                p.host = parsed->host;
                p.port = parsed->port;
                p.enabled = true;
                p.last_ok_ms = 0;
                c.peers.push_back(std::move(p));
            }
            return true;
        });
        !st) {
        return st;
    }
    start_sync_listener(rt);
    return {};
}

Status remove_peer(SyncRuntime& rt, std::string_view id) {
    return rt.host().change_sync_settings([&](SyncConfig& c) {
        // Every matching entry is removed, and the file is written even when nothing matched,
        // because the callback returns true.
        std::erase_if(c.peers, [&](const PeerEntry& p) { return p.id == id; });
        return true;
    });
}

Status set_peer_enabled(SyncRuntime& rt, std::string_view id, bool enabled) {
    return rt.host().change_sync_settings([&](SyncConfig& c) {
        // Only the first entry with this id is changed.
        auto p = std::find_if(c.peers.begin(), c.peers.end(), [&](const PeerEntry& e) { return e.id == id; });
        if (p != c.peers.end()) p->enabled = enabled;
        return true;
    });
}

Result<std::string> test_peer(SyncRuntime& rt, std::string_view id) {
    SyncHost& host = rt.host();
    // Works on a copy, so no settings lock is held during the network exchange.
    const SyncConfig cfg = host.sync_settings();
    auto peer = std::find_if(cfg.peers.begin(), cfg.peers.end(), [&](const PeerEntry& p) { return p.id == id; });
    if (peer == cfg.peers.end()) return fail(kErrPeerMissing);
    // A blank token fails before any connection is attempted.
    if (text::is_blank(cfg.token)) return fail(kErrTokenMissing);

    Key32 key = derive_sync_key(cfg.token);
    Envelope hello;
    hello.t = std::string(kTypeHello);
    hello.id = host.device_id();
    hello.name = cfg.device_name;
    hello.v = std::string(kWireVersion);
    auto json = encode_envelope(hello);
    if (!json) return err(json.error());
    auto body = seal_frame(key, *json);
    if (!body) return err(body.error());

    const SyncTimings& t = rt.timings();
    // The connect, send and reply limits come from the runtime's test timings.
    const ExchangeLimits limits{t.test_connect_ms, t.test_send_idle_ms, t.test_reply};
    auto reply = exchange_frame(host.network(), host.clock(), peer_address_text(peer->host, peer->port), *body,
                                limits);
    if (!reply) return err(reply.error());
    auto plain = open_frame(key, std::move(*reply));
    crypto::wipe(key);
    if (!plain) return err(plain.error());
    auto env = decode_envelope(std::span<const uint8_t>(*plain));
    if (!env) return err(env.error());

    // The reply's type is not looked at: any answer under our key will do.
    mark_peer_seen(host, peer->host, env->name);
    // The answer is the name the peer put in its reply.
    return env->name;
}

}  // namespace quorvel::sync
