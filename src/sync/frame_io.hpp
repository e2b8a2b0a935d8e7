#pragma once
// Reading and writing one frame over any byte stream.
//
// The stream is reached through two small functions, so the same code serves
// the platform's TCP sockets, socket pairs in tests and in-memory streams in
// fuzzers. Deadlines are absolute readings of the caller's Clock::steady_ms().

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "platform/network.hpp"
#include "sync/timings.hpp"
#include "sync/wire.hpp"

namespace quorvel::sync {

// Reads at most `n` (> 0) bytes into `buf`. Blocks until at least one byte is
// there, the stream ends, or `deadline_ms` passes. Returns the number of bytes
// read, 0 at the end of the stream, or the transport's error text (a time-out
// included).
using RecvFn = std::function<Result<size_t>(uint8_t* buf, size_t n, int64_t deadline_ms)>;

// Writes at most `n` (> 0) bytes of `buf`; returns how many were accepted or
// the transport's error text. Blocks no later than `deadline_ms`.
using SendFn = std::function<Result<size_t>(const uint8_t* buf, size_t n, int64_t deadline_ms)>;

// Transport texts of the frame reader and writer themselves, in the words the
// platform's sockets use (a source's own errors pass through unchanged).
inline constexpr std::string_view kErrStreamClosed = platform::kConnectionClosedError;
inline constexpr std::string_view kErrTimedOut = "Connection timed out";
inline constexpr std::string_view kErrSendStalled = "send accepted no bytes";

// Reads one whole frame and returns its body. A length field of 0 or above
// kMaxFrameBody fails with kErrFrameLength before any body byte is read; an
// early end of the stream or a passed deadline fails with a transport text.
//
// The body buffer grows with the bytes that actually arrive and is never
// larger than the announced length, so a peer without the key cannot make the
// receiver allocate 40 MiB by sending four bytes. The deadline bounds the
// whole frame, so a peer that trickles one byte at a time cannot hold the
// caller longer than that either.
Result<Bytes> read_frame(const RecvFn& recv, const Clock& clock, int64_t deadline_ms);

// The same paced by `timeouts`, the frame beginning now: the length field
// must be complete within timeouts.header_ms, and the frame as a whole keep
// up timeouts.min_bytes_per_s on average after its first timeouts.grace_ms
// (see FrameTimeouts). (idle_ms belongs to the source: see recv_from below.)
Result<Bytes> read_frame(const RecvFn& recv, const Clock& clock, const FrameTimeouts& timeouts);

// Writes the length field (the low 32 bits of the body size, unchecked
// against kMaxFrameBody) and the body, continuing after partial sends. A send
// that accepts no bytes fails the write.
Status write_frame(const SendFn& send, std::span<const uint8_t> body, const Clock& clock,
                   int64_t deadline_ms);

// The same paced like read_frame: the frame beginning now must keep up
// timeouts.min_bytes_per_s on average after its first timeouts.grace_ms, so
// a peer that reads steadily over a slow link gets the whole frame.
Status write_frame(const SendFn& send, std::span<const uint8_t> body, const Clock& clock,
                   const FrameTimeouts& timeouts);

// The stream functions of a platform socket. Each wait is bounded by the time
// left until the deadline on `clock`, which must be the clock the deadline was
// read from. The socket and the clock must outlive the returned functions.
RecvFn recv_from(platform::StreamSocket& socket, const Clock& clock);
SendFn send_to(platform::StreamSocket& socket, const Clock& clock);

// As above, and no single wait for progress lasts longer than `max_wait_ms`
// (> 0), however far away the deadline is.
RecvFn recv_from(platform::StreamSocket& socket, const Clock& clock, int64_t max_wait_ms);
SendFn send_to(platform::StreamSocket& socket, const Clock& clock, int64_t max_wait_ms);

}  // namespace quorvel::sync
