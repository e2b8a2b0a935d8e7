#pragma once
// The nonces of recently accepted frames, so that a frame recorded off the
// network and sent again is refused: the receiver closes such a connection
// without a reply, as it does for any frame it will not act on.
//
// Record a nonce only after its frame opened under the key; otherwise anyone
// could push genuine nonces out of the cache with garbage frames. Memory is
// fixed: past `capacity` the oldest nonce is forgotten.
//
// Thread-safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <span>

#include "base/crypto.hpp"

namespace quorvel::sync {

using Nonce = std::array<uint8_t, crypto::kNonceLen>;

// The nonce of a sealed body; absent when the body is too short to hold one.
std::optional<Nonce> frame_nonce(std::span<const uint8_t> body);

class ReplayCache {
public:
    static constexpr size_t kDefaultCapacity = 4096;

    // capacity >= 1.
    explicit ReplayCache(size_t capacity = kDefaultCapacity);

    // Records the nonce and returns true when it is not among the remembered
    // ones; returns false for a repeat and changes nothing.
    bool check_and_record(const Nonce& nonce);

    bool contains(const Nonce& nonce) const;
    size_t size() const;
    size_t capacity() const { return capacity_; }

private:
    const size_t capacity_;
    mutable std::mutex mu_;
    std::set<Nonce> seen_;
    std::deque<Nonce> order_;  // oldest first
};

}  // namespace quorvel::sync
