#pragma once
// A thin owner of one SQLite connection and its prepared statements.
//
// Every failure carries SQLite's own message text (sqlite3_errmsg), because the
// program passes the database's words on to the user unchanged.
//
// Threads: a Database and its Statements are not synchronised here (the
// connection is opened without SQLite's own mutex); the program serialises
// every use through the `database` lock of AppState. A Statement must not
// outlive the Database that prepared it.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel::db {

class Statement;

// How long a statement waits for a lock another connection holds.
inline constexpr int kBusyTimeoutMs = 5000;

// From now on SQLite's allocations of several MiB (the value of a clip of
// many MiB, read or written) ask for huge pages, as the program's own large
// buffers do. Only possible before SQLite is first used in the process;
// false when it was too late or refused (SQLite then allocates as before).
bool advise_large_sqlite_allocations();

// SQLite's storage class of one value.
enum class ColumnType { integer, real, text, blob, null };

class Database {
public:
    // Opens (creating when missing) `path` read-write with a busy timeout of
    // 5000 ms and mmap_size = 256 MiB, then sets journal_mode = WAL and
    // synchronous = NORMAL. A failure of any step but mmap_size (a speed-up
    // only, whose failure is ignored) closes the connection; the error is
    // SQLite's text.
    static Result<Database> open(const std::filesystem::path& path);

    // The open step alone, with the busy timeout and mmap_size (neither reads
    // the file) and no other pragma: the start-up hook runs the pragmas as
    // the first statements of its schema batch, so a file that is not a
    // database fails there and not at the open.
    static Result<Database> open_connection(const std::filesystem::path& path);

    // A second, read-only connection to a database another connection has
    // already set up (WAL), with the same busy timeout and mmap_size. In WAL
    // its reads take a snapshot and never wait for that connection's writes,
    // nor hold them up.
    static Result<Database> open_reader(const std::filesystem::path& path);

    // A further read-write connection to a database that exists already.
    static Result<Database> open_existing(const std::filesystem::path& path);

    Database() = default;  // closed; every use but is_open() is an error
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    bool is_open() const { return db_ != nullptr; }
    void close();

    // Runs a text of SQL statements one after another; a statement that
    // returns rows counts as success. Stops at the first failing statement;
    // the ones before it stay in effect.
    Status exec(std::string_view sql);

    // Compiles the first statement of `sql`. Parameters are numbered ?1, ?2...
    Result<Statement> prepare(std::string_view sql);

    int64_t last_insert_rowid() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int64_t changes() const;
    // SQLite's message for the last failure on this connection.
    std::string error_message() const;

    sqlite3* handle() const { return db_; }
    // The file of the main database; empty for one in memory or closed.
    std::filesystem::path file_path() const;

private:
    explicit Database(sqlite3* db) : db_(db) {}
    static Result<Database> open_with(const std::filesystem::path& path, int access_flags);
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binds parameter `index` (1-based). Text and blobs are copied.
    Status bind_int64(int index, int64_t value);
    Status bind_text(int index, std::string_view value);
    Status bind_blob(int index, std::span<const uint8_t> value);
    Status bind_null(int index);
    // Binds without a copy: `value` must stay alive and unchanged until the
    // statement is reset, rebound or destroyed. For texts of many MiB.
    Status bind_text_unowned(int index, std::string_view value);

    // One step: true when a row is ready, false when the statement is done.
    Result<bool> step();
    // Runs a statement that returns no rows (or whose rows are not wanted) to
    // its end.
    Status run();
    // Makes the statement ready to run again; bindings stay.
    void reset();
    void clear_bindings();

    // Columns of the current row, 0-based. NULL reads as 0, "" or no bytes.
    int column_count() const;
    bool column_is_null(int col) const;
    // The storage class of the value. Ask before reading the value as
    // another kind: after such a conversion (column_text of an integer) SQLite
    // leaves the answer undefined. A column out of range reads as null.
    ColumnType column_type(int col) const;
    // The column's name in the result: its AS alias when it has one, else
    // SQLite's own choice (the column name for a plain column). Empty for a
    // column out of range. Needs no current row.
    std::string column_name(int col) const;
    int64_t column_int64(int col) const;
    std::string column_text(int col) const;
    // The same text where SQLite holds it, without a copy: valid until the
    // next step, reset or finalisation, or another kind of read of the same
    // column.
    std::string_view column_text_view(int col) const;
    std::vector<uint8_t> column_blob(int col) const;

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Status check_bind(int rc);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// One write transaction on a shared connection. Whatever leaves the scope
// early (an error return or an exception) rolls it back, so the connection is
// never handed to the next holder of the `database` lock inside an open
// transaction.
class Transaction {
public:
    // BEGIN IMMEDIATE; the error is SQLite's text.
    static Result<Transaction> begin(Database& db);
    // BEGIN (deferred): on a connection that only reads, its statements all
    // see the one state of the first read, whatever commits meanwhile.
    static Result<Transaction> begin_read(Database& db);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // Rolls back unless commit() succeeded.
    ~Transaction();

    // COMMIT. When it fails the transaction is rolled back at once and the
    // error is SQLite's text of the COMMIT.
    Status commit();

private:
    explicit Transaction(Database* db) : db_(db) {}
    Database* db_ = nullptr;  // null once committed or rolled back
};

}  // namespace quorvel::db
