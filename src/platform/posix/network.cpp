#include "platform/posix/network.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

namespace quorvel::platform::posix {
namespace {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Owns one descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        // close() is not retried on EINTR: on Linux the descriptor is gone either way.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct SockAddr {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    int family() const { return storage.ss_family; }
};

Result<SockAddr> parse_address(const SocketAddress& a, bool ipv4_only) {
    addrinfo hints{};
    hints.ai_family = ipv4_only ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string port = std::to_string(a.port);
    if (a.ip.empty() || getaddrinfo(a.ip.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
        return err("Invalid address: " + a.ip);
    }
    SockAddr out;
    std::memcpy(&out.storage, found->ai_addr, found->ai_addrlen);
    out.length = found->ai_addrlen;
    freeaddrinfo(found);
    return out;
}

Result<SocketAddress> to_socket_address(const sockaddr_storage& s, socklen_t length) {
    char host[NI_MAXHOST] = {};
    char serv[NI_MAXSERV] = {};
    int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&s), length, host, sizeof host, serv,
                         sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV);
    if (rc != 0) return err(gai_strerror(rc));
    return SocketAddress{host, static_cast<uint16_t>(std::strtoul(serv, nullptr, 10))};
}

Result<SocketAddress> sock_name(int fd, bool peer) {
    if (fd < 0) return err(errno_text(EBADF));
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&s), &len)
                  : getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
    if (rc != 0) return err(errno_text(errno));
    return to_socket_address(s, len);
}

// Waits for `events` on `fd`. True when ready (or in error: the next call on
// the socket reports it), false on time-out.
Result<bool> wait_for(const Clock& clock, int fd, short events, int64_t timeout_ms) {
    const int64_t deadline = timeout_ms < 0 ? 0 : clock.steady_ms() + timeout_ms;
    for (;;) {
        int wait = -1;
        if (timeout_ms >= 0) {
            int64_t left = std::max<int64_t>(0, deadline - clock.steady_ms());
            wait = static_cast<int>(std::min<int64_t>(left, INT_MAX));
        }
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, wait);
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return err(errno_text(errno));
    }
}

class PosixStreamSocket final : public StreamSocket {
public:
    PosixStreamSocket(Fd fd, std::shared_ptr<Clock> clock)
        : fd_(std::move(fd)), clock_(std::move(clock)) {}

    Status send_all(std::span<const uint8_t> bytes, int64_t timeout_ms) override {
        if (!fd_.valid()) return err(errno_text(EBADF));
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(fd_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n == 0) return err("send accepted no bytes");
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return err(errno_text(errno));
            Result<bool> ready = wait_for(*clock_, fd_.get(), POLLOUT, timeout_ms);
            if (!ready) return err(ready.error());
            if (!*ready) return err(errno_text(ETIMEDOUT));
        }
        return {};
    }

    Result<size_t> recv_some(std::span<uint8_t> buffer, int64_t timeout_ms) override {
        if (!fd_.valid()) return err(errno_text(EBADF));
        for (;;) {
            ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
            if (n >= 0) return static_cast<size_t>(n);
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return err(errno_text(errno));
            Result<bool> ready = wait_for(*clock_, fd_.get(), POLLIN, timeout_ms);
            if (!ready) return err(ready.error());
            if (!*ready) return err(errno_text(ETIMEDOUT));
        }
    }

    Result<SocketAddress> local_address() override { return sock_name(fd_.get(), false); }
    Result<SocketAddress> peer_address() override { return sock_name(fd_.get(), true); }
    void close() override { fd_.reset(); }

private:
    Fd fd_;
    std::shared_ptr<Clock> clock_;
};

class PosixListener final : public Listener {
public:
    PosixListener(Fd fd, std::shared_ptr<Clock> clock) : fd_(std::move(fd)), clock_(std::move(clock)) {}

    Result<std::unique_ptr<StreamSocket>> accept(int64_t timeout_ms) override {
        if (!fd_.valid()) return err(errno_text(EBADF));
        Result<bool> ready = wait_for(*clock_, fd_.get(), POLLIN, timeout_ms);
        if (!ready) return err(ready.error());
        if (!*ready) return std::unique_ptr<StreamSocket>();
        int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // A connection that went away between poll and accept is no
            // connection at all.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
                return std::unique_ptr<StreamSocket>();
            }
            return err(errno_text(errno));
        }
        return std::unique_ptr<StreamSocket>(std::make_unique<PosixStreamSocket>(Fd(fd), clock_));
    }

    Result<SocketAddress> local_address() override { return sock_name(fd_.get(), false); }
    void close() override { fd_.reset(); }

private:
    Fd fd_;
    std::shared_ptr<Clock> clock_;
};

// The state of one IPv4 address, as the kernel's address list reports it.
struct AddressState {
    std::string name{};  // the address's label, which is what getifaddrs names it by
    std::string ip{};    // dotted decimal
    bool preferred = true;
    bool taken = false;  // already given to one entry of the getifaddrs list
};

#if defined(__linux__)

// The kernel answers an address dump at once; the bound only keeps a wedged
// socket from stalling whoever asked for the address list.
constexpr int64_t kAddressDumpTimeoutMs = 2000;
constexpr uint32_t kAddressDumpSeq = 1;

// One RTM_NEWADDR payload (ifaddrmsg and its attributes); nothing for
// another family or a message too short to hold one.
std::optional<AddressState> parse_ipv4_address(const char* p, size_t n) {
    ifaddrmsg m{};
    if (n < sizeof m) return std::nullopt;
    std::memcpy(&m, p, sizeof m);
    if (m.ifa_family != AF_INET) return std::nullopt;
    uint32_t flags = m.ifa_flags;  // the low 8 bits; IFA_FLAGS, when sent, has them all
    std::optional<in_addr> local;
    std::optional<in_addr> address;
    std::optional<std::string> label;
    for (size_t off = NLMSG_ALIGN(sizeof m); off + sizeof(rtattr) <= n;) {
        rtattr a{};
        std::memcpy(&a, p + off, sizeof a);
        if (a.rta_len < sizeof a || a.rta_len > n - off) break;
        const char* data = p + off + RTA_LENGTH(0);
        const size_t size = a.rta_len - RTA_LENGTH(0);
        in_addr in{};
        switch (a.rta_type) {
            case IFA_LOCAL:
            case IFA_ADDRESS:
                if (size < sizeof in) break;
                std::memcpy(&in, data, sizeof in);
                (a.rta_type == IFA_LOCAL ? local : address) = in;
                break;
            case IFA_LABEL:
                label = std::string(data, strnlen(data, size));
                break;
            case IFA_FLAGS:
                if (size >= sizeof flags) std::memcpy(&flags, data, sizeof flags);
                break;
            default:
                break;
        }
        off += RTA_ALIGN(a.rta_len);
    }
    // On a point-to-point link IFA_ADDRESS is the far end; the own address is
    // IFA_LOCAL, and getifaddrs reports that one.
    const std::optional<in_addr>& own = local ? local : address;
    if (!own) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &*own, text, sizeof text)) return std::nullopt;
    AddressState s;
    s.ip = text;
    if (label) {
        s.name = *label;
    } else {
        char name[IF_NAMESIZE] = {};
        if (if_indextoname(m.ifa_index, name)) s.name = name;
    }
    s.preferred = (flags & (IFA_F_TENTATIVE | IFA_F_DEPRECATED | IFA_F_DADFAILED)) == 0;
    return s;
}

// Every IPv4 address with its state, from a netlink RTM_GETADDR dump.
// Nothing when the dump cannot be had (no netlink, a refusal, a time-out).
// An address added or removed during the dump may be missing from it; the
// caller then counts it as preferred, as it does without netlink.
std::optional<std::vector<AddressState>> ipv4_address_states(const Clock& clock) {
    Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd.valid()) return std::nullopt;
    struct {
        nlmsghdr header;
        ifaddrmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof request.body);
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = kAddressDumpSeq;
    request.body.ifa_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    while (::sendto(fd.get(), &request, request.header.nlmsg_len, 0,
                    reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        if (errno != EINTR) return std::nullopt;
    }

    std::vector<AddressState> out;
    // The kernel fills each reply up to about a page or two; 32 KiB holds any.
    std::vector<char> buffer(32 * 1024);
    const int64_t deadline = clock.steady_ms() + kAddressDumpTimeoutMs;
    for (;;) {
        Result<bool> ready = wait_for(clock, fd.get(), POLLIN,
                                      std::max<int64_t>(0, deadline - clock.steady_ms()));
        if (!ready || !*ready) return std::nullopt;
        sockaddr_nl from{};
        socklen_t from_length = sizeof from;
        // MSG_TRUNC makes a datagram larger than the buffer show its full size.
        ssize_t got = ::recvfrom(fd.get(), buffer.data(), buffer.size(), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &from_length);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return std::nullopt;
        }
        if (static_cast<size_t>(got) > buffer.size()) return std::nullopt;
        if (from.nl_pid != 0) continue;  // only the kernel answers a dump
        const size_t length = static_cast<size_t>(got);
        for (size_t off = 0; off + sizeof(nlmsghdr) <= length;) {
            nlmsghdr h{};
            std::memcpy(&h, buffer.data() + off, sizeof h);
            if (h.nlmsg_len < sizeof h || h.nlmsg_len > length - off) return std::nullopt;
            if (h.nlmsg_seq == kAddressDumpSeq) {
                if (h.nlmsg_type == NLMSG_DONE) return out;
                if (h.nlmsg_type == NLMSG_ERROR) return std::nullopt;
                if (h.nlmsg_type == RTM_NEWADDR) {
                    std::optional<AddressState> s = parse_ipv4_address(
                        buffer.data() + off + NLMSG_HDRLEN, h.nlmsg_len - NLMSG_HDRLEN);
                    if (s) out.push_back(std::move(*s));
                }
            }
            off += NLMSG_ALIGN(h.nlmsg_len);
        }
    }
}

#else

std::optional<std::vector<AddressState>> ipv4_address_states(const Clock&) { return std::nullopt; }

#endif

}  // namespace

PosixNetwork::PosixNetwork(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

Result<std::unique_ptr<Listener>> PosixNetwork::listen_tcp(const ListenOptions& options) {
    Result<SockAddr> addr = parse_address(SocketAddress{options.ip, options.port}, true);
    if (!addr) return err(addr.error());
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return err(errno_text(errno));
    if (options.reuse_address) {
        int one = 1;
        if (setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
            return err(errno_text(errno));
        }
    }
    if (::bind(fd.get(), addr->get(), addr->length) != 0) return err(errno_text(errno));
    if (::listen(fd.get(), options.backlog) != 0) return err(errno_text(errno));
    return std::unique_ptr<Listener>(std::make_unique<PosixListener>(std::move(fd), clock_));
}

Result<std::unique_ptr<StreamSocket>> PosixNetwork::connect_tcp(const SocketAddress& to,
                                                                int64_t timeout_ms) {
    Result<SockAddr> addr = parse_address(to, false);
    if (!addr) return err(addr.error());
    Fd fd(::socket(addr->family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return err(errno_text(errno));
    if (::connect(fd.get(), addr->get(), addr->length) != 0) {
        // An interrupted connect goes on in the background, like one in progress.
        if (errno != EINPROGRESS && errno != EINTR) return err(errno_text(errno));
        Result<bool> ready = wait_for(*clock_, fd.get(), POLLOUT, timeout_ms);
        if (!ready) return err(ready.error());
        if (!*ready) return err(errno_text(ETIMEDOUT));
        int so_error = 0;
        socklen_t len = sizeof so_error;
        if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) {
            return err(errno_text(errno));
        }
        if (so_error != 0) return err(errno_text(so_error));
    }
    return std::unique_ptr<StreamSocket>(std::make_unique<PosixStreamSocket>(std::move(fd), clock_));
}

Result<std::string> PosixNetwork::route_local_address(const SocketAddress& to) {
    Result<SockAddr> addr = parse_address(to, false);
    if (!addr) return err(addr.error());
    Fd fd(::socket(addr->family(), SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return err(errno_text(errno));
    if (addr->family() == AF_INET) {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = 0;
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
            return err(errno_text(errno));
        }
    }
    // A datagram socket's connect only picks the route; nothing is sent.
    while (::connect(fd.get(), addr->get(), addr->length) != 0) {
        if (errno != EINTR) return err(errno_text(errno));
    }
    Result<SocketAddress> local = sock_name(fd.get(), false);
    if (!local) return err(local.error());
    return local->ip;
}

Result<std::vector<LocalAddress>> PosixNetwork::local_ipv4_addresses() {
    // getifaddrs carries the interfaces' flags but not the addresses' state;
    // that comes from the kernel's address list, when it can be read.
    std::optional<std::vector<AddressState>> states = ipv4_address_states(*clock_);
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return err(errno_text(errno));
    std::vector<LocalAddress> out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        LocalAddress a;
        a.interface_name = i->ifa_name ? i->ifa_name : "";
        a.ip = text;
        a.up = (i->ifa_flags & IFF_UP) != 0;
        a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        a.point_to_point = (i->ifa_flags & IFF_POINTOPOINT) != 0;
        a.running = (i->ifa_flags & IFF_RUNNING) != 0;
        if (states) {
            // Both lists come in the kernel's order, so taking the first
            // unclaimed match pairs up an address that appears twice (the
            // same address with two prefix lengths on one interface).
            auto s = std::find_if(states->begin(), states->end(), [&](const AddressState& st) {
                return !st.taken && st.ip == a.ip && st.name == a.interface_name;
            });
            if (s != states->end()) {
                s->taken = true;
                a.preferred = s->preferred;
            }
        }
        out.push_back(std::move(a));
    }
    freeifaddrs(list);
    return out;
}

}  // namespace quorvel::platform::posix
