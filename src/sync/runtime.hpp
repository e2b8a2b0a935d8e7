#pragma once
// The sync module's own state beside the application's: timings, the replay
// cache, the receivers' listening sockets, and the threads that sync started.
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
    //
    // Each receiver holds one listening socket, a "post", and serves the
    // generation that owns it. A restart that keeps the port gives the post
    // that already listens there to the new generation, so the port never
    // stops taking connections; any other restart leaves the old posts to
    // close and a new receiver to bind. Posts are bound, handed on and closed
    // under one lock: a bind never finds a port still held by a receiver of
    // ours that is about to let go of it.

    // Raises the listener epoch. `port` is where the new generation is to
    // listen, none when no receiver is to run. When a receiver of ours
    // listens on that port already (port 0 never matches), it carries on as
    // the new generation and `listening` stays true; otherwise `listening`
    // is cleared and a new receiver must be started. `to_wake` holds the
    // addresses of the receivers that are now to stop.
    struct Restart {
        uint64_t generation = 0;
        bool carried_over = false;
        std::vector<platform::SocketAddress> to_wake;
    };
    Restart begin_restart(std::optional<uint16_t> port);

    // The receiver of `generation` listens on `port` on every IPv4
    // interface: on success it owns the socket and `listening` is set. No
    // socket and no error when a newer restart came first (nothing is bound
    // then); no socket and the system's error text when the bind failed.
    struct BindResult {
        std::unique_ptr<platform::Listener> listener;
        std::string error;
    };
    BindResult bind(uint16_t port, uint64_t generation);

    // Asked by a receiver before each accept: true while its socket serves
    // the current generation. Otherwise the socket is closed and forgotten
    // and the receiver is to stop.
    bool keep_listening(platform::Listener& socket);

    // The receiver started for `generation` has listened or given up (its
    // log line is written); await_start() then returns.
    void start_decided(uint64_t generation);
    // Waits until the receiver started for `generation` has listened or
    // given up, a newer restart came, or timings().start_wait_ms passed.
    void await_start(uint64_t generation);

    // Where the receiver of the current generation listens (the real port
    // after a bind to port 0); none while no current receiver listens.
    std::optional<platform::SocketAddress> listening_address() const;

private:
    struct Post {
        platform::Listener* socket;  // owned by the receiver thread
        uint64_t owner;              // the generation it serves
        platform::SocketAddress address;
    };

    SyncHost& host_;
    const RuntimeOptions options_;
    ReplayCache replay_;

    mutable std::mutex mu_;  // guards posts_, decided_, threads_, stopping_; orders epoch/listening changes
    std::condition_variable idle_cv_;
    std::condition_variable start_cv_;
    std::vector<Post> posts_;
    uint64_t decided_ = 0;
    int threads_ = 0;
    bool stopping_ = false;
};

}  // namespace quorvel::sync
