#pragma once
// A StoreHost over a real database file in a temporary data directory, a
// FakeClock, and recordings of everything add_clip hands out.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "db/schema.hpp"
#include "service/store.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::testing {

class FakeStoreHost : public service::StoreHost {
public:
    FakeStoreHost() {
        auto db = db::Database::open(dir.path() / "quorvel.db");
        EXPECT_TRUE(db.ok()) << db.error();
        database = std::move(*db);
        auto st = db::create_clips_schema(database);
        EXPECT_TRUE(st.ok()) << st.error();
        settings.device_name = "书房";
    }

    service::StoreSettings settings_snapshot() override {
        ++snapshots;
        if (snapshots == 2 && second_settings) return *second_settings;
        return settings;
    }
    std::filesystem::path data_dir() override { return dir.path(); }
    std::string device_id() override { return std::string(64, 'd'); }
    void with_database(const std::function<void(db::Database&)>& work) override {
        std::lock_guard lock(db_mutex);
        locked = true;
        if (before_database_work) before_database_work(database);
        work(database);
        locked = false;
    }
    Clock& clock() override { return fake_clock; }
    void emit_clip_added(int64_t id) override {
        EXPECT_FALSE(locked) << "event sent under the database lock";
        events.push_back(id);
    }
    void start_push(service::SyncPush push) override {
        EXPECT_FALSE(locked) << "push started under the database lock";
        pushes.push_back(std::move(push));
    }
    void log_warn(std::string_view target, const std::string& message) override {
        warnings.push_back(std::string(target) + ": " + message);
    }

    TempDir dir;
    db::Database database;
    std::mutex db_mutex;
    std::atomic<bool> locked{false};
    FakeClock fake_clock{1'700'000'000'000};
    service::StoreSettings settings;
    std::optional<service::StoreSettings> second_settings;  // what the second snapshot sees
    // Runs under the database lock just before add_clip's own work: what
    // another holder of the lock did in between.
    std::function<void(db::Database&)> before_database_work;
    int snapshots = 0;
    std::vector<int64_t> events;
    std::vector<service::SyncPush> pushes;
    std::vector<std::string> warnings;
};

}  // namespace quorvel::testing
