#include "sync/runtime.hpp"

#include <algorithm>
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

SyncRuntime::Restart SyncRuntime::begin_restart() {
    std::lock_guard<std::mutex> g(mu_);
    Restart r;
    r.generation = host_.listener_epoch().fetch_add(1) + 1;
    host_.listening().store(false);
    for (const Held& h : held_) r.to_wake.push_back(h.address);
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
    auto listener = host_.network().listen_tcp(options);
    if (!listener) {
        r.error = listener.error();
        r.retry = std::any_of(held_.begin(), held_.end(), [&](const Held& h) {
            return h.generation < generation && h.address.port == port;
        });
        return r;
    }
    r.listener = std::move(*listener);
    r.address = platform::SocketAddress{"0.0.0.0", port};
    if (auto a = r.listener->local_address()) r.address = *a;
    held_.push_back(Held{generation, r.address});
    r.current = host_.listener_epoch().load() == generation;
    if (r.current) host_.listening().store(true);
    return r;
}

void SyncRuntime::release_listening(uint64_t generation) {
    std::lock_guard<std::mutex> g(mu_);
    held_.erase(std::remove_if(held_.begin(), held_.end(),
                               [generation](const Held& h) { return h.generation == generation; }),
                held_.end());
    if (host_.listener_epoch().load() == generation) host_.listening().store(false);
}

std::optional<platform::SocketAddress> SyncRuntime::listening_address() const {
    std::lock_guard<std::mutex> g(mu_);
    const uint64_t current = host_.listener_epoch().load();
    for (const Held& h : held_) {
        if (h.generation == current) return h.address;
    }
    return std::nullopt;
}

bool SyncRuntime::is_current(uint64_t generation) const {
    return host_.listener_epoch().load() == generation;
}

}  // namespace quorvel::sync
