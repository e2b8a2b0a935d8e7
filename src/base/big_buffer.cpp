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

namespace {

template <typename Buffer>
void reserve_large_in(Buffer& b, size_t n) {
    if (b.capacity() >= n) return;
    // The advice comes before the bytes already there are copied over:
    // copied after it, they too are faulted in by huge pages.
    Buffer fresh;
    fresh.reserve(n);
    advise_huge_pages(fresh.data(), n);
    fresh.insert(fresh.end(), b.begin(), b.end());
    b.swap(fresh);
}

}  // namespace

void reserve_large(std::string& s, size_t n) { reserve_large_in(s, n); }

void reserve_large(std::vector<uint8_t>& v, size_t n) { reserve_large_in(v, n); }

}  // namespace quorvel
