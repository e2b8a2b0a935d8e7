#include "sync/timings.hpp"

#include <algorithm>

namespace quorvel::sync {

int64_t body_allowance_ms(const FrameTimeouts& t, uint64_t n) {
    const uint64_t mib = (n + (uint64_t{1} << 20) - 1) >> 20;
    const int64_t grown = t.body_base_ms + static_cast<int64_t>(mib) * t.body_ms_per_mib;
    return std::min(grown, t.body_max_ms);
}

int64_t write_allowance_ms(const FrameTimeouts& t, uint64_t n) { return body_allowance_ms(t, n + 4); }

}  // namespace quorvel::sync
