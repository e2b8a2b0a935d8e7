#pragma once
// An application over the fake platform with a real database file in a
// temporary directory (portable mode: the data directory is <tmp>/data), its
// state published, and a way to run commands through the dispatcher.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/json_strict.hpp"
#include "commands/bodies.hpp"
#include "commands/dispatcher.hpp"
#include "commands/schema.hpp"
#include "db/schema.hpp"
#include "db/sqlite.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/settings.hpp"
#include "platform/fake/platform.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::testing {

// Vault derivations in tests run at a fraction of the real cost; one test
// keeps the real parameters.
inline constexpr crypto::Argon2Params kTestKdf{.t_cost = 1, .m_cost_kib = 64, .parallelism = 1};

// One row of `clips` for seeding; unset fields take the table's defaults.
struct SeedClip {
    std::string kind = "text";
    std::string text{};
    std::string html{};
    std::string files = "[]";
    std::string image_file{};
    std::string thumb_file{};
    int64_t bytes = 0;
    bool pinned = false;
    int64_t pinned_at = 0;
    int64_t created_at = 0;
    bool encrypted = false;
    std::string hash{};  // empty: a fresh unique one
};

class AppFixture : public ::testing::Test {
protected:
    AppFixture()
        : clock_(std::make_shared<FakeClock>(1'700'000'000'000)), platform_(clock_) {
        clock_->set_auto_advance(true);
    }

    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        app_ = std::make_unique<app::App>(platform_.platform(), clock_, dir_.path());
        auto db = db::Database::open(dir_.path() / "quorvel.db");
        ASSERT_TRUE(db.ok()) << db.error();
        ASSERT_TRUE(db::create_clips_schema(*db).ok());
        ASSERT_TRUE(commands::create_command_schema(*db).ok());
        auto state = std::make_unique<app::AppState>(std::move(*db), app::default_settings("测试机"));
        // As at start-up: the history list reads on a connection of its own.
        auto reader = db::Database::open_reader(dir_.path() / "quorvel.db");
        ASSERT_TRUE(reader.ok()) << reader.error();
        state->history_reader.set(std::move(*reader));
        app_->publish_state(std::move(state));
        bodies_ = commands::own_command_bodies({.paste = {}, .vault_kdf = kTestKdf});
    }

    app::App& app() { return *app_; }
    app::AppState& state() { return app_->state(); }
    std::filesystem::path data_dir() const { return dir_.path() / "data"; }

    // Runs one command; fails the test when the name is not handled.
    commands::CommandResult run(std::string_view name, std::string_view args_json = "{}") {
        auto r = commands::run_command(*app_, bodies_, name, commands::RequestArgs::from_json_text(args_json));
        if (!r) {
            ADD_FAILURE() << name << " not handled";
            return err("not handled");
        }
        return std::move(*r);
    }

    // The answer's JSON text, or "error: <text>".
    std::string answer(std::string_view name, std::string_view args_json = "{}") {
        auto r = run(name, args_json);
        return r.ok() ? r->text : "error: " + r.error();
    }

    json::Json answer_json(std::string_view name, std::string_view args_json = "{}") {
        auto r = run(name, args_json);
        EXPECT_TRUE(r.ok()) << name << ": " << r.error();
        if (!r.ok()) return nullptr;
        return json::Json::parse(r->text);
    }

    int64_t insert_clip(const SeedClip& c) {
        auto db = state().database.lock();
        auto st = db->prepare(
            "INSERT INTO clips (kind, text, html, files, image_file, thumb_file, bytes, hash, pinned, "
            "pinned_at, created_at, device_name, encrypted) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)");
        EXPECT_TRUE(st.ok()) << st.error();
        const std::string hash =
            c.hash.empty() ? "h" + std::to_string(next_hash_++) : c.hash;
        EXPECT_TRUE(st->bind_text(1, c.kind).ok());
        EXPECT_TRUE(st->bind_text(2, c.text).ok());
        EXPECT_TRUE(st->bind_text(3, c.html).ok());
        EXPECT_TRUE(st->bind_text(4, c.files).ok());
        EXPECT_TRUE(st->bind_text(5, c.image_file).ok());
        EXPECT_TRUE(st->bind_text(6, c.thumb_file).ok());
        EXPECT_TRUE(st->bind_int64(7, c.bytes).ok());
        EXPECT_TRUE(st->bind_text(8, hash).ok());
        EXPECT_TRUE(st->bind_int64(9, c.pinned ? 1 : 0).ok());
        EXPECT_TRUE(st->bind_int64(10, c.pinned_at).ok());
        EXPECT_TRUE(st->bind_int64(11, c.created_at).ok());
        EXPECT_TRUE(st->bind_text(12, "测试机").ok());
        EXPECT_TRUE(st->bind_int64(13, c.encrypted ? 1 : 0).ok());
        auto done = st->run();
        EXPECT_TRUE(done.ok()) << done.error();
        return db->last_insert_rowid();
    }

    // One text column of one row, or "<none>".
    std::string column(int64_t id, std::string_view col) {
        auto db = state().database.lock();
        auto st = db->prepare("SELECT " + std::string(col) + " FROM clips WHERE id = ?1");
        EXPECT_TRUE(st.ok()) << st.error();
        EXPECT_TRUE(st->bind_int64(1, id).ok());
        auto row = st->step();
        if (!row.ok() || !*row) return "<none>";
        return st->column_text(0);
    }

    void exec(std::string_view sql) {
        auto db = state().database.lock();
        auto st = db->exec(sql);
        ASSERT_TRUE(st.ok()) << st.error();
    }

    TempDir dir_;
    std::shared_ptr<FakeClock> clock_;
    platform::fake::FakePlatform platform_;
    std::unique_ptr<app::App> app_;
    commands::CommandBodies bodies_;
    int next_hash_ = 0;
};

}  // namespace quorvel::testing
