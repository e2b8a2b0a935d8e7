#include "db/sqlite.hpp"

#include <sqlite3.h>

#include <limits>
#include <utility>

#include "base/big_buffer.hpp"

namespace quorvel::db {

namespace {

// Reads of the database file go through a memory map of up to this size
// instead of a copy per page; a megabyte-long clip spans hundreds of
// overflow pages, and a history list reads many of them.
constexpr std::string_view kMmapPragma = "PRAGMA mmap_size = 268435456";  // 256 MiB

// SQLite's own allocator, which the advised one calls.
sqlite3_mem_methods g_sqlite_memory{};

// From this size on a fresh allocation spans whole huge pages worth asking
// for (smaller ones stay as they are).
constexpr int kAdvisedAllocationBytes = 4 << 20;

void* advised_malloc(int n) {
    void* p = g_sqlite_memory.xMalloc(n);
    if (p != nullptr && n >= kAdvisedAllocationBytes) advise_huge_pages(p, static_cast<size_t>(n));
    return p;
}

void* advised_realloc(void* old, int n) {
    void* p = g_sqlite_memory.xRealloc(old, n);
    if (p != nullptr && n >= kAdvisedAllocationBytes) advise_huge_pages(p, static_cast<size_t>(n));
    return p;
}

std::string message_of(sqlite3* db, int rc) {
    if (db != nullptr) return sqlite3_errmsg(db);
    return sqlite3_errstr(rc);
}

}  // namespace

bool advise_large_sqlite_allocations() {
    static const bool advised = [] {
        sqlite3_mem_methods methods{};
        if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &methods) != SQLITE_OK || methods.xMalloc == nullptr) {
            return false;
        }
        g_sqlite_memory = methods;
        methods.xMalloc = advised_malloc;
        methods.xRealloc = advised_realloc;
        return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
    }();
    return advised;
}

Result<Database> Database::open_with(const std::filesystem::path& path, int access_flags) {
    const std::string& name = path.native();
    // SQLite takes a C string: an embedded NUL would silently open another file.
    if (name.find('\0') != std::string::npos) return err("invalid database path");
    sqlite3* raw = nullptr;
    const int flags = access_flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
    Database db(raw);  // closes `raw` on every early return
    if (rc != SQLITE_OK) return err(message_of(raw, rc));
    if (sqlite3_busy_timeout(raw, kBusyTimeoutMs) != SQLITE_OK) return err(db.error_message());
    // Only a limit set on the connection (the file is not read), and a
    // speed-up only: without it SQLite reads as before.
    (void)db.exec(kMmapPragma);
    return db;
}

Result<Database> Database::open_connection(const std::filesystem::path& path) {
    return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

Result<Database> Database::open_reader(const std::filesystem::path& path) {
    return open_with(path, SQLITE_OPEN_READONLY);
}

Result<Database> Database::open_existing(const std::filesystem::path& path) {
    // An empty name would be a private temporary database.
    if (path.empty()) return err("invalid database path");
    return open_with(path, SQLITE_OPEN_READWRITE);
}

std::filesystem::path Database::file_path() const {
    if (db_ == nullptr) return {};
    const char* name = sqlite3_db_filename(db_, "main");
    return name != nullptr ? std::filesystem::path(name) : std::filesystem::path();
}

Result<Database> Database::open(const std::filesystem::path& path) {
    auto db = open_connection(path);
    if (!db) return db;
    if (auto st = db->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"); !st) {
        return err(st.error());
    }
    return db;
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Database::~Database() { close(); }

void Database::close() {
    if (db_ != nullptr) {
        // v2 defers the close until unfinalised statements are gone instead of
        // failing with SQLITE_BUSY.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

Status Database::exec(std::string_view sql) {
    if (db_ == nullptr) return err("database is closed");
    const char* tail = sql.data();
    const char* end = sql.data() + sql.size();
    while (tail < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* next = nullptr;
        const int len = static_cast<int>(end - tail);
        int rc = sqlite3_prepare_v2(db_, tail, len, &stmt, &next);
        if (rc != SQLITE_OK) return err(error_message());
        tail = next;
        if (stmt == nullptr) continue;  // white space or a comment
        do {
            rc = sqlite3_step(stmt);
        } while (rc == SQLITE_ROW);
        if (rc != SQLITE_DONE) {
            std::string msg = error_message();
            sqlite3_finalize(stmt);
            return err(std::move(msg));
        }
        sqlite3_finalize(stmt);
    }
    return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
    if (db_ == nullptr) return err("database is closed");
    if (sql.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return err("statement too long");
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return err(error_message());
    }
    if (stmt == nullptr) return err("empty statement");
    return Statement(db_, stmt);
}

int64_t Database::last_insert_rowid() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

int64_t Database::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }

std::string Database::error_message() const { return db_ ? sqlite3_errmsg(db_) : "database is closed"; }

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Status Statement::check_bind(int rc) {
    if (rc == SQLITE_OK) return {};
    return err(sqlite3_errmsg(db_));
}

Status Statement::bind_int64(int index, int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind_text(int index, std::string_view value) {
    return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                          SQLITE_UTF8));
}

Status Statement::bind_text_unowned(int index, std::string_view value) {
    // A null pointer would bind NULL instead of an empty text.
    static const char kEmpty = '\0';
    const char* data = value.empty() ? &kEmpty : value.data();
    return check_bind(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Status Statement::bind_blob(int index, std::span<const uint8_t> value) {
    // A null pointer would bind NULL instead of an empty blob.
    static const uint8_t kEmpty = 0;
    const void* data = value.empty() ? &kEmpty : value.data();
    return check_bind(sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT));
}

Status Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return err(sqlite3_errmsg(db_));
}

Status Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return err(r.error());
        if (!*r) return {};
    }
}

void Statement::reset() { sqlite3_reset(stmt_); }

void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::column_is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

ColumnType Statement::column_type(int col) const {
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_INTEGER: return ColumnType::integer;
        case SQLITE_FLOAT: return ColumnType::real;
        case SQLITE_TEXT: return ColumnType::text;
        case SQLITE_BLOB: return ColumnType::blob;
        default: return ColumnType::null;
    }
}

std::string Statement::column_name(int col) const {
    const char* name = sqlite3_column_name(stmt_, col);
    return name != nullptr ? std::string(name) : std::string();
}

int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }

std::string Statement::column_text(int col) const { return std::string(column_text_view(col)); }

std::string_view Statement::column_text_view(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    const int n = sqlite3_column_bytes(stmt_, col);  // after the text conversion
    return p ? std::string_view(p, static_cast<size_t>(n)) : std::string_view();
}

std::vector<uint8_t> Statement::column_blob(int col) const {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
    const int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

Result<Transaction> Transaction::begin(Database& db) {
    if (auto st = db.exec("BEGIN IMMEDIATE"); !st) return err(st.error());
    return Transaction(&db);
}

Result<Transaction> Transaction::begin_read(Database& db) {
    if (auto st = db.exec("BEGIN"); !st) return err(st.error());
    return Transaction(&db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() {
    // A failed statement may already have ended the transaction; a ROLLBACK
    // with none open only fails, and that failure changes nothing. SQLite is
    // called directly so that nothing here can throw.
    if (db_ != nullptr && db_->handle() != nullptr) {
        sqlite3_exec(db_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

Status Transaction::commit() {
    if (db_ == nullptr) return err("no transaction");
    Database* db = std::exchange(db_, nullptr);
    if (auto st = db->exec("COMMIT"); !st) {
        (void)db->exec("ROLLBACK");
        return st;
    }
    return {};
}

}  // namespace quorvel::db
