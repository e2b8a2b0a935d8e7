#include "db/checkpoints.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using quorvel::FakeClock;
using quorvel::db::CheckpointTimings;
using quorvel::db::Database;
using quorvel::db::WalCheckpoints;

namespace {

constexpr int64_t kQuietMs = 1000;

CheckpointTimings short_timings() {
    CheckpointTimings t;
    t.quiet_ms = kQuietMs;
    t.soft_limit_pages = 2000;
    t.hard_limit_pages = 8000;
    t.log_file_limit_bytes = 64 << 10;
    return t;
}

class CheckpointsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        auto opened = Database::open(path_);
        ASSERT_TRUE(opened.ok()) << opened.error();
        db_ = std::move(*opened);
        ASSERT_TRUE(db_.exec("CREATE TABLE t (v BLOB)").ok());
    }

    // One commit of `kib` KiB, about a quarter as many pages.
    void write_kib(Database& db, int kib) {
        auto st = db.prepare("INSERT INTO t (v) VALUES (zeroblob(?1))");
        ASSERT_TRUE(st.ok()) << st.error();
        ASSERT_TRUE(st->bind_int64(1, int64_t{kib} * 1024).ok());
        ASSERT_TRUE(st->run().ok());
    }

    int64_t rows(Database& db) {
        auto st = db.prepare("SELECT COUNT(*) FROM t");
        EXPECT_TRUE(st.ok());
        EXPECT_TRUE(*st->step());
        return st->column_int64(0);
    }

    quorvel::testing::TempDir tmp_;
    fs::path path_ = tmp_.path() / "quorvel.db";
    fs::path wal_ = tmp_.path() / "quorvel.db-wal";
    FakeClock clock_;
    Database db_;
};

TEST_F(CheckpointsTest, TheLogIsCopiedBackOnceWritesHavePaused) {
    WalCheckpoints cp(clock_, short_timings());
    ASSERT_TRUE(cp.attach(db_).ok());
    // A log an earlier run may have left is copied back after a quiet moment.
    EXPECT_FALSE(cp.due());
    clock_.advance_ms(kQuietMs);
    EXPECT_TRUE(cp.due());
    ASSERT_TRUE(cp.run(db_).ok());
    EXPECT_FALSE(cp.due());

    // Well past SQLite's own threshold of 1000 pages, in many commits: no
    // commit copies the log back, so it only grows.
    int64_t pages = 0;
    for (int i = 0; i < 12; ++i) {
        write_kib(db_, 400);
        EXPECT_GT(cp.log_pages(), pages);
        pages = cp.log_pages();
        clock_.advance_ms(kQuietMs / 2);
        EXPECT_FALSE(cp.due()) << "commit " << i;
    }
    EXPECT_GT(pages, 1000);
    clock_.advance_ms(kQuietMs / 2);
    EXPECT_TRUE(cp.due());
    ASSERT_TRUE(cp.run(db_).ok());
    EXPECT_EQ(cp.log_pages(), 0);
    EXPECT_FALSE(cp.due());

    // The log file is emptied with the copy, not in a later commit that a
    // capture would wait for.
    EXPECT_EQ(fs::file_size(wal_), 0u);
    write_kib(db_, 1);
    EXPECT_LE(fs::file_size(wal_), 64u << 10);
    EXPECT_EQ(rows(db_), 12 + 1);
}

TEST_F(CheckpointsTest, AReaderDuringTheCopyPutsTheCutOffForAnotherPause) {
    WalCheckpoints cp(clock_, short_timings());
    ASSERT_TRUE(cp.attach(db_).ok());
    clock_.advance_ms(kQuietMs);
    ASSERT_TRUE(cp.run(db_).ok());
    write_kib(db_, 512);
    const auto grown = fs::file_size(wal_);
    ASSERT_GT(grown, 64u << 10);

    // Reading the newest rows, the reader needs nothing of the log that the
    // copy overwrites, but the file stays while it reads.
    auto reader = Database::open_reader(path_);
    ASSERT_TRUE(reader.ok()) << reader.error();
    ASSERT_TRUE(reader->exec("BEGIN").ok());
    EXPECT_EQ(rows(*reader), 1);
    clock_.advance_ms(kQuietMs);
    ASSERT_TRUE(cp.due());
    ASSERT_TRUE(cp.run(db_).ok());  // no wait for the reader
    EXPECT_EQ(cp.log_pages(), 0);
    EXPECT_EQ(fs::file_size(wal_), grown);
    EXPECT_FALSE(cp.due());

    ASSERT_TRUE(reader->exec("COMMIT").ok());
    // The next commit reuses the log from its start but leaves the file as
    // it is: a capture never waits for it to be cut.
    write_kib(db_, 1);
    EXPECT_EQ(fs::file_size(wal_), grown);
    clock_.advance_ms(kQuietMs);
    ASSERT_TRUE(cp.due());
    ASSERT_TRUE(cp.run(db_).ok());
    EXPECT_EQ(fs::file_size(wal_), 0u);
    clock_.advance_ms(kQuietMs);
    EXPECT_FALSE(cp.due());
    EXPECT_EQ(rows(db_), 2);
}

TEST_F(CheckpointsTest, LimitsBoundTheLogWhileWritesGoOn) {
    WalCheckpoints cp(clock_, short_timings());
    ASSERT_TRUE(cp.attach(db_).ok());
    // Past the soft limit the copy is due at once, quiet or not.
    while (cp.log_pages() < 2000) write_kib(db_, 1024);
    EXPECT_TRUE(cp.due());

    // Past the hard limit the commit copies the log back itself, so without
    // any run() the log file never holds much more than the limit.
    for (int i = 0; i < 40; ++i) {
        write_kib(db_, 1024);
        EXPECT_LT(cp.log_pages(), 8000 + 300);
        EXPECT_LE(fs::file_size(wal_), (8000u + 300u) * 4096u + (1u << 20));
    }
}

TEST_F(CheckpointsTest, AReaderThatHoldsTheLogPutsTheCopyOffForAnotherPause) {
    WalCheckpoints cp(clock_, short_timings());
    ASSERT_TRUE(cp.attach(db_).ok());
    auto reader = Database::open(path_);
    ASSERT_TRUE(reader.ok()) << reader.error();
    ASSERT_TRUE(reader->exec("BEGIN").ok());
    EXPECT_EQ(rows(*reader), 0);  // the reader's snapshot starts here

    write_kib(db_, 64);
    clock_.advance_ms(kQuietMs);
    ASSERT_TRUE(cp.due());
    ASSERT_TRUE(cp.run(db_).ok());
    EXPECT_GT(cp.log_pages(), 0);  // what the reader may still need stays
    EXPECT_FALSE(cp.due());
    clock_.advance_ms(kQuietMs);
    EXPECT_TRUE(cp.due());

    ASSERT_TRUE(reader->exec("COMMIT").ok());
    ASSERT_TRUE(cp.run(db_).ok());
    EXPECT_EQ(cp.log_pages(), 0);
}

TEST_F(CheckpointsTest, AFailedCopyIsTriedAgainOnlyAfterAnotherPause) {
    WalCheckpoints cp(clock_, short_timings());
    ASSERT_TRUE(cp.attach(db_).ok());
    write_kib(db_, 64);
    write_kib(db_, 64);
    clock_.advance_ms(kQuietMs);
    {
        // A statement of the connection itself still in the middle of its rows.
        auto reading = db_.prepare("SELECT v FROM t");
        ASSERT_TRUE(reading.ok()) << reading.error();
        ASSERT_TRUE(*reading->step());
        ASSERT_TRUE(cp.due());
        EXPECT_FALSE(cp.run(db_).ok());
        EXPECT_FALSE(cp.due());
    }
    clock_.advance_ms(kQuietMs);
    ASSERT_TRUE(cp.due());
    ASSERT_TRUE(cp.run(db_).ok());
    EXPECT_EQ(cp.log_pages(), 0);
}

TEST_F(CheckpointsTest, ACopyOnItsOwnConnectionNeverWaitsForTheWriter) {
    WalCheckpoints cp(clock_, short_timings());
    ASSERT_TRUE(cp.attach(db_).ok());
    write_kib(db_, 512);
    const auto grown = fs::file_size(wal_);
    auto own = Database::open_connection(path_);
    ASSERT_TRUE(own.ok()) << own.error();

    // A capture half-way through its transaction on the main connection.
    ASSERT_TRUE(db_.exec("BEGIN IMMEDIATE").ok());
    write_kib(db_, 4);
    clock_.advance_ms(kQuietMs);
    ASSERT_TRUE(cp.due());
    ASSERT_TRUE(cp.run(*own).ok());
    EXPECT_EQ(cp.log_pages(), 0);  // every committed page is copied
    EXPECT_GE(fs::file_size(wal_), grown);  // emptied only without a writer
    ASSERT_TRUE(db_.exec("COMMIT").ok());

    clock_.advance_ms(kQuietMs);
    ASSERT_TRUE(cp.due());
    ASSERT_TRUE(cp.run(*own).ok());
    EXPECT_EQ(fs::file_size(wal_), 0u);
    EXPECT_EQ(rows(db_), 2);
    EXPECT_EQ(rows(*own), 2);
}

TEST_F(CheckpointsTest, TheLoopRunsEachCopyThatIsDue) {
    WalCheckpoints cp(clock_, short_timings());
    ASSERT_TRUE(cp.attach(db_).ok());
    write_kib(db_, 512);
    auto own = Database::open_connection(path_);
    ASSERT_TRUE(own.ok()) << own.error();
    clock_.set_auto_advance(true);  // each pause of the loop moves the clock
    std::atomic<bool> stop{false};
    std::thread loop([&] { quorvel::db::run_checkpoint_loop(cp, *own, clock_, &stop); });
    // Bounded only so that a loop that never copies fails instead of hanging.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((cp.log_pages() != 0 || fs::file_size(wal_) != 0) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
    }
    stop = true;
    loop.join();
    EXPECT_EQ(cp.log_pages(), 0);
    EXPECT_EQ(fs::file_size(wal_), 0u);
    EXPECT_FALSE(cp.due());
}

TEST_F(CheckpointsTest, RowsInALogNeverCopiedBackSurviveTheProcessAndAReopen) {
    db_.close();
    // The program ends with _exit and never closes the connection: a child
    // does the same, with its rows only in the log.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FakeClock clock;
        auto db = Database::open(path_);
        if (!db) _exit(2);
        WalCheckpoints cp(clock, short_timings());
        if (!cp.attach(*db)) _exit(3);
        for (int i = 0; i < 50; ++i) {
            if (!db->exec("INSERT INTO t (v) VALUES (zeroblob(40960))")) _exit(4);
        }
        _exit(cp.log_pages() > 500 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GT(fs::file_size(wal_), 500u * 4096u);

    auto reopened = Database::open(path_);
    ASSERT_TRUE(reopened.ok()) << reopened.error();
    EXPECT_EQ(rows(*reopened), 50);
    // The next start copies that log back after its first quiet moment.
    WalCheckpoints cp(clock_, short_timings());
    ASSERT_TRUE(cp.attach(*reopened).ok());
    clock_.advance_ms(kQuietMs);
    ASSERT_TRUE(cp.due());
    ASSERT_TRUE(cp.run(*reopened).ok());
    EXPECT_EQ(cp.log_pages(), 0);
    EXPECT_EQ(rows(*reopened), 50);
}

}  // namespace
