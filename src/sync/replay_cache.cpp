/*
 * Remembers the nonces of opened frames in a bounded, mutex-guarded first-in-first-out set, so a
 * repeated frame is refused. frame_nonce takes the nonce from a body's leading bytes.
 */
#include "sync/replay_cache.hpp"

#include <algorithm>

namespace quorvel::sync {

std::optional<Nonce> frame_nonce(std::span<const uint8_t> body) {
    if (body.size() < crypto::kNonceLen) return std::nullopt;
    Nonce n{};
    std::copy_n(body.begin(), n.size(), n.begin());
    return n;
}

// A capacity of 0 becomes 1.
ReplayCache::ReplayCache(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

bool ReplayCache::check_and_record(const Nonce& nonce) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!seen_.insert(nonce).second) return false;
    order_.push_back(nonce);
    // When full, each new nonce evicts the oldest. With capacity 2, recording a, b, c forgets a,
    // which is then accepted again.
    if (order_.size() > capacity_) {
        seen_.erase(order_.front());
        order_.pop_front();
    }
    return true;
}

bool ReplayCache::contains(const Nonce& nonce) const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_.count(nonce) != 0;
}

size_t ReplayCache::size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return order_.size();
}

}  // namespace quorvel::sync
