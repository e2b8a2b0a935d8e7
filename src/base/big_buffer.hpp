#pragma once
// Room for large byte buffers that are filled right after they are made: a
// screenshot's pixels and its PNG run to tens of megabytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// The size of a transparent huge page on x86-64 (and arm64 with 4 KiB pages).
inline constexpr size_t kHugePageBytes = size_t{2} << 20;

// Makes `v` able to hold `n` bytes without moving (as reserve does) and, when
// the new memory is large, asks the kernel to back it with huge pages once
// it is touched. Memory fresh from the system is otherwise faulted in one
// 4 KiB page at a time, which for a 4K screenshot costs more than the work
// done on the pixels (and far more under a hypervisor); 2 MiB at a time it
// is a few hundred faults fewer per megabyte. Only advice: where the kernel
// has no huge pages to give, or the memory was in use before, nothing
// changes.
void reserve_large(std::vector<uint8_t>& v, size_t n);
// The same for a text.
void reserve_large(std::string& s, size_t n);

// The same advice for `n` bytes at `p` that the caller has allocated and is
// about to fill whole.
void advise_huge_pages(void* p, size_t n);

}  // namespace quorvel
