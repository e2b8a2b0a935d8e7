#pragma once
// Every pause and time-out of LAN sync in one place. The defaults are the
// product's values; tests shorten them.

#include <cstdint>

namespace quorvel::sync {

// How long one frame may take to arrive: the length field within header_ms;
// after the frame's first grace_ms it must keep up at least min_bytes_per_s
// (by t ms into the frame, at least min_bytes_per_s * (t - grace_ms) / 1000
// of its bytes, the length field included). A slow but steady link gets as
// long as its frame needs; a sender that drips a byte now and then is
// dropped. No single wait for bytes lasts longer than idle_ms, so a silent
// peer is dropped early.
struct FrameTimeouts {
    int64_t header_ms = 4000;
    int64_t grace_ms = 4000;
    int64_t min_bytes_per_s = 64 * 1024;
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

    // A restart that starts a new receiver answers once it listens or has
    // failed to bind. The bind itself takes no time; this only bounds the
    // wait when the system is slow to start the thread.
    int64_t start_wait_ms = 2000;
    // Connecting to a receiver of our own that is to stop, to wake it from
    // its poll.
    int64_t wake_connect_ms = 200;

    // The push: connect, then each send and each wait for the reply.
    int64_t push_connect_ms = 1500;
    FrameTimeouts push_reply{3000, 3000, 64 * 1024, 3000};
    int64_t push_send_idle_ms = 3000;

    // The peer test (it holds the main thread).
    int64_t test_connect_ms = 1800;
    FrameTimeouts test_reply{3000, 3000, 64 * 1024, 3000};
    int64_t test_send_idle_ms = 3000;
};

// The moment (on the clock of `start_ms`) by which a frame that began at
// `start_ms` must have moved more than `done` of its bytes, the length field
// included (see FrameTimeouts). A rate of 0 or less sets no pace: grace_ms
// alone bounds the frame.
int64_t frame_due_ms(const FrameTimeouts& t, int64_t start_ms, uint64_t done);

}  // namespace quorvel::sync
