#include "db/checkpoints.hpp"

#include <sqlite3.h>

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/thread_name.hpp"

namespace quorvel::db {

namespace {

std::mutex& log_copies() {
    static std::mutex copies;
    return copies;
}

// Emptying needs a moment with no reader and no writer; without a busy
// handler it is only tried, never waited for.
int empty_log(sqlite3* db, const char* name) {
    sqlite3_busy_timeout(db, 0);
    const int rc = sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return rc;
}

}  // namespace

std::unique_lock<std::mutex> lock_log_copies() { return std::unique_lock<std::mutex>(log_copies()); }

bool LogWipe::run(Database& db) {
    // A connection that has read nothing yet does not know the file is in
    // WAL mode, and its checkpoint would quietly copy nothing.
    bool done = db.is_open() && db.exec("PRAGMA schema_version").ok();
    auto copying = lock_log_copies();
    done = done && empty_log(db.handle(), "main") == SQLITE_OK;
    // Set under the lock: a wipe that finishes elsewhere meanwhile does not
    // clear a failure that came after it.
    pending_.store(!done);
    return done;
}

WalCheckpoints::WalCheckpoints(Clock& clock, CheckpointTimings timings) : clock_(clock), timings_(timings) {}

Status WalCheckpoints::attach(Database& db) {
    if (!db.is_open()) return err("database is closed");
    // The file is emptied by run(), never cut inside a commit (where a
    // capture would wait for it).
    if (Status st = db.exec("PRAGMA journal_size_limit = -1"); !st) return st;
    auto page_size = db.prepare("PRAGMA page_size");
    if (!page_size) return err(page_size.error());
    auto has_row = page_size->step();
    if (!has_row) return err(has_row.error());
    const int64_t page_bytes = *has_row ? page_size->column_int64(0) : 0;
    file_limit_pages_.store(page_bytes > 0 ? timings_.log_file_limit_bytes / page_bytes : 0);
    // Replaces SQLite's automatic checkpoint, which is itself a commit hook.
    sqlite3_wal_hook(db.handle(), &WalCheckpoints::on_commit, this);
    last_write_ms_.store(clock_.now_ms());
    log_pages_.store(1);
    oversized_.store(true);  // whatever size that log has
    return {};
}

void WalCheckpoints::detach(Database& db) {
    constexpr int kSqliteDefaultPages = 1000;
    if (!db.is_open()) return;
    sqlite3_wal_autocheckpoint(db.handle(), kSqliteDefaultPages);
    // SQLite then cuts a grown file when it next reuses it.
    (void)db.exec("PRAGMA journal_size_limit = " + std::to_string(timings_.log_file_limit_bytes));
}

int WalCheckpoints::on_commit(void* self, sqlite3* db, const char* name, int pages) {
    auto* me = static_cast<WalCheckpoints*>(self);
    {
        std::lock_guard lock(me->commits_mu_);
        ++me->commits_;
        me->last_write_ms_.store(me->clock_.now_ms());
        me->log_pages_.store(pages);
        if (pages > me->file_limit_pages_.load()) me->oversized_.store(true);
    }
    if (pages >= me->timings_.hard_limit_pages) {
        // A copy under way elsewhere does this work already; a commit never
        // waits for one.
        std::unique_lock copying(log_copies(), std::try_to_lock);
        if (copying.owns_lock()) (void)me->checkpoint(db, name, false);
    }
    // The commit itself succeeded whatever the checkpoint did.
    return SQLITE_OK;
}

bool WalCheckpoints::due() const {
    const int64_t pages = log_pages_.load();
    if (pages <= 0 && !oversized_.load()) return false;
    const int64_t now = clock_.now_ms();
    if (now < not_before_ms_.load()) return false;
    if (pages >= timings_.soft_limit_pages) return true;
    return now - last_write_ms_.load() >= timings_.quiet_ms;
}

Status WalCheckpoints::run(Database& db) {
    if (!db.is_open()) return err("database is closed");
    // A connection that has read nothing yet does not know the file is in
    // WAL mode, and its checkpoint would quietly copy nothing.
    if (Status st = db.exec("PRAGMA schema_version"); !st) {
        put_off();
        return st;
    }
    auto copying = lock_log_copies();
    return checkpoint(db.handle(), "main", oversized_.load());
}

// A copy that failed or was cut short (by a statement still reading, here or
// in another process) is tried again after the next quiet moment: the
// checkpoint thread would otherwise try it on every turn.
void WalCheckpoints::put_off() { not_before_ms_.store(clock_.now_ms() + timings_.quiet_ms); }

uint64_t WalCheckpoints::commits() {
    std::lock_guard lock(commits_mu_);
    return commits_;
}

Status WalCheckpoints::checkpoint(sqlite3* db, const char* name, bool empty) {
    uint64_t commits = this->commits();
    int log = 0;
    int copied = 0;
    // Passive: commits go on meanwhile, and readers keep what they read.
    if (sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) != SQLITE_OK) {
        put_off();
        return err(sqlite3_errmsg(db));
    }
    if (copied < log) {
        put_off();
        return {};
    }
    {
        std::lock_guard lock(commits_mu_);
        if (commits_ == commits) log_pages_.store(0);
    }
    if (!empty) return {};
    commits = this->commits();
    // Not done: tried again after the next pause.
    if (empty_log(db, name) == SQLITE_OK) {
        std::lock_guard lock(commits_mu_);
        if (commits_ == commits) oversized_.store(false);
    } else {
        put_off();
    }
    return {};
}

void run_checkpoint_loop(WalCheckpoints& checkpoints, Database& own, Clock& clock, const std::atomic<bool>* stop,
                         LogWipe* wipe) {
    int64_t wipe_not_before_ms = 0;
    while (stop == nullptr || !stop->load(std::memory_order_acquire)) {
        try {
            if (checkpoints.due()) (void)checkpoints.run(own);
            // Like a copy that a reader cut short, a wipe is tried again after
            // the next quiet moment.
            if (wipe != nullptr && wipe->pending() && clock.now_ms() >= wipe_not_before_ms && !wipe->run(own)) {
                wipe_not_before_ms = clock.now_ms() + checkpoints.timings().quiet_ms;
            }
        } catch (...) {
            // Only put off: the log is copied at a later turn.
        }
        clock.sleep_ms(checkpoints.timings().poll_ms);
    }
}

Status start_checkpoint_thread(std::shared_ptr<WalCheckpoints> checkpoints, Database own, Clock& clock,
                               LogWipe* wipe) {
    try {
        std::thread([checkpoints = std::move(checkpoints), own = std::move(own), &clock, wipe]() mutable {
            set_thread_name("quorvel-wal");
            try {
                run_checkpoint_loop(*checkpoints, own, clock, nullptr, wipe);
            } catch (...) {
                // Nothing may leave the thread; the commit's hard limit
                // still bounds the log.
            }
        }).detach();
    } catch (const std::system_error& e) {
        return err(std::string("启动数据库日志回写线程失败: ") + e.what());
    }
    return {};
}

}  // namespace quorvel::db
