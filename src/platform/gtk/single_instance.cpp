/*
 * Makes one process per user and application id the primary: it holds an exclusive flock on a lock
 * file in a per-user folder and listens on a Unix socket beside it. A later launch that finds the
 * lock taken connects to that socket, sends its working folder and arguments, and waits for a
 * one-byte acknowledgement. A launch message is a magic tag, then a little-endian 32-bit string
 * count, then length-prefixed strings with the working folder first. The primary serves one
 * connection at a time on its listener thread and hands each decoded launch to the deliver
 * callback on that thread.
 */
#include "platform/gtk/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace quorvel::platform::gtk {
namespace {

namespace fs = std::filesystem;

// Every message starts with kMagic; decode_launch refuses anything that does not.
constexpr std::string_view kMagic = "QVL1";
constexpr char kAck = 'K';
// A secondary retries connecting every kConnectRetryMs until kConnectWaitMs has passed, so at most
// about 250 attempts of 20 ms each.
constexpr int64_t kConnectWaitMs = 5000;
constexpr int64_t kConnectRetryMs = 20;
// A single deadline of kAckWaitMs covers both sending and awaiting the acknowledgement;
// kClientReadMs limits how long the primary reads one client.
constexpr int64_t kAckWaitMs = 5000;
constexpr int64_t kClientReadMs = 2000;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Little-endian: 5 appends the bytes 05 00 00 00; get32 reverses this, and its caller must make
// sure four bytes exist at `at`.
void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t get32(std::string_view s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
    return v;
}

// The id becomes a path component, so only letters, digits, '.', '-' and '_' are allowed, up to 64
// characters; "." and ".." are refused because they would name the folder itself or its parent.
bool valid_app_id(const std::string& id) {
    if (id.empty() || id == "." || id == ".." || id.size() > 64) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Closes the descriptor it owns unless release() has handed it on, so an early error return in
// acquire closes the lock file and the socket.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

// sun_path also needs room for the terminating NUL, so a path as long as sun_path itself is
// refused.
Result<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (p.size() >= sizeof addr.sun_path) return err(p + ": path too long for a socket");
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return addr;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_fd(int fd, short events, Clock& clock, int64_t deadline_ms) {
    // Polls in slices of at most one second and measures the time left on the injected clock each
    // time. EINTR retries. Any revents counts as ready, including errors and hang-ups, which the
    // next send or recv then reports.
    for (;;) {
        const int64_t left = deadline_ms - clock.steady_ms();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
}

// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. EAGAIN waits for the socket
// to be writable until the deadline. Any other failure, or a send of zero bytes, gives false.
bool send_all(int fd, std::string_view data, Clock& clock, int64_t deadline_ms) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_fd(fd, POLLOUT, clock, deadline_ms)) return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

// The count includes the working folder. Folder "/h" with one argument "x" gives "QVL1", 02 00 00
// 00, 02 00 00 00 "/h", 01 00 00 00 "x": 19 bytes.
std::string encode_launch(const LaunchInfo& launch) {
    std::string s(kMagic);
    put32(s, static_cast<uint32_t>(launch.args.size() + 1));
    put32(s, static_cast<uint32_t>(launch.working_dir.size()));
    s += launch.working_dir;
    for (const std::string& a : launch.args) {
        put32(s, static_cast<uint32_t>(a.size()));
        s += a;
    }
    return s;
}

// Each length is compared with the bytes that remain, by subtraction, so `at` never passes the end
// and a huge length cannot wrap it. A count of zero is refused because the first string must be
// the working folder.
Result<LaunchInfo> decode_launch(std::string_view b) {
    if (b.size() > kMaxLaunchBytes) return err("launch message too large");
    if (b.size() < 8 || b.substr(0, 4) != kMagic) return err("not a launch message");
    const uint32_t count = get32(b, 4);
    if (count == 0) return err("launch message without a working folder");
    size_t at = 8;
    LaunchInfo launch;
    for (uint32_t i = 0; i < count; ++i) {
        if (b.size() - at < 4) return err("launch message cut short");
        const uint32_t len = get32(b, at);
        at += 4;
        if (b.size() - at < len) return err("launch message cut short");
        std::string text(b.substr(at, len));
        at += len;
        if (i == 0) {
            launch.working_dir = std::move(text);
        } else {
            launch.args.push_back(std::move(text));
        }
    }
    if (at != b.size()) return err("trailing bytes after the launch message");
    return launch;
}

// runtime_dir is used only when it is absolute; otherwise the folder is temp_dir/<id>-<uid>. An
// existing folder is accepted only if lstat, which does not follow links, finds a directory owned
// by uid. Group and other permission bits are then removed.
Result<fs::path> instance_dir(const std::string& app_id, const std::optional<std::string>& runtime_dir,
                              const fs::path& temp_dir, unsigned uid) {
    if (!valid_app_id(app_id)) return err("invalid application id for single instance: " + app_id);
    fs::path dir;
    if (runtime_dir && !runtime_dir->empty() && (*runtime_dir)[0] == '/') {
        dir = fs::path(*runtime_dir) / app_id;
    } else {
        dir = temp_dir / (app_id + "-" + std::to_string(uid));
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(dir.string() + ": " + errno_text(errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return err(dir.string() + ": " + errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return err(dir.string() + ": not a folder");
    if (st.st_uid != uid) return err(dir.string() + ": belongs to another user");
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        return err(dir.string() + ": " + errno_text(errno));
    }
    return dir;
}

SingleInstance::SingleInstance(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

// A byte on the wake pipe makes listen_loop return. The join comes before any descriptor is
// closed, so the thread never polls a closed descriptor.
SingleInstance::~SingleInstance() {
    if (thread_.joinable()) {
        const char b = 'q';
        (void)!::write(wake_fds_[1], &b, 1);
        thread_.join();
    }
    for (int fd : {listen_fd_, wake_fds_[0], wake_fds_[1], lock_fd_}) {
        if (fd >= 0) ::close(fd);
    }
}

// lock_fd_ is set only after everything succeeds, so a failed call leaves acquire callable again.
// The flock lasts as long as lock_fd_ stays open, and the kernel drops it if the process dies.
Result<InstanceRole> SingleInstance::acquire(const fs::path& dir, const LaunchInfo& launch, Deliver deliver) {
    if (lock_fd_ >= 0) return err("single instance already acquired");
    const fs::path lock_path = dir / "instance.lock";
    const fs::path socket_path = dir / "instance.sock";

    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return err(lock_path.string() + ": " + errno_text(errno));
    // LOCK_NB turns a held lock into EWOULDBLOCK at once, and that case hands the launch over as a
    // secondary.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return err(lock_path.string() + ": " + errno_text(errno));
        return hand_over(socket_path, launch);
    }

    // We are the first. A socket file left by a process that died is stale:
    // only the lock holder ever binds it.
    auto addr = socket_address(socket_path);
    if (!addr) return err(addr.error());
    ::unlink(socket_path.c_str());
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0) return err("socket: " + errno_text(errno));
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        return err(socket_path.string() + ": " + errno_text(errno));
    }
    ::chmod(socket_path.c_str(), 0600);
    if (::listen(listener.get(), 16) != 0) return err(socket_path.string() + ": " + errno_text(errno));
    if (::pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) return err("pipe: " + errno_text(errno));

    deliver_ = std::move(deliver);
    listen_fd_ = listener.release();
    try {
        thread_ = std::thread([this] { listen_loop(); });
    } catch (const std::system_error& e) {
        return err(std::string("single-instance thread: ") + e.what());
    }
    lock_fd_ = lock.release();
    return InstanceRole::Primary;
}

Result<InstanceRole> SingleInstance::hand_over(const fs::path& socket_path, const LaunchInfo& launch) {
    auto addr = socket_address(socket_path);
    if (!addr) return err(addr.error());
    const std::string message = encode_launch(launch);
    if (message.size() > kMaxLaunchBytes) return err("launch arguments too long to hand over");

    // The lock holder may still be between taking the lock and listening.
    const int64_t connect_deadline = clock_->steady_ms() + kConnectWaitMs;
    std::string last_error;
    for (;;) {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) return err("socket: " + errno_text(errno));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
            // The connect itself blocks; switching to non-blocking afterwards lets send_all and
            // the reads keep to the deadline.
            const int flags = ::fcntl(fd.get(), F_GETFL);
            ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
            const int64_t deadline = clock_->steady_ms() + kAckWaitMs;
            if (!send_all(fd.get(), message, *clock_, deadline)) {
                return err("the running instance did not take the launch");
            }
            ::shutdown(fd.get(), SHUT_WR);
            char ack = 0;
            for (;;) {
                if (!wait_fd(fd.get(), POLLIN, *clock_, deadline)) {
                    return err("the running instance did not confirm the launch");
                }
                const ssize_t n = ::recv(fd.get(), &ack, 1, 0);
                // Only the byte kAck makes this launch a secondary; end of stream or any other
                // byte counts as a refusal.
                if (n == 1 && ack == kAck) return InstanceRole::Secondary;
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                return err("the running instance refused the launch");
            }
        }
        // A failed connect, for example because the primary has not started listening yet, is
        // retried until connect_deadline.
        last_error = errno_text(errno);
        if (clock_->steady_ms() >= connect_deadline) {
            return err("another instance holds the lock but cannot be reached: " + last_error);
        }
        clock_->sleep_ms(kConnectRetryMs);
    }
}

// Accepted clients are non-blocking so that serve_client's reads keep to their deadline.
void SingleInstance::listen_loop() {
    pthread_setname_np(pthread_self(), "quorvel-instance");
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
        const int rc = ::poll(fds, 2, -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) continue;
        try {
            serve_client(client);
        } catch (...) {
            // A faulty launch never takes the listener down.
        }
        ::close(client);
    }
}

void SingleInstance::serve_client(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // Only a peer running under this process's own uid is served.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) return;

    std::string message;
    const int64_t deadline = clock_->steady_ms() + kClientReadMs;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            message.append(buf, static_cast<size_t>(n));
            // A message over kMaxLaunchBytes is dropped without an acknowledgement.
            if (message.size() > kMaxLaunchBytes) return;
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_fd(fd, POLLIN, *clock_, deadline)) return;
            continue;
        }
        return;
    }
    auto launch = decode_launch(message);
    if (!launch) return;
    // The acknowledgement is sent once decoding succeeds and before deliver_ runs, so the
    // secondary need not wait for delivery.
    const char ack = kAck;
    (void)::send(fd, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (deliver_) deliver_(std::move(launch).value());
}

}  // namespace quorvel::platform::gtk
