#include "sync/timings.hpp"

#include <limits>

namespace quorvel::sync {

int64_t frame_due_ms(const FrameTimeouts& t, int64_t start_ms, uint64_t done) {
    const int64_t base = start_ms + t.grace_ms;
    if (t.min_bytes_per_s <= 0) return base;
    // A frame is at most 40 MiB, so done * 1000 stays far inside 64 bits;
    // the cap only guards a caller that counts more.
    constexpr uint64_t kMaxDone = std::numeric_limits<int64_t>::max() / 2000;
    const uint64_t bytes = done < kMaxDone ? done : kMaxDone;
    return base + static_cast<int64_t>(bytes * 1000 / static_cast<uint64_t>(t.min_bytes_per_s));
}

}  // namespace quorvel::sync
