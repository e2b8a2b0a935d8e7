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

// A scripted stream: each call delivers (or takes) up to `bytes_per_call`
// bytes and moves the clock on by `ms_per_call`.
struct Pacer {
    FakeClock& clock;
    size_t bytes_per_call;
    int64_t ms_per_call;
    int calls = 0;
    size_t step(size_t room) {
        ++calls;
        clock.advance_ms(ms_per_call);
        return std::min(room, bytes_per_call);
    }
};

RecvFn paced_source(Pacer& pacer, uint32_t length) {
    auto stream = std::make_shared<Bytes>(4 + static_cast<size_t>(length), 0xCD);
    const auto header = encode_frame_length(length);
    std::copy(header.begin(), header.end(), stream->begin());
    auto pos = std::make_shared<size_t>(0);
    return [&pacer, stream, pos](uint8_t* buf, size_t room, int64_t) -> Result<size_t> {
        const size_t n = std::min(pacer.step(room), stream->size() - *pos);
        std::copy_n(stream->begin() + static_cast<std::ptrdiff_t>(*pos), n, buf);
        *pos += n;
        return n;
    };
}

// The length field has its own deadline; after the grace time the frame must
// keep up the least average rate since it began, however long it is.
TEST(ReadFrame, HeaderDeadlineAndLeastAverageRate) {
    const FrameTimeouts t{400, 400, 100, 400};  // 100 bytes/s after 400 ms
    EXPECT_EQ(frame_due_ms(t, 1000, 0), 1400);
    EXPECT_EQ(frame_due_ms(t, 1000, 50), 1900);
    EXPECT_EQ(frame_due_ms(FrameTimeouts{400, 400, 0, 400}, 1000, 1'000'000), 1400);

    struct Case {
        const char* name;
        uint32_t length;
        size_t bytes_per_call;
        int64_t ms_per_call;
        bool ok;
    };
    for (const Case& c : {
             // 10 bytes per 50 ms is 200 bytes/s: a 2000-byte body takes 10 s.
             Case{"steady and long", 2000, 10, 50, true},
             // 1 byte per 20 ms is 50 bytes/s: behind after about 800 ms.
             Case{"drip", 2000, 1, 20, false},
             Case{"slow header", 10, 1, 150, false},
             // All within the grace time, however unevenly.
             Case{"short burst", 30, 30, 390, true},
         }) {
        FakeClock clock;
        Pacer pacer{clock, c.bytes_per_call, c.ms_per_call};
        auto r = read_frame(paced_source(pacer, c.length), clock, t);
        EXPECT_EQ(r.ok(), c.ok) << c.name;
        if (!r.ok()) {
            EXPECT_EQ(r.error(), kErrTimedOut) << c.name;
        }
    }
}

// With the product's timings a picture at the default 8 MiB limit (Base64 in
// JSON: about 11 MB) arrives over a link that carries it steadily at
// 100 KiB/s, on both ends of the exchange, while a sender below 64 KiB/s is
// cut off once the first 4 s have passed.
TEST(ReadFrame, ProductTimingsTakeSlowSteadyLinksAndCutSlowDrips) {
    const SyncTimings product;
    const uint32_t length = 11'200'000;
    {
        FakeClock clock;
        const int64_t start = clock.steady_ms();
        Pacer pacer{clock, 10 * 1024, 100};  // 100 KiB/s
        auto r = read_frame(paced_source(pacer, length), clock, product.request);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->size(), length);
        EXPECT_GT(clock.steady_ms() - start, 100'000) << "about 110 s of fake time";
    }
    {
        FakeClock clock;
        const int64_t start = clock.steady_ms();
        Pacer pacer{clock, 3 * 1024, 100};  // 30 KiB/s
        auto r = read_frame(paced_source(pacer, length), clock, product.request);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), kErrTimedOut);
        // Behind from 30 * t < 64 * (t - 4), that is after about 7.5 s.
        EXPECT_GE(clock.steady_ms() - start, 7000);
        EXPECT_LE(clock.steady_ms() - start, 8000);
    }
    for (const FrameTimeouts* sender : {&product.push_reply, &product.test_reply}) {
        FakeClock clock;
        Pacer pacer{clock, 10 * 1024, 100};
        size_t taken = 0;
        SendFn peer = [&](const uint8_t*, size_t n, int64_t) -> Result<size_t> {
            const size_t k = pacer.step(n);
            taken += k;
            return k;
        };
        Status st = write_frame(peer, Bytes(length, 0x11), clock, *sender);
        ASSERT_TRUE(st.ok()) << st.error();
        EXPECT_EQ(taken, 4u + length);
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
