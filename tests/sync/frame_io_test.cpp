#include "sync/frame_io.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/posix/network.hpp"

namespace quorvel::sync {
namespace {

// A connected pair of stream sockets. The test writes raw bytes into one end
// and the code under test reads frames from the other.
class SocketPair {
public:
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        reader_ = fds[0];
        writer_ = fds[1];
    }
    ~SocketPair() {
        ::close(reader_);
        if (writer_ >= 0) ::close(writer_);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    void write_all(std::span<const uint8_t> bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(writer_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            ASSERT_GT(n, 0) << std::strerror(errno);
            bytes = bytes.subspan(static_cast<size_t>(n));
        }
    }
    void write_all(std::initializer_list<uint8_t> bytes) {
        write_all(std::span<const uint8_t>(bytes.begin(), bytes.size()));
    }
    void close_writer() {
        ::close(writer_);
        writer_ = -1;
    }

    // What is still unread on the reading end, without waiting.
    Bytes unread() {
        Bytes out;
        uint8_t buf[4096];
        while (true) {
            const ssize_t n = ::recv(reader_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    // The reading end as a frame source; each wait is bounded by the time
    // left on `clock`.
    RecvFn source(const Clock& clock) {
        const int fd = reader_;
        return [fd, &clock](uint8_t* buf, size_t n, int64_t deadline_ms) -> Result<size_t> {
            while (true) {
                const int64_t left = std::max<int64_t>(0, deadline_ms - clock.steady_ms());
                pollfd p{fd, POLLIN, 0};
                const int rc = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 60'000)));
                if (rc < 0 && errno == EINTR) continue;
                if (rc < 0) return err(std::strerror(errno));
                if (rc == 0) return err(std::string(kErrTimedOut));
                const ssize_t got = ::recv(fd, buf, n, 0);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return err(std::strerror(errno));
                return static_cast<size_t>(got);
            }
        };
    }

private:
    int reader_ = -1;
    int writer_ = -1;
};

class FrameOverSocketPair : public ::testing::Test {
protected:
    FakeClock clock;
    SocketPair pair;
    // The fake clock stands still, so this deadline never passes; a test that
    // hung would be stopped by the poll limit in the source instead.
    int64_t deadline() const { return clock.steady_ms() + 60'000; }

    Result<Bytes> read() { return read_frame(pair.source(clock), clock, deadline()); }
};

TEST_F(FrameOverSocketPair, LengthZeroIsIllegal) {
    pair.write_all({0, 0, 0, 0, 'x'});
    auto r = read();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kErrFrameLength);
}

TEST_F(FrameOverSocketPair, LengthsAboveTheLimitFailWithoutReadingTheBody) {
    for (uint32_t n : {kMaxFrameBody + 1, uint32_t{0xFFFFFFFF}}) {
        SCOPED_TRACE(n);
        const auto header = encode_frame_length(n);
        pair.write_all(header);
        pair.write_all({'b', 'o', 'd', 'y'});
        auto r = read();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kErrFrameLength);
        EXPECT_EQ(pair.unread(), (Bytes{'b', 'o', 'd', 'y'}));
    }
}

TEST_F(FrameOverSocketPair, LengthOneReadsOneByte) {
    pair.write_all({1, 0, 0, 0, 0x7F, 0x55});
    auto r = read();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Bytes{0x7F});
    EXPECT_EQ(pair.unread(), Bytes{0x55});
}

TEST_F(FrameOverSocketPair, LargestLegalFrameIsRead) {
    Bytes body(kMaxFrameBody);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
    // The socket buffer holds far less than 40 MiB: the writer runs beside the reader.
    std::thread writer([&] {
        pair.write_all(encode_frame_length(kMaxFrameBody));
        pair.write_all(body);
    });
    auto r = read();
    writer.join();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), body.size());
    EXPECT_TRUE(*r == body);
}

TEST_F(FrameOverSocketPair, ShortHeaderIsATransportError) {
    pair.write_all({5, 0});
    pair.close_writer();
    auto r = read();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kErrStreamClosed);
}

TEST_F(FrameOverSocketPair, StreamEndingInsideTheBodyIsATransportError) {
    pair.write_all({10, 0, 0, 0, 1, 2, 3});
    pair.close_writer();
    auto r = read();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kErrStreamClosed);
}

TEST_F(FrameOverSocketPair, WrittenFrameReadsBack) {
    const Key32 key = derive_sync_key("0123456789abcdef");
    auto body = seal_frame(key, R"({"t":"hello"})");
    ASSERT_TRUE(body);
    Bytes wire;
    SendFn into_wire = [&](const uint8_t* buf, size_t n, int64_t) -> Result<size_t> {
        // Accepts a few bytes at a time, as a busy socket would.
        const size_t take = std::min<size_t>(n, 5);
        wire.insert(wire.end(), buf, buf + take);
        return take;
    };
    ASSERT_TRUE(write_frame(into_wire, *body, clock, deadline()));
    ASSERT_EQ(wire.size(), 4 + body->size());
    pair.write_all(wire);
    auto r = read();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, *body);
    auto plain = open_frame(key, *r);
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(plain->begin(), plain->end()), R"({"t":"hello"})");
}

// ---- the reader's memory and time bounds, over scripted sources -----------

TEST(ReadFrame, BufferGrowsWithArrivingBytesNotWithTheAnnouncedLength) {
    FakeClock clock;
    // Announces 40 MiB, then delivers 10 bytes and ends.
    Bytes stream = {0x00, 0x00, 0x80, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    size_t pos = 0;
    size_t largest_room = 0;
    RecvFn src = [&](uint8_t* buf, size_t n, int64_t) -> Result<size_t> {
        largest_room = std::max(largest_room, n);
        const size_t k = std::min(n, stream.size() - pos);
        std::copy_n(stream.begin() + static_cast<ptrdiff_t>(pos), k, buf);
        pos += k;
        return k;
    };
    auto r = read_frame(src, clock, clock.steady_ms() + 1000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kErrStreamClosed);
    EXPECT_LE(largest_room, size_t{64 * 1024});
}

TEST(ReadFrame, DeadlineBoundsTheWholeFrameAgainstATrickle) {
    FakeClock clock;
    const int64_t deadline = clock.steady_ms() + 1000;
    Bytes stream = {100, 0, 0, 0};
    stream.resize(4 + 100, 0xAB);
    size_t pos = 0;
    int calls = 0;
    // One byte per call, 100 ms apart: each call alone is well inside any
    // per-read time-out, the frame as a whole is not.
    RecvFn trickle = [&](uint8_t* buf, size_t, int64_t) -> Result<size_t> {
        ++calls;
        clock.advance_ms(100);
        buf[0] = stream[pos++];
        return size_t{1};
    };
    auto r = read_frame(trickle, clock, deadline);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kErrTimedOut);
    EXPECT_EQ(calls, 10);
}

// The length field has its own deadline; the body's grows with the length
// it announces, up to a cap.
TEST(ReadFrame, HeaderAndBodyDeadlines) {
    const FrameTimeouts t{400, 400, 100, 900, 400};
    EXPECT_EQ(body_allowance_ms(t, 1), 500);
    EXPECT_EQ(body_allowance_ms(t, 1u << 20), 500);
    EXPECT_EQ(body_allowance_ms(t, (1u << 20) + 1), 600);
    EXPECT_EQ(body_allowance_ms(t, kMaxFrameBody), 900);

    struct Case {
        const char* name;
        uint32_t length;
        size_t bytes_per_call;
        int64_t ms_per_call;
        bool ok;
    };
    // A 10-byte body gets 500 ms. One byte per 100 ms: the header (4 calls)
    // makes it, the body (10 calls) does not. Ten bytes in two calls do.
    for (const Case& c : {Case{"drip", 10, 1, 100, false}, Case{"steady", 10, 5, 100, true},
                          Case{"slow header", 10, 1, 150, false}}) {
        FakeClock clock;
        Bytes stream(4 + c.length, 0xCD);
        const auto header = encode_frame_length(c.length);
        std::copy(header.begin(), header.end(), stream.begin());
        size_t pos = 0;
        RecvFn src = [&](uint8_t* buf, size_t room, int64_t) -> Result<size_t> {
            clock.advance_ms(c.ms_per_call);
            const size_t n = std::min({room, c.bytes_per_call, stream.size() - pos});
            std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(pos), n, buf);
            pos += n;
            return n;
        };
        auto r = read_frame(src, clock, t);
        EXPECT_EQ(r.ok(), c.ok) << c.name;
        if (!r.ok()) {
            EXPECT_EQ(r.error(), kErrTimedOut) << c.name;
        }
    }
}

TEST(ReadFrame, SourceErrorPassesThroughUnchanged) {
    FakeClock clock;
    RecvFn broken = [](uint8_t*, size_t, int64_t) -> Result<size_t> {
        return err("Connection reset by peer");
    };
    auto r = read_frame(broken, clock, clock.steady_ms() + 1000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Connection reset by peer");
}

TEST(WriteFrame, WritesLow32BitsUncheckedAndStopsOnAStalledPeer) {
    FakeClock clock;
    Bytes wire;
    SendFn all = [&](const uint8_t* buf, size_t n, int64_t) -> Result<size_t> {
        wire.insert(wire.end(), buf, buf + n);
        return n;
    };
    // Over the reader's limit: the writer sends it anyway, the reader refuses it.
    Bytes big(kMaxFrameBody + 1, 0);
    ASSERT_TRUE(write_frame(all, big, clock, clock.steady_ms() + 1000));
    ASSERT_EQ(wire.size(), 4 + big.size());
    EXPECT_EQ(decode_frame_length(std::span<const uint8_t, 4>(wire.data(), 4)), kMaxFrameBody + 1);

    SendFn stalled = [](const uint8_t*, size_t, int64_t) -> Result<size_t> { return size_t{0}; };
    Status st = write_frame(stalled, big, clock, clock.steady_ms() + 1000);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), kErrSendStalled);
}

// ---- the platform socket adapters, on loopback ------------------------------

TEST(SocketAdapters, FrameRoundTripOverLoopbackTcp) {
    auto clock = std::make_shared<SystemClock>();
    platform::posix::PosixNetwork net(clock);
    auto listener = net.listen_tcp({"127.0.0.1", 0, 8, true});
    ASSERT_TRUE(listener) << listener.error();
    auto local = (*listener)->local_address();
    ASSERT_TRUE(local);

    const Key32 key = derive_sync_key("0123456789abcdef");
    Bytes sent = seal_frame(key, std::string(200'000, 'q')).value();
    // Generous bounds that only matter if something hangs.
    const int64_t deadline = clock->steady_ms() + 20'000;

    std::thread client([&] {
        auto sock = net.connect_tcp(*local, 5'000);
        ASSERT_TRUE(sock) << sock.error();
        ASSERT_TRUE(write_frame(send_to(**sock, *clock), sent, *clock, deadline));
        auto reply = read_frame(recv_from(**sock, *clock), *clock, deadline);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(*reply, Bytes{42});
    });
    auto conn = (*listener)->accept(10'000);
    ASSERT_TRUE(conn && *conn);
    auto got = read_frame(recv_from(**conn, *clock), *clock, deadline);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, sent);
    EXPECT_TRUE(write_frame(send_to(**conn, *clock), Bytes{42}, *clock, deadline));
    client.join();
}

}  // namespace
}  // namespace quorvel::sync
