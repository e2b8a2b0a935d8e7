#pragma once
// Every pause and time-out of LAN sync in one place. The defaults are the
// product's values; tests shorten them.

#include <cstdint>

namespace quorvel::sync {

// How long one frame may take to arrive: the length field within header_ms,
// then the body within body_base_ms plus body_ms_per_mib for each started
// MiB it announces, never more than body_max_ms. No single wait for bytes
// lasts longer than idle_ms, so a silent peer is dropped early and a slow but
// steady one still gets the whole allowance.
struct FrameTimeouts {
    int64_t header_ms = 4000;
    int64_t body_base_ms = 4000;
    int64_t body_ms_per_mib = 1000;
    int64_t body_max_ms = 60'000;
    int64_t idle_ms = 4000;
};

struct SyncTimings {
    // The receiver looks for a new generation this often while idle.
    int64_t accept_poll_ms = 120;
    // Pause after an accept that failed for a reason other than "none waiting".
    int64_t accept_error_pause_ms = 300;
    // A request on an accepted connection, and the one reply written to it.
    FrameTimeouts request{};
    int64_t reply_write_ms = 4000;

    // A new receiver whose port is still held by a previous receiver of this
    // application tries the bind again after this pause, for at most
    // bind_retry_max_ms (long enough for the previous one to finish the
    // connection it serves).
    int64_t bind_retry_pause_ms = 20;
    int64_t bind_retry_max_ms = 70'000;
    // Connecting to a previous receiver of our own to wake it from its poll.
    int64_t wake_connect_ms = 200;

    // The push: connect, then each send and each wait for the reply.
    int64_t push_connect_ms = 1500;
    FrameTimeouts push_reply{3000, 3000, 1000, 60'000, 3000};
    int64_t push_send_idle_ms = 3000;

    // The peer test (it holds the main thread).
    int64_t test_connect_ms = 1800;
    FrameTimeouts test_reply{3000, 3000, 1000, 60'000, 3000};
    int64_t test_send_idle_ms = 3000;
};

// Time allowed for a body of n bytes (see FrameTimeouts).
int64_t body_allowance_ms(const FrameTimeouts& t, uint64_t n);

// Time allowed for writing a whole frame of n body bytes.
int64_t write_allowance_ms(const FrameTimeouts& t, uint64_t n);

}  // namespace quorvel::sync
