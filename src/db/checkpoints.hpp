#pragma once
// When the database's write-ahead log is copied back into the database file.
//
// SQLite's own rule does it inside the commit that takes the log past 1000
// pages: a clip of 100 MB then pays for copying and syncing all of it before
// its row is visible, and every statement waiting on the `database` lock
// waits with it. Here the commit only records the log's size; the copy runs
// once writes have paused for a moment, or soon after the log passes a
// ceiling while they go on, on a thread and a connection of its own, so
// neither the `database` lock nor the next capture waits for it. A hard
// limit, checked in the commit itself, still bounds the log when nobody runs
// the pending copy.
//
// Threads: the commit hook runs on whichever thread commits, under the
// `database` lock; due() may be asked from any thread; attach() and detach()
// need the `database` lock; run() needs exclusive use of the connection it
// is given.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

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
    // A log file that grew past this size is emptied once all of it is
    // copied, so one big clip does not leave a log of its size on disk
    // (detached, SQLite cuts it to this size when it next reuses it).
    int64_t log_file_limit_bytes = 16 << 20;
    // How often the checkpoint thread asks whether a copy is due.
    int64_t poll_ms = 100;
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

    // Gives the checkpoints back to SQLite's automatic rules (for when no
    // thread will run them after all).
    void detach(Database& db);

    // True when the log holds pages, or its file is to be emptied, and
    // writes have been quiet for quiet_ms, or the log has passed the soft
    // limit. After a copy or an emptying that a reader or writer put off,
    // not before quiet_ms has passed again.
    bool due() const;

    // Copies what it can of the log back into the database file without
    // waiting for readers or writers; the log is considered done when all of
    // it was copied. Then a log file past its limit is emptied, unless a
    // reader or writer is using the log at that moment. `db` may be any
    // connection to the file. A failure leaves it due again after quiet_ms.
    Status run(Database& db);

    // Pages in the log after the last commit or checkpoint.
    int64_t log_pages() const { return log_pages_.load(); }

    const CheckpointTimings& timings() const { return timings_; }

private:
    static int on_commit(void* self, ::sqlite3* db, const char* name, int pages);
    // `empty`: also empty the log file once all of it is copied.
    Status checkpoint(::sqlite3* db, const char* name, bool empty);
    void put_off();
    uint64_t commits();

    Clock& clock_;
    CheckpointTimings timings_;
    std::atomic<int64_t> log_pages_{0};
    std::atomic<int64_t> last_write_ms_{0};
    std::atomic<int64_t> not_before_ms_{0};
    // Pages past which the log file is bigger than log_file_limit_bytes.
    std::atomic<int64_t> file_limit_pages_{0};
    // The log file grew past its limit and was not emptied since.
    std::atomic<bool> oversized_{false};
    // Commits so far: a copy that ran alongside a later commit does not
    // count that commit's pages as copied, nor its growth as emptied. The
    // mutex keeps each commit's updates and a copy's check-and-clear whole;
    // it is never held during a copy.
    std::mutex commits_mu_;
    uint64_t commits_ = 0;
};

// Held while the log is copied back into the file. Emptying the log to wipe
// what a statement overwrote takes it too: SQLite lets only one copy run at
// a time and fails the other at once.
std::unique_lock<std::mutex> lock_log_copies();

// Emptying the log so that the page images a statement overwrote (a sealed
// item's plain text) are gone from the log file and, copied over, from the
// database file. It needs a moment with no reader and no writer anywhere (a
// reader in another process, a backup tool): until one comes it stays
// pending, and the checkpoint thread and the quit path try it again.
//
// Threads: any; run() needs exclusive use of the connection it is given and
// takes lock_log_copies (after the `database` lock where the caller holds
// that).
class LogWipe {
public:
    // Copies all of the log back and empties its file, without waiting for
    // readers or writers. True when done; otherwise the wipe is pending.
    // `db` may be any connection to the file.
    bool run(Database& db);

    bool pending() const { return pending_.load(); }

private:
    std::atomic<bool> pending_{false};
};

// The loop of the checkpoint thread: runs each copy that is due on `own`, a
// connection of its own, and a pending wipe of `wipe` (when given) at most
// once per quiet_ms, then pauses poll_ms. Returns when `stop` is set (tests);
// no exception leaves it.
void run_checkpoint_loop(WalCheckpoints& checkpoints, Database& own, Clock& clock,
                         const std::atomic<bool>* stop = nullptr, LogWipe* wipe = nullptr);

// Starts the thread that runs that loop for the rest of the process. `wipe`
// must outlive it (in the program: AppState's, which lives until _exit).
Status start_checkpoint_thread(std::shared_ptr<WalCheckpoints> checkpoints, Database own, Clock& clock,
                               LogWipe* wipe = nullptr);

}  // namespace quorvel::db
