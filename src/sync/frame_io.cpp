#include "sync/frame_io.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "base/big_buffer.hpp"

namespace quorvel::sync {

namespace {

// The first allocation for a body; later ones double up to the announced size.
constexpr size_t kFirstChunk = 64 * 1024;

// When the next bytes of a frame are due: frame_due_ms of the frame begun at
// start_ms, `before` of its bytes moved ahead of the current buffer. A fixed
// deadline is a pace without grace time or rate.
struct Due {
    FrameTimeouts pace;  // grace_ms and min_bytes_per_s
    int64_t start_ms = 0;
    uint64_t before = 0;

    static Due fixed(int64_t deadline_ms) { return Due{FrameTimeouts{0, 0, 0, 0}, deadline_ms, 0}; }
    int64_t at(size_t have) const { return frame_due_ms(pace, start_ms, before + have); }
};

// Fills buf[have, want) from the stream, `have` updated as bytes arrive.
Status fill(const RecvFn& recv, const Clock& clock, const Due& due, uint8_t* buf, size_t& have, size_t want) {
    while (have < want) {
        const int64_t deadline_ms = due.at(have);
        if (clock.steady_ms() >= deadline_ms) return err(std::string(kErrTimedOut));
        const size_t room = want - have;
        auto got = recv(buf + have, room, deadline_ms);
        if (!got) return err(got.error());
        if (*got == 0) return err(std::string(kErrStreamClosed));
        // A source that claims more than it was given room for is broken;
        // trusting it would overrun the buffer.
        if (*got > room) return err("receive returned more bytes than asked");
        have += *got;
    }
    return {};
}

Result<uint32_t> read_length(const RecvFn& recv, const Clock& clock, const Due& due) {
    std::array<uint8_t, 4> header{};
    size_t have = 0;
    if (Status st = fill(recv, clock, due, header.data(), have, header.size()); !st) {
        return err(st.error());
    }
    const uint32_t n = decode_frame_length(header);
    if (!valid_frame_length(n)) return err(std::string(kErrFrameLength));
    return n;
}

Result<Bytes> read_body(const RecvFn& recv, const Clock& clock, const Due& due, uint32_t n) {
    Bytes body;
    size_t have = 0;
    size_t capacity = std::min<size_t>(n, kFirstChunk);
    while (true) {
        body.resize(capacity);
        if (Status st = fill(recv, clock, due, body.data(), have, capacity); !st) {
            return err(st.error());
        }
        if (capacity == n) break;
        capacity = std::min<size_t>(n, capacity * 2);
        // Fresh memory this large is otherwise faulted in a page at a time
        // as the bytes arrive.
        reserve_large(body, capacity);
    }
    return body;
}

Status write_due(const SendFn& send, std::span<const uint8_t> body, const Clock& clock, Due due) {
    const auto header = encode_frame_length(static_cast<uint32_t>(body.size()));
    for (std::span<const uint8_t> part : {std::span<const uint8_t>(header), body}) {
        size_t sent_here = 0;
        while (!part.empty()) {
            const int64_t deadline_ms = due.at(sent_here);
            if (clock.steady_ms() >= deadline_ms) return err(std::string(kErrTimedOut));
            auto sent = send(part.data(), part.size(), deadline_ms);
            if (!sent) return err(sent.error());
            if (*sent == 0) return err(std::string(kErrSendStalled));
            if (*sent > part.size()) return err("send accepted more bytes than given");
            part = part.subspan(*sent);
            sent_here += *sent;
        }
        due.before += sent_here;
    }
    return {};
}

}  // namespace

Result<Bytes> read_frame(const RecvFn& recv, const Clock& clock, int64_t deadline_ms) {
    const Due due = Due::fixed(deadline_ms);
    auto n = read_length(recv, clock, due);
    if (!n) return err(n.error());
    return read_body(recv, clock, due, *n);
}

Result<Bytes> read_frame(const RecvFn& recv, const Clock& clock, const FrameTimeouts& timeouts) {
    const int64_t start = clock.steady_ms();
    auto n = read_length(recv, clock, Due::fixed(start + timeouts.header_ms));
    if (!n) return err(n.error());
    return read_body(recv, clock, Due{timeouts, start, 4}, *n);
}

Status write_frame(const SendFn& send, std::span<const uint8_t> body, const Clock& clock,
                   int64_t deadline_ms) {
    return write_due(send, body, clock, Due::fixed(deadline_ms));
}

Status write_frame(const SendFn& send, std::span<const uint8_t> body, const Clock& clock,
                   const FrameTimeouts& timeouts) {
    return write_due(send, body, clock, Due{timeouts, clock.steady_ms(), 0});
}

namespace {

int64_t time_left(const Clock& clock, int64_t deadline_ms) {
    const int64_t left = deadline_ms - clock.steady_ms();
    return left > 0 ? left : 0;
}

}  // namespace

RecvFn recv_from(platform::StreamSocket& socket, const Clock& clock) {
    return recv_from(socket, clock, std::numeric_limits<int64_t>::max());
}

SendFn send_to(platform::StreamSocket& socket, const Clock& clock) {
    return send_to(socket, clock, std::numeric_limits<int64_t>::max());
}

RecvFn recv_from(platform::StreamSocket& socket, const Clock& clock, int64_t max_wait_ms) {
    return [&socket, &clock, max_wait_ms](uint8_t* buf, size_t n, int64_t deadline_ms) -> Result<size_t> {
        const int64_t wait = std::min(time_left(clock, deadline_ms), max_wait_ms);
        return socket.recv_some(std::span<uint8_t>(buf, n), wait);
    };
}

SendFn send_to(platform::StreamSocket& socket, const Clock& clock, int64_t max_wait_ms) {
    return [&socket, &clock, max_wait_ms](const uint8_t* buf, size_t n, int64_t deadline_ms) -> Result<size_t> {
        // send_all bounds each wait, not the whole call; a slice at a time
        // lets write_frame hold the overall deadline.
        const size_t slice = std::min(n, kFirstChunk);
        const int64_t wait = std::min(time_left(clock, deadline_ms), max_wait_ms);
        Status st = socket.send_all(std::span<const uint8_t>(buf, slice), wait);
        if (!st) return err(st.error());
        return slice;
    };
}

}  // namespace quorvel::sync
