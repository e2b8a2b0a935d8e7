#pragma once
// The sync module's own state beside the application's: timings, the replay
// cache, the receivers that still hold a listening socket, and the threads
// that sync started.
//
// One runtime per application, created after the application state is
// published and living as long as the application. The program never
// destroys it (it ends with _exit); a test does, and the destructor stops the
// receiver and waits for every sync thread to end, so no thread outlives the
// host it uses.
//
// Thread-safe.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network.hpp"
#include "sync/host.hpp"
#include "sync/pairing.hpp"
#include "sync/replay_cache.hpp"
#include "sync/timings.hpp"

namespace quorvel::sync {

inline constexpr std::string_view kListenThreadName = "quorvel-sync-listen";
inline constexpr std::string_view kPushThreadName = "quorvel-sync-push";

struct RuntimeOptions {
    SyncTimings timings{};
    size_t replay_capacity = ReplayCache::kDefaultCapacity;
    // Where the local-address fallback asks the routing table for its way to
    // the internet. A UDP connect only picks the route; nothing is sent.
    platform::SocketAddress route_probe{"8.8.8.8", 80};
    // The source of new sync tokens (tests make it fail).
    std::function<Result<std::string>()> new_token = new_sync_token;
};

class SyncRuntime {
public:
    // `host` must outlive the runtime.
    explicit SyncRuntime(SyncHost& host, RuntimeOptions options = {});
    // Stops the receiver and waits for every sync thread (see shutdown()).
    ~SyncRuntime();
    SyncRuntime(const SyncRuntime&) = delete;
    SyncRuntime& operator=(const SyncRuntime&) = delete;

    SyncHost& host() const { return host_; }
    const SyncTimings& timings() const { return options_.timings; }
    const RuntimeOptions& options() const { return options_; }
    ReplayCache& replay_cache() { return replay_; }

    // Starts a detached thread named `name` running `body`; false when no
    // thread could be made or the runtime is shutting down. `body` must not
    // throw; the runtime counts it until it returns.
    bool spawn(std::string_view name, std::function<void()> body);

    // Ends the receiver, refuses new threads and waits until every thread of
    // spawn() has returned. Push threads are not cut short: each ends after
    // its pass over its peers, within its time-outs.
    void shutdown();

    // Threads of spawn() still running.
    int running_threads() const;

    // ---- receiver hand-over (used by receiver.cpp) ----

    // Raises the listener epoch and clears `listening`, atomically with
    // respect to claim_listening(); returns the new generation and the
    // addresses of receivers that still listen, to be woken.
    struct Restart {
        uint64_t generation = 0;
        std::vector<platform::SocketAddress> to_wake;
    };
    Restart begin_restart();

    // One attempt of the receiver of `generation` to listen on `port` on
    // every IPv4 interface. On success the socket is recorded as held and,
    // while the epoch still equals `generation`, `listening` is set; a
    // receiver already superseded gets its socket with `current` false and
    // must close it. On failure `retry` tells whether an earlier receiver of
    // ours still holds the port, which it lets go of once it notices the
    // restart. Binding and recording happen under one lock, so a failing
    // attempt always sees every socket that a receiver of ours has bound.
    struct BindResult {
        std::unique_ptr<platform::Listener> listener;
        bool current = false;
        platform::SocketAddress address{};
        std::string error;
        bool retry = false;
    };
    BindResult bind(uint16_t port, uint64_t generation);

    // The receiver of `generation` has closed its socket. Clears `listening`
    // only while the epoch still equals `generation`: a receiver that stops
    // because of a restart never overwrites what its successor set.
    void release_listening(uint64_t generation);

    bool is_current(uint64_t generation) const;

    // Where the receiver of the current generation listens (the real port
    // after a bind to port 0); none while no current receiver listens.
    std::optional<platform::SocketAddress> listening_address() const;

private:
    struct Held {
        uint64_t generation;
        platform::SocketAddress address;
    };

    SyncHost& host_;
    const RuntimeOptions options_;
    ReplayCache replay_;

    mutable std::mutex mu_;  // guards held_, threads_, stopping_; orders epoch/listening changes
    std::condition_variable idle_cv_;
    std::vector<Held> held_;
    int threads_ = 0;
    bool stopping_ = false;
};

}  // namespace quorvel::sync
