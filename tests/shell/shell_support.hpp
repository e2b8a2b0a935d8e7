#pragma once
// Test scaffolding for the application shell: the fake platform, a clock
// whose pauses are recorded, a log captured line by line, and an App with
// its state published.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "config/app_context.hpp"
#include "db/sqlite.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "app/settings.hpp"
#include "shell/startup.hpp"
#include "app/support.hpp"
#include "platform/fake/platform.hpp"

namespace quorvel::testing {

// A FakeClock that moves itself through every pause and reports each one.
class RecordingClock final : public Clock {
public:
    RecordingClock() { inner_.set_auto_advance(true); }

    int64_t now_ms() const override { return inner_.now_ms(); }
    int64_t now_us() const override { return inner_.now_us(); }
    int64_t steady_ms() const override { return inner_.steady_ms(); }
    void sleep_ms(int64_t ms) override {
        if (on_sleep) on_sleep(ms);
        sleeps.push_back(ms);
        inner_.sleep_ms(ms);
    }

    std::function<void(int64_t)> on_sleep;
    std::vector<int64_t> sleeps;

private:
    FakeClock inner_;
};

// Installs a logger of its own for the length of a test and reads its lines
// back as "LEVEL target: message".
class LogCapture {
public:
    LogCapture() {
        previous_ = app::replace_installed_logger(nullptr);
        auto logger = app::Logger::start(dir_.path(), std::make_shared<FakeClock>(), app::LevelFilter());
        if (logger) {
            logger_ = *logger;
            app::replace_installed_logger(logger_);
        }
    }
    ~LogCapture() { app::replace_installed_logger(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::shared_ptr<app::Logger> logger = app::installed_logger();
        if (!logger) return {};
        logger->flush();
        std::ifstream in(logger->current_file());
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line)) {
            // Drop the time stamp and the level's padding.
            const size_t level = line.find_first_not_of(' ', line.find(' '));
            out.push_back(level == std::string::npos ? line : line.substr(level));
        }
        return out;
    }

private:
    TempDir dir_;
    std::shared_ptr<app::Logger> previous_;
    std::shared_ptr<app::Logger> logger_;
};

inline platform::WindowSpec panel_spec() {
    for (const auto& def : config::build_app_config().windows) {
        if (def.label == "panel") return config::to_window_spec(def);
    }
    ADD_FAILURE() << "the configuration declares no panel";
    return {};
}

// An App over the fake platform with its state published: settings as
// given, the database a real one in a temporary folder (or none).
class ShellFixture : public ::testing::Test {
protected:
    explicit ShellFixture(bool open_database = false) : open_database_(open_database) {}

    void SetUp() override {
        fp.system.set_roaming_app_data(tmp.path() / "roaming");
        fp.system.set_temp_dir(tmp.path() / "tmp");
        app = std::make_unique<app::App>(fp.platform(), clock, std::nullopt);
    }

    void publish(app::Settings settings = app::default_settings("DEV")) {
        db::Database database;
        if (open_database_) {
            auto opened = db::Database::open(tmp.path() / "quorvel.db");
            ASSERT_TRUE(opened.ok()) << opened.error();
            database = std::move(opened).value();
            ASSERT_TRUE(database.exec(shell::startup_schema_sql()).ok());
        }
        ASSERT_TRUE(app->publish_state(std::make_unique<app::AppState>(std::move(database), std::move(settings))));
    }

    void create_panel() { ASSERT_TRUE(fp.shell.create_window(panel_spec()).ok()); }

    app::AppState& state() { return app->state(); }

    // Shell calls since the last clear, without the queries that only look.
    std::vector<std::string> shell_calls(bool keep_queries = false) const {
        std::vector<std::string> out;
        for (const auto& c : fp.shell.calls()) {
            if (!keep_queries && (c.rfind("window_exists(", 0) == 0 || c.rfind("native_handle(", 0) == 0 ||
                                  c.rfind("tray_exists(", 0) == 0 || c.rfind("outer_size(", 0) == 0)) {
                continue;
            }
            out.push_back(c);
        }
        return out;
    }

    TempDir tmp;
    platform::fake::FakePlatform fp;
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
    std::unique_ptr<app::App> app;
    LogCapture logs;

private:
    bool open_database_ = false;
};

}  // namespace quorvel::testing
