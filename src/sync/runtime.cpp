#include "sync/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "base/thread_name.hpp"
#include "sync/receiver.hpp"

namespace quorvel::sync {

SyncRuntime::SyncRuntime(SyncHost& host, RuntimeOptions options)
    : host_(host), options_(std::move(options)), replay_(options_.replay_capacity) {}

SyncRuntime::~SyncRuntime() { shutdown(); }

bool SyncRuntime::spawn(std::string_view name, std::function<void()> body) {
    {
        std::lock_guard<std::mutex> g(mu_);
        if (stopping_) return false;
        ++threads_;
    }
    try {
        std::thread([this, name = std::string(name), body = std::move(body)]() mutable {
            set_thread_name(name);
            try {
                // The body and what it captured are gone before the count
                // drops, so nothing of this thread touches the runtime after.
                auto run = std::move(body);
                run();
            } catch (...) {
            }
            std::lock_guard<std::mutex> g(mu_);
            --threads_;
            // Notified under the lock: the waiter may destroy the runtime as
            // soon as it can take the lock again.
            idle_cv_.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> g(mu_);
        --threads_;
        idle_cv_.notify_all();
        return false;
    }
    return true;
}

void SyncRuntime::shutdown() {
    {
        std::lock_guard<std::mutex> g(mu_);
        if (stopping_ && threads_ == 0) return;
        stopping_ = true;
    }
    stop_sync_listener(*this);
    std::unique_lock<std::mutex> lock(mu_);
    idle_cv_.wait(lock, [this] { return threads_ == 0; });
}

int SyncRuntime::running_threads() const {
    std::lock_guard<std::mutex> g(mu_);
    return threads_;
}

SyncRuntime::Restart SyncRuntime::begin_restart(std::optional<uint16_t> port) {
    std::lock_guard<std::mutex> g(mu_);
    Restart r;
    r.generation = host_.listener_epoch().fetch_add(1) + 1;
    Post* kept = nullptr;
    if (port && *port != 0) {
        for (Post& p : posts_) {
            if (p.address.port == *port) kept = &p;
        }
    }
    if (kept) kept->owner = r.generation;
    r.carried_over = kept != nullptr;
    // Set in the same step as the epoch: a status read between the two sees
    // the state of one generation, never a gap.
    host_.listening().store(r.carried_over);
    for (const Post& p : posts_) {
        if (&p != kept) r.to_wake.push_back(p.address);
    }
    return r;
}

SyncRuntime::BindResult SyncRuntime::bind(uint16_t port, uint64_t generation) {
    platform::ListenOptions options;
    options.ip = "0.0.0.0";
    options.port = port;
    options.backlog = 128;
    options.reuse_address = true;

    BindResult r;
    std::lock_guard<std::mutex> g(mu_);
    if (host_.listener_epoch().load() != generation) return r;
    auto listener = host_.network().listen_tcp(options);
    if (!listener) {
        r.error = listener.error();
        return r;
    }
    r.listener = std::move(*listener);
    Post post{r.listener.get(), generation, platform::SocketAddress{"0.0.0.0", port}};
    if (auto a = r.listener->local_address()) post.address = *a;
    posts_.push_back(post);
    host_.listening().store(true);
    return r;
}

bool SyncRuntime::keep_listening(platform::Listener& socket) {
    std::lock_guard<std::mutex> g(mu_);
    auto post = std::find_if(posts_.begin(), posts_.end(), [&](const Post& p) { return p.socket == &socket; });
    if (post != posts_.end() && post->owner == host_.listener_epoch().load()) return true;
    // Closed under the lock, so a bind to this port made after the restart
    // that ended this post never finds it still taken.
    socket.close();
    if (post != posts_.end()) posts_.erase(post);
    return false;
}

void SyncRuntime::start_decided(uint64_t generation) {
    std::lock_guard<std::mutex> g(mu_);
    decided_ = std::max(decided_, generation);
    start_cv_.notify_all();
}

void SyncRuntime::await_start(uint64_t generation) {
    Clock& clock = host_.clock();
    const int64_t until = clock.steady_ms() + options_.timings.start_wait_ms;
    std::unique_lock<std::mutex> lock(mu_);
    while (decided_ < generation && host_.listener_epoch().load() == generation) {
        const int64_t left = until - clock.steady_ms();
        if (left <= 0) return;
        // In slices, so that the host's clock bounds the wait.
        start_cv_.wait_for(lock, std::chrono::milliseconds(std::min<int64_t>(left, 50)));
    }
}

std::optional<platform::SocketAddress> SyncRuntime::listening_address() const {
    std::lock_guard<std::mutex> g(mu_);
    const uint64_t current = host_.listener_epoch().load();
    for (const Post& p : posts_) {
        if (p.owner == current) return p.address;
    }
    return std::nullopt;
}

}  // namespace quorvel::sync
