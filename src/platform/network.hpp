#pragma once
// TCP and UDP sockets with time-outs, and this computer's IPv4 addresses.
//
// Addresses are numeric texts, never host names: dotted IPv4 ("192.168.1.5")
// or IPv6 without brackets ("fe80::1%eth0"). Nothing here resolves a name.
//
// Threads: Network may be used from any thread at once. A socket object
// belongs to one thread at a time; it is closed when destroyed.
//
// Time-outs are milliseconds: negative waits without limit, 0 does not wait.
// For sends and receives the time-out bounds each wait for progress, as a
// socket's send and receive time-out options do, not the whole transfer.
//
// Error texts are the system's own words for the failure ("Connection
// refused", "Connection timed out"), so callers can put them behind their own
// prefix. Failures are values; nothing throws.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace quorvel::platform {

struct SocketAddress {
    std::string ip{};  // numeric text
    uint16_t port = 0;
    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// The error text of a receive that met the end of the stream before it had
// every byte it needed.
inline constexpr const char* kConnectionClosedError = "Connection closed by peer";

// A connected TCP stream.
class StreamSocket {
public:
    virtual ~StreamSocket() = default;

    // Sends every byte (a partial send is followed by more; an interrupted one
    // is repeated). Never raises SIGPIPE: a closed peer is an error.
    virtual Status send_all(std::span<const uint8_t> bytes, int64_t timeout_ms) = 0;

    // Receives what has arrived, at most `buffer.size()` bytes, waiting up to
    // `timeout_ms` for the first. 0 means the peer ended the stream; a
    // time-out is an error.
    virtual Result<size_t> recv_some(std::span<uint8_t> buffer, int64_t timeout_ms) = 0;

    // Fills `buffer` completely; the end of the stream before that fails with
    // kConnectionClosedError.
    Status recv_exact(std::span<uint8_t> buffer, int64_t timeout_ms) {
        size_t got = 0;
        while (got < buffer.size()) {
            Result<size_t> n = recv_some(buffer.subspan(got), timeout_ms);
            if (!n) return err(n.error());
            if (*n == 0) return err(kConnectionClosedError);
            got += *n;
        }
        return {};
    }

    virtual Result<SocketAddress> local_address() = 0;  // getsockname
    virtual Result<SocketAddress> peer_address() = 0;   // getpeername

    // Closes now; later calls fail. The destructor closes too.
    virtual void close() = 0;
};

// A listening TCP socket.
class Listener {
public:
    virtual ~Listener() = default;

    // Waits up to `timeout_ms` for one connection. Success with a null pointer
    // means none arrived in time ("nothing waiting" is not an error).
    virtual Result<std::unique_ptr<StreamSocket>> accept(int64_t timeout_ms) = 0;

    // The bound address; the port is the real one after binding to port 0.
    virtual Result<SocketAddress> local_address() = 0;

    virtual void close() = 0;
};

struct ListenOptions {
    std::string ip = "0.0.0.0";  // IPv4; "0.0.0.0" is every interface
    uint16_t port = 0;           // 0: the system picks one
    int backlog = 128;
    // Lets a new listener bind while connections of an earlier one linger in
    // TIME_WAIT. On POSIX this never lets two live listeners share a port.
    bool reuse_address = true;
};

// One IPv4 address of a network interface, with the interface's flags and
// the address's own state.
struct LocalAddress {
    std::string interface_name{};  // "eth0", "lo"; an address label ("eth0:1") where one is set
    std::string ip{};              // dotted decimal
    bool up = false;
    bool loopback = false;
    bool point_to_point = false;
    bool running = false;
    // False when the kernel marks the address tentative, deprecated (its
    // preferred lifetime has run out, or was set to 0) or failed
    // duplicate-address detection: it may still answer, but new connections
    // should not be pointed at it. True when the system cannot tell.
    bool preferred = true;
};

class Network {
public:
    virtual ~Network() = default;

    // Creates, binds and listens. Fails with the failing step's error text.
    virtual Result<std::unique_ptr<Listener>> listen_tcp(const ListenOptions& options) = 0;

    // Connects to `to` (IPv4 or IPv6) within `timeout_ms`.
    virtual Result<std::unique_ptr<StreamSocket>> connect_tcp(const SocketAddress& to,
                                                              int64_t timeout_ms) = 0;

    // The local IPv4 address the system would use to reach `to`, learnt from a
    // UDP socket bound to 0.0.0.0:0 and connected to `to`. No datagram is sent.
    virtual Result<std::string> route_local_address(const SocketAddress& to) = 0;

    // Every IPv4 address of every interface, in the system's order, whatever
    // its state.
    virtual Result<std::vector<LocalAddress>> local_ipv4_addresses() = 0;
};

}  // namespace quorvel::platform
