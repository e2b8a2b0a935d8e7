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

// Fills buf[have, want) from the stream, `have` updated as bytes arrive.
Status fill(const RecvFn& recv, const Clock& clock, int64_t deadline_ms, uint8_t* buf,
            size_t& have, size_t want) {
    while (have < want) {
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

Result<uint32_t> read_length(const RecvFn& recv, const Clock& clock, int64_t deadline_ms) {
    std::array<uint8_t, 4> header{};
    size_t have = 0;
    if (Status st = fill(recv, clock, deadline_ms, header.data(), have, header.size()); !st) {
        return err(st.error());
    }
    const uint32_t n = decode_frame_length(header);
    if (!valid_frame_length(n)) return err(std::string(kErrFrameLength));
    return n;
}

Result<Bytes> read_body(const RecvFn& recv, const Clock& clock, int64_t deadline_ms, uint32_t n) {
    Bytes body;
    size_t have = 0;
    size_t capacity = std::min<size_t>(n, kFirstChunk);
    while (true) {
        body.resize(capacity);
        if (Status st = fill(recv, clock, deadline_ms, body.data(), have, capacity); !st) {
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

}  // namespace

Result<Bytes> read_frame(const RecvFn& recv, const Clock& clock, int64_t deadline_ms) {
    auto n = read_length(recv, clock, deadline_ms);
    if (!n) return err(n.error());
    return read_body(recv, clock, deadline_ms, *n);
}

Result<Bytes> read_frame(const RecvFn& recv, const Clock& clock, const FrameTimeouts& timeouts) {
    auto n = read_length(recv, clock, clock.steady_ms() + timeouts.header_ms);
    if (!n) return err(n.error());
    return read_body(recv, clock, clock.steady_ms() + body_allowance_ms(timeouts, *n), *n);
}

Status write_frame(const SendFn& send, std::span<const uint8_t> body, const Clock& clock,
                   int64_t deadline_ms) {
    const auto header = encode_frame_length(static_cast<uint32_t>(body.size()));
    for (std::span<const uint8_t> part : {std::span<const uint8_t>(header), body}) {
        while (!part.empty()) {
            if (clock.steady_ms() >= deadline_ms) return err(std::string(kErrTimedOut));
            auto sent = send(part.data(), part.size(), deadline_ms);
            if (!sent) return err(sent.error());
            if (*sent == 0) return err(std::string(kErrSendStalled));
            if (*sent > part.size()) return err("send accepted more bytes than given");
            part = part.subspan(*sent);
        }
    }
    return {};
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
