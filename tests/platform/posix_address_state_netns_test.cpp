// The address state the POSIX network reports, checked against addresses the
// test adds itself. A forked child makes a network namespace of its own, so
// nobody else sees the addresses and no packet can leave it; the child sends
// what the backend reported back over a pipe. Without the right to create a
// namespace, or without the `ip` tool, the test is skipped.
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/network.hpp"

namespace quorvel::platform::posix {
namespace {

constexpr int kSkipExit = 77;

struct Case {
    const char* ip_command;  // one line for `ip -batch`; empty for what the namespace starts with
    const char* name;        // the entry's interface name
    const char* ip;
    bool preferred;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"", "lo", "127.0.0.1", true},
        {"addr add 10.77.0.1/24 dev lo preferred_lft 0", "lo", "10.77.0.1", false},
        {"addr add 10.77.1.1/24 dev lo", "lo", "10.77.1.1", true},
        // getifaddrs names an address by its label.
        {"addr add 10.77.2.1/24 dev lo label lo:q preferred_lft 0", "lo:q", "10.77.2.1", false},
        {"addr add 10.77.2.2/24 dev lo label lo:r", "lo:r", "10.77.2.2", true},
        // A point-to-point address is known by its own end, not the peer's.
        {"addr add 10.77.3.1 peer 10.77.3.2 dev lo preferred_lft 0", "lo", "10.77.3.1", false},
        {"addr add 10.77.4.1 peer 10.77.4.2 dev lo", "lo", "10.77.4.1", true},
        // The same address twice on one interface, once deprecated.
        {"addr add 10.77.1.1/16 dev lo preferred_lft 0", "lo", "10.77.1.1", false},
    };
    return all;
}

// Enough addresses ahead of the cases that the kernel's answer spans several
// reads.
constexpr int kFiller = 1000;
std::string filler_ip(int i) {
    return "10.78." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

void write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// The child: a namespace of its own, the addresses, then one line per entry
// the backend reports ("name ip 0|1"), or an error text. Never returns.
[[noreturn]] void run_child(int out) {
    if (::unshare(CLONE_NEWNET) != 0) {
        write_all(out, std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno));
        ::_exit(kSkipExit);
    }
    FILE* ip = ::popen("ip -batch - 2>&1", "w");
    if (!ip) {
        write_all(out, "popen failed");
        ::_exit(1);
    }
    std::string script = "link set lo up\n";
    for (int i = 0; i < kFiller; ++i) script += "addr add " + filler_ip(i) + "/32 dev lo\n";
    for (const Case& c : cases()) {
        if (*c.ip_command) script += std::string(c.ip_command) + "\n";
    }
    std::fwrite(script.data(), 1, script.size(), ip);
    const int status = ::pclose(ip);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const bool missing = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 127;
        write_all(out, missing ? "the ip tool is missing" : "ip -batch failed");
        ::_exit(missing ? kSkipExit : 1);
    }
    PosixNetwork net;
    Result<std::vector<LocalAddress>> list = net.local_ipv4_addresses();
    if (!list) {
        write_all(out, "local_ipv4_addresses: " + list.error());
        ::_exit(1);
    }
    std::string report;
    for (const LocalAddress& a : *list) {
        report += a.interface_name + " " + a.ip + " " + (a.preferred ? "1" : "0") + "\n";
    }
    write_all(out, report);
    ::_exit(0);
}

struct ChildResult {
    int exit_code = -1;
    std::string output;
};

ChildResult run_in_own_namespace() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, "pipe failed"};
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t pid = ::fork();
    if (pid < 0) return {-1, "fork failed"};
    if (pid == 0) {
        ::close(fds[0]);
        run_child(fds[1]);
    }
    ::close(fds[1]);
    ChildResult r;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.output.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(PosixNetworkAddressState, TentativeOrDeprecatedAddressesAreNotPreferred) {
    const ChildResult child = run_in_own_namespace();
    if (child.exit_code == kSkipExit) GTEST_SKIP() << child.output;
    ASSERT_EQ(child.exit_code, 0) << child.output;

    // Preferred states per (name, ip), in the order reported.
    std::map<std::pair<std::string, std::string>, std::vector<bool>> seen;
    std::istringstream lines(child.output);
    std::string name, ip;
    int preferred = 0;
    while (lines >> name >> ip >> preferred) seen[{name, ip}].push_back(preferred != 0);

    std::map<std::pair<std::string, std::string>, std::vector<bool>> expected;
    for (const Case& c : cases()) expected[{c.name, c.ip}].push_back(c.preferred);
    for (auto& [key, states] : expected) {
        std::vector<bool> got = seen[key];
        // Which of two equal addresses comes first is the kernel's choice.
        std::sort(got.begin(), got.end());
        std::sort(states.begin(), states.end());
        EXPECT_EQ(got, states) << key.first << " " << key.second;
    }
    EXPECT_EQ(seen.count({"lo", "10.77.3.2"}), 0u) << "the far end of a point-to-point address";

    int filler_preferred = 0;
    for (int i = 0; i < kFiller; ++i) {
        auto hit = seen.find({"lo", filler_ip(i)});
        if (hit != seen.end() && hit->second == std::vector<bool>{true}) ++filler_preferred;
    }
    EXPECT_EQ(filler_preferred, kFiller);
}

}  // namespace
}  // namespace quorvel::platform::posix
