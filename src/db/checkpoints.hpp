#pragma once
// When the one connection copies its write-ahead log back into the database
// file.
//
// SQLite's own rule does it inside the commit that takes the log past 1000
// pages: a clip of 100 MB then pays for copying and syncing all of it before
// its row is visible, and every statement waiting on the `database` lock
// waits with it. Here the commit only records the log's size; the copy runs
// once writes have paused for a moment, or soon after the log passes a
// ceiling while they go on, on a thread that already takes the lock for its
// own work (the clipboard watcher). A hard limit, checked in the commit
// itself, still bounds the log when nobody runs the pending copy.
//
// Threads: the commit hook runs on whichever thread commits, under the
// `database` lock; due() may be asked from any thread without the lock;
// attach() and run() need the lock.

#include <atomic>
#include <cstdint>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "db/sqlite.hpp"

namespace quorvel::db {

struct CheckpointTimings {
    // Writes have paused this long: the log is copied back.
    int64_t quiet_ms = 1000;
    // Pages in the log past which it is copied back at the next chance even
    // while writes go on (16 MiB of 4 KiB pages).
    int64_t soft_limit_pages = 4096;
    // Pages past which the commit copies it back itself (256 MiB).
    int64_t hard_limit_pages = 65536;
    // Once copied back, the log file is cut to this size when it is next
    // reused, so one big clip does not leave a log of its size on disk.
    int64_t log_file_limit_bytes = 16 << 20;
};

class WalCheckpoints {
public:
    explicit WalCheckpoints(Clock& clock, CheckpointTimings timings = {});
    WalCheckpoints(const WalCheckpoints&) = delete;
    WalCheckpoints& operator=(const WalCheckpoints&) = delete;

    // Takes over the connection's checkpoints from SQLite's automatic ones.
    // `this` must outlive the connection (in the program: the process). A
    // log left by an earlier run counts as written now, so it is copied back
    // after the first quiet moment.
    Status attach(Database& db);

    // Gives the checkpoints back to SQLite's automatic rule (for when no
    // thread will run them after all).
    void detach(Database& db);

    // True when the log holds pages and writes have been quiet for
    // quiet_ms, or it has passed the soft limit. After a copy that a reader
    // cut short, not before quiet_ms has passed again.
    bool due() const;

    // Copies what it can of the log back into the database file without
    // waiting for readers (a passive checkpoint); the log is considered done
    // when all of it was copied. A failure leaves it due again after quiet_ms.
    Status run(Database& db);

    // Pages in the log after the last commit or checkpoint.
    int64_t log_pages() const { return log_pages_.load(); }

private:
    static int on_commit(void* self, ::sqlite3* db, const char* name, int pages);
    Status checkpoint(::sqlite3* db, const char* name);

    Clock& clock_;
    CheckpointTimings timings_;
    std::atomic<int64_t> log_pages_{0};
    std::atomic<int64_t> last_write_ms_{0};
    std::atomic<int64_t> not_before_ms_{0};
};

}  // namespace quorvel::db
