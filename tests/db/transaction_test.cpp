/*
 * Tests for Transaction, the scoped transaction over a Database. The fixture opens a database file
 * inside a fresh temporary folder and creates table t. Each test begins a transaction, writes
 * through db_, and checks the outcome of a commit, of leaving the scope, of a failed commit and of
 * a nested begin. Two helpers do the checks: in_transaction asks SQLite directly whether a
 * transaction is open, and rows counts the rows of t.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "db/sqlite.hpp"
#include "support/temp_dir.hpp"

using quorvel::db::Database;
using quorvel::db::Transaction;

namespace {

class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The file lives in tmp_, which is built before this runs and is removed only after db_
        // has closed.
        auto db = Database::open(tmp_.path() / "quorvel.db");
        ASSERT_TRUE(db.ok()) << db.error();
        db_ = std::move(*db);
        ASSERT_TRUE(db_.exec("CREATE TABLE t (x)").ok());
    }
    // sqlite3_get_autocommit returns nonzero in autocommit mode and zero while a BEGIN is open, so
    // this reports whether a transaction is open.
    bool in_transaction() { return sqlite3_get_autocommit(db_.handle()) == 0; }
    // Uses EXPECT rather than ASSERT because gtest's ASSERT can only return from a function that
    // returns void.
    int64_t rows() {
        auto st = db_.prepare("SELECT COUNT(*) FROM t");
        EXPECT_TRUE(st.ok());
        EXPECT_TRUE(*st->step());
        return st->column_int64(0);
    }

    // Declared before db_, so it is destroyed after db_; the connection closes before its folder
    // is removed.
    quorvel::testing::TempDir tmp_;
    Database db_;
};

TEST_F(TransactionTest, CommitKeepsTheChanges) {
    auto tx = Transaction::begin(db_);
    ASSERT_TRUE(tx.ok()) << tx.error();
    EXPECT_TRUE(in_transaction());
    ASSERT_TRUE(db_.exec("INSERT INTO t VALUES (1)").ok());
    ASSERT_TRUE(tx->commit().ok());
    EXPECT_FALSE(in_transaction());
    // A second commit on a transaction that has already ended fails.
    EXPECT_FALSE(tx->commit().ok());  // nothing left to commit
    EXPECT_EQ(rows(), 1);
}

TEST_F(TransactionTest, LeavingTheScopeUncommittedRollsBack) {
    {
        auto tx = Transaction::begin(db_);
        ASSERT_TRUE(tx.ok());
        ASSERT_TRUE(db_.exec("INSERT INTO t VALUES (1)").ok());
    }
    // The destructor of the uncommitted tx rolled the insert back.
    EXPECT_FALSE(in_transaction());
    EXPECT_EQ(rows(), 0);

    // An exception on the way out leaves the connection usable for the next
    // holder of the lock.
    EXPECT_THROW(
        {
            auto tx = Transaction::begin(db_);
            ASSERT_TRUE(tx.ok());
            ASSERT_TRUE(db_.exec("INSERT INTO t VALUES (2)").ok());
            throw std::runtime_error("between BEGIN and COMMIT");
        },
        std::runtime_error);
    // The destructor ran during stack unwinding and rolled back, so the throw leaves no open
    // transaction behind.
    EXPECT_FALSE(in_transaction());
    EXPECT_EQ(rows(), 0);
    auto again = Transaction::begin(db_);
    EXPECT_TRUE(again.ok()) << again.error();
}

TEST_F(TransactionTest, AFailedCommitRollsBackAtOnce) {
    // A DEFERRABLE INITIALLY DEFERRED foreign key is checked only at COMMIT, so the bad insert
    // below succeeds and the commit is the step that fails.
    ASSERT_TRUE(db_.exec("PRAGMA foreign_keys = ON; CREATE TABLE p (id PRIMARY KEY); "
                         "CREATE TABLE c (p REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);")
                    .ok());
    auto tx = Transaction::begin(db_);
    ASSERT_TRUE(tx.ok());
    // Value 7 has no parent row in p, so the commit must fail; the row in t shows whether the
    // whole transaction was undone.
    ASSERT_TRUE(db_.exec("INSERT INTO t VALUES (1); INSERT INTO c VALUES (7)").ok());
    auto st = tx->commit();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "FOREIGN KEY constraint failed");
    EXPECT_FALSE(in_transaction());
    EXPECT_EQ(rows(), 0);
}

// The second BEGIN fails with SQLite's own message and does not touch the outer transaction.
TEST_F(TransactionTest, BeginInsideATransactionIsSqlitesError) {
    auto outer = Transaction::begin(db_);
    ASSERT_TRUE(outer.ok());
    auto inner = Transaction::begin(db_);
    ASSERT_FALSE(inner.ok());
    EXPECT_EQ(inner.error(), "cannot start a transaction within a transaction");
    EXPECT_TRUE(in_transaction());  // the failed begin leaves the outer one alone
}

}  // namespace
