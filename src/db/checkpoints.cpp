#include "db/checkpoints.hpp"

#include <sqlite3.h>

#include <string>

namespace quorvel::db {

WalCheckpoints::WalCheckpoints(Clock& clock, CheckpointTimings timings) : clock_(clock), timings_(timings) {}

Status WalCheckpoints::attach(Database& db) {
    if (!db.is_open()) return err("database is closed");
    if (Status st = db.exec("PRAGMA journal_size_limit = " + std::to_string(timings_.log_file_limit_bytes)); !st) {
        return st;
    }
    // Replaces SQLite's automatic checkpoint, which is itself a commit hook.
    sqlite3_wal_hook(db.handle(), &WalCheckpoints::on_commit, this);
    last_write_ms_.store(clock_.now_ms());
    log_pages_.store(1);
    return {};
}

void WalCheckpoints::detach(Database& db) {
    constexpr int kSqliteDefaultPages = 1000;
    if (db.is_open()) sqlite3_wal_autocheckpoint(db.handle(), kSqliteDefaultPages);
}

int WalCheckpoints::on_commit(void* self, sqlite3* db, const char* name, int pages) {
    auto* me = static_cast<WalCheckpoints*>(self);
    me->last_write_ms_.store(me->clock_.now_ms());
    me->log_pages_.store(pages);
    if (pages >= me->timings_.hard_limit_pages) (void)me->checkpoint(db, name);
    // The commit itself succeeded whatever the checkpoint did.
    return SQLITE_OK;
}

bool WalCheckpoints::due() const {
    const int64_t pages = log_pages_.load();
    if (pages <= 0) return false;
    const int64_t now = clock_.now_ms();
    if (now < not_before_ms_.load()) return false;
    if (pages >= timings_.soft_limit_pages) return true;
    return now - last_write_ms_.load() >= timings_.quiet_ms;
}

Status WalCheckpoints::run(Database& db) {
    if (!db.is_open()) return err("database is closed");
    return checkpoint(db.handle(), "main");
}

Status WalCheckpoints::checkpoint(sqlite3* db, const char* name) {
    int log = 0;
    int copied = 0;
    const int rc = sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
    // A failed copy (a statement of this connection still reading, say), like
    // one a reader in another process cut short, is tried again after the
    // next quiet moment: the watcher would otherwise take the lock for it on
    // every turn.
    if (rc != SQLITE_OK) {
        not_before_ms_.store(clock_.now_ms() + timings_.quiet_ms);
        return err(sqlite3_errmsg(db));
    }
    if (copied >= log) {
        log_pages_.store(0);
    } else {
        not_before_ms_.store(clock_.now_ms() + timings_.quiet_ms);
    }
    return {};
}

}  // namespace quorvel::db
