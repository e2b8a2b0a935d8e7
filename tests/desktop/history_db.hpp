#pragma once
// The program's database as the desktop tests see it from outside: a
// connection of their own, opened for one statement and closed again.

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::desktop_test {

// The first column of the first row `sql` answers, as text; nothing when the
// database cannot be opened or nothing is answered. The program's writes are
// committed before it announces them.
inline std::optional<std::string> query_text(const std::filesystem::path& db, const std::string& sql) {
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return std::nullopt;
    }
    sqlite3_busy_timeout(h, 2000);
    std::optional<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        const auto* t = sqlite3_column_text(st, 0);
        out = t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return out;
}

// Runs `sql` on the database, made first when there is none yet.
inline bool execute(const std::filesystem::path& db, const std::string& sql) {
    sqlite3* h = nullptr;
    bool ok = sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_busy_timeout(h, 5000);
        ok = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_close(h);
    return ok;
}

}  // namespace quorvel::desktop_test
