// The proportional set size of a group of processes as if nothing else on the
// machine mapped their pages: each resident page counts once, split evenly
// among the given processes that map it. The kernel's own PSS splits a page
// among every process that maps it, so another program's WebKit processes
// (or another copy of ours) lower our figure by an amount that depends on
// what else happens to run. Reads /proc/<pid>/maps and /proc/<pid>/pagemap,
// which gives page frame numbers only to root.
// Usage: tree_pss <pid>...   prints "<pid> <KiB>" per process, then "total <KiB>"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint64_t kPresent = uint64_t{1} << 63;
constexpr uint64_t kPfnMask = (uint64_t{1} << 55) - 1;

struct Range {
    uint64_t start;
    uint64_t end;
};

std::vector<Range> ranges_of(int pid) {
    std::vector<Range> out;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        uint64_t start = 0, end = 0;
        char dash = 0;
        std::istringstream in(line);
        in >> std::hex >> start >> dash >> end;
        // The vsyscall page lies outside what pagemap can read.
        if (in && line.find("[vsyscall]") == std::string::npos) out.push_back({start, end});
    }
    return out;
}

// The page frames of every resident page of `pid`; false when unreadable.
bool frames_of(int pid, std::vector<uint64_t>& frames) {
    const long page = sysconf(_SC_PAGESIZE);
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<uint64_t> buf(1 << 16);
    for (const Range& r : ranges_of(pid)) {
        for (uint64_t first = r.start / page; first < r.end / page;) {
            const uint64_t n = std::min<uint64_t>(buf.size(), r.end / page - first);
            const ssize_t got = ::pread(fd, buf.data(), n * sizeof(uint64_t), static_cast<off_t>(first * sizeof(uint64_t)));
            if (got <= 0) break;
            const uint64_t entries = static_cast<uint64_t>(got) / sizeof(uint64_t);
            for (uint64_t i = 0; i < entries; ++i) {
                if (buf[i] & kPresent) frames.push_back(buf[i] & kPfnMask);
            }
            first += entries;
        }
    }
    ::close(fd);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tree_pss <pid>...\n");
        return 2;
    }
    std::vector<int> pids;
    std::vector<std::vector<uint64_t>> frames;
    std::unordered_map<uint64_t, uint32_t> sharers;
    for (int i = 1; i < argc; ++i) {
        const int pid = std::atoi(argv[i]);
        std::vector<uint64_t> f;
        if (!frames_of(pid, f)) continue;  // ended meanwhile
        for (const uint64_t pfn : f) {
            // A frame number of 0 is what a reader without the right sees.
            if (pfn == 0) {
                std::fprintf(stderr, "tree_pss: page frames are hidden (needs root)\n");
                return 1;
            }
            ++sharers[pfn];
        }
        pids.push_back(pid);
        frames.push_back(std::move(f));
    }
    const double page_kib = static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024;
    double total = 0;
    for (size_t i = 0; i < pids.size(); ++i) {
        double kib = 0;
        for (const uint64_t pfn : frames[i]) kib += page_kib / sharers[pfn];
        total += kib;
        std::printf("%d %.0f\n", pids[i], kib);
    }
    std::printf("total %.0f\n", total);
    return 0;
}
