#include "base/big_buffer.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quorvel {

namespace {

// Below this a buffer holds at most one whole huge page: not worth a system
// call.
constexpr size_t kMinAdvised = 2 * kHugePageBytes;

}  // namespace

void advise_huge_pages(void* p, size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (p == nullptr || n < kMinAdvised) return;
    // Only whole huge pages inside the buffer: past its ends the memory is
    // other allocations', which would get huge pages they may barely use.
    const auto begin = reinterpret_cast<uintptr_t>(p);
    const uintptr_t first = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const uintptr_t last = (begin + n) & ~(kHugePageBytes - 1);
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

void reserve_large(std::vector<uint8_t>& v, size_t n) {
    if (v.capacity() >= n) return;
    v.reserve(n);
    // Advise from the end of the bytes already there (copied, so touched).
    advise_huge_pages(v.data() + v.size(), n - v.size());
}

}  // namespace quorvel
