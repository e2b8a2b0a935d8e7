#include "sync/frame_io.hpp"

#include <algorithm>
#include <array>
#include <string>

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

}  // namespace

Result<Bytes> read_frame(const RecvFn& recv, const Clock& clock, int64_t deadline_ms) {
    std::array<uint8_t, 4> header{};
    size_t have = 0;
    if (Status st = fill(recv, clock, deadline_ms, header.data(), have, header.size()); !st) {
        return err(st.error());
    }
    const uint32_t n = decode_frame_length(header);
    if (!valid_frame_length(n)) return err(std::string(kErrFrameLength));

    Bytes body;
    have = 0;
    size_t capacity = std::min<size_t>(n, kFirstChunk);
    while (true) {
        body.resize(capacity);
        if (Status st = fill(recv, clock, deadline_ms, body.data(), have, capacity); !st) {
            return err(st.error());
        }
        if (capacity == n) break;
        capacity = std::min<size_t>(n, capacity * 2);
        body.reserve(capacity);
    }
    return body;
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
    return [&socket, &clock](uint8_t* buf, size_t n, int64_t deadline_ms) -> Result<size_t> {
        return socket.recv_some(std::span<uint8_t>(buf, n), time_left(clock, deadline_ms));
    };
}

SendFn send_to(platform::StreamSocket& socket, const Clock& clock) {
    return [&socket, &clock](const uint8_t* buf, size_t n, int64_t deadline_ms) -> Result<size_t> {
        // send_all bounds each wait, not the whole call; a slice at a time
        // lets write_frame hold the overall deadline.
        const size_t slice = std::min(n, kFirstChunk);
        Status st = socket.send_all(std::span<const uint8_t>(buf, slice), time_left(clock, deadline_ms));
        if (!st) return err(st.error());
        return slice;
    };
}

}  // namespace quorvel::sync
