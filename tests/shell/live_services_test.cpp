// The adapters that give storing and LAN sync what they need of the
// application, and the real services built on them.

#include "shell/live_services.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "config/permissions.hpp"
#include "app/data_dir.hpp"
#include "app/settings_file.hpp"
#include "shell/command_bodies.hpp"
#include "shell/page_calls.hpp"
#include "shell/shell_support.hpp"

using namespace quorvel;
using namespace quorvel::app;
using namespace quorvel::shell;

namespace {

// Opens a real database and publishes settings with max_items 50, sync on with a token, and two
// peers. The first peer is enabled, named desk, with last_ok_ms 7. The second is unnamed and
// disabled. The tests check that these values come back through the adapters.
class LiveServicesTest : public quorvel::testing::ShellFixture {
protected:
    LiveServicesTest() : ShellFixture(/*open_database=*/true) {}
    void SetUp() override {
        ShellFixture::SetUp();
        Settings s = default_settings("DEV");
        s.general.max_items = 50;
        s.sync.enabled = true;
        s.sync.token = "tok";
        s.sync.peers = {Peer{"10.0.0.2:47421", "desk", "10.0.0.2", 47421, true, 7},
                        Peer{"10.0.0.3:1", "", "10.0.0.3", 1, false, 0}};
        publish(s);
        create_panel();
    }
};

// sync_settings copies the sync section into a SyncConfig field by field. change_sync_settings
// hands that copy to a callback, and the callback's return value decides whether the settings file
// is written.
TEST_F(LiveServicesTest, TheSyncSectionRoundTripsAndIsWrittenOnlyWhenAsked) {
    AppSyncHost host(*app);
    sync::SyncConfig c = host.sync_settings();
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.token, "tok");
    ASSERT_EQ(c.peers.size(), 2u);
    EXPECT_EQ(c.peers[0], (sync::PeerEntry{"10.0.0.2:47421", "desk", "10.0.0.2", 47421, true, 7}));

    const std::filesystem::path file = resolve_data_dir(*app) / "settings.json";
    // Returning false applies the change in memory only, so settings.json is not even created.
    ASSERT_TRUE(host.change_sync_settings([](sync::SyncConfig& s) {
                        s.peers[1].last_ok_ms = 99;
                        return false;  // in memory only
                    })
                    .ok());
    EXPECT_EQ(current_settings(*app).sync.peers[1].last_ok_ms, 99);
    EXPECT_FALSE(std::filesystem::exists(file));

    ASSERT_TRUE(host.change_sync_settings([](sync::SyncConfig& s) {
                        s.token = "new";
                        return true;
                    })
                    .ok());
    const Settings live = current_settings(*app);
    EXPECT_EQ(live.sync.token, "new");
    EXPECT_EQ(live.general.max_items, 50);  // the other sections untouched
    std::stringstream on_disk;
    on_disk << std::ifstream(file).rdbuf();
    // Returning true writes the whole settings, not just the sync section, in exactly the text
    // settings_file_text produces for the live settings.
    EXPECT_EQ(on_disk.str(), settings_file_text(live));
}

TEST_F(LiveServicesTest, AFailedWriteIsTheHostsAnswerAndTheChangeStays) {
    // A directory occupying the settings.json path makes the file write fail.
    std::filesystem::create_directories(resolve_data_dir(*app) / "settings.json");
    AppSyncHost host(*app);
    Status st = host.change_sync_settings([](sync::SyncConfig& s) {
        s.enabled = false;
        return true;
    });
    ASSERT_FALSE(st.ok());
    // rfind with position 0 is a starts-with test for the save-failure prefix.
    EXPECT_EQ(st.error().rfind("保存设置失败: ", 0), 0u) << st.error();
    // The in-memory change stays even though saving failed.
    EXPECT_FALSE(current_settings(*app).sync.enabled);
}

TEST_F(LiveServicesTest, AStoredCaptureReachesTheDatabaseAndThePanel) {
    std::vector<service::SyncPush> pushes;
    AppStoreHost host(*app, [&](service::SyncPush p) { pushes.push_back(std::move(p)); });
    // The store snapshot carries peers as PeerTarget, which has no last_ok_ms field, so the second
    // peer compares without its timestamp.
    const service::StoreSettings snap = host.settings_snapshot();
    EXPECT_EQ(snap.max_items, 50);
    ASSERT_EQ(snap.peers.size(), 2u);
    EXPECT_EQ(snap.peers[1], (service::PeerTarget{"10.0.0.3:1", "", "10.0.0.3", 1, false}));
    // Two calls give the same id, so the id is stable across calls and not created anew on each
    // one.
    EXPECT_EQ(host.device_id(), host.device_id());
    EXPECT_EQ(host.device_id().size(), 64u);

    winclip::CapturedClip clip;
    clip.kind = "text";
    clip.text = "hello";
    fp.shell.clear_emitted();
    // add_clip goes through the host: the row reaches the database, clip-added is emitted to the
    // panel, and a push is handed to the callback given to the host.
    service::add_clip(clip, host);

    int64_t rows = 0;
    host.with_database([&](db::Database& db) {
        auto st = db.prepare("SELECT COUNT(*) FROM clips WHERE text = 'hello'");
        ASSERT_TRUE(st.ok() && st->step().value());
        rows = st->column_int64(0);
    });
    EXPECT_EQ(rows, 1);
    const auto events = fp.shell.emitted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, "panel");
    EXPECT_EQ(events[0].event, "clip-added");
    // Sync is on with a token and an enabled peer: one push, to that peer only.
    ASSERT_EQ(pushes.size(), 1u);
    ASSERT_EQ(pushes[0].peers.size(), 1u);
    EXPECT_EQ(pushes[0].peers[0].host, "10.0.0.2");
}

// With sync disabled, the listener only logs that it did not start. The page call handler built
// from these services answers sync_status, and remove_peer drops the peer with the given id from
// the live settings, going from 2 peers to 1.
TEST_F(LiveServicesTest, TheReceiverAndTheSyncCommandsArePluggedIn) {
    state().live_settings.lock()->sync.enabled = false;
    {
        // The inner block makes the services go out of scope before the test ends.
        ShellServices services = live_services(*app);
        services.start_sync_listener(*app);
        EXPECT_EQ(logs.lines().back(), "INFO quorvel_lib::sync: 同步接收端未启动（enabled=false）");

        const config::PluginPermissions permissions = config::PluginPermissions::build();
        fp.shell.set_command_handler(make_page_call_handler(*app, permissions, make_command_bodies(services)));
        auto status = fp.shell.invoke("settings", "sync_status")->outcome();
        ASSERT_TRUE(status && status->ok) << (status ? status->text : "unanswered");
        EXPECT_EQ(json::parse_strict(status->text).value()["enabled"], false);
        auto removed = fp.shell.invoke("settings", "remove_peer", R"({"id":"10.0.0.3:1"})")->outcome();
        EXPECT_EQ(removed, (platform::ReplyOutcome{true, "null"}));
        EXPECT_EQ(current_settings(*app).sync.peers.size(), 1u);
        fp.shell.set_command_handler(nullptr);  // drops the bodies and, with them, the sync runtime
    }
}

// The checkpoint thread is started with no lock of the application held (a
// starter that needs the `database` lock gets it while it starts), and runs
// the seals' pending wipes of the log. When the
// thread cannot be started, the connection goes back to SQLite's own rule.
TEST_F(LiveServicesTest, TheCheckpointThreadStartsWithTheDatabaseLockFree) {
    // Two rounds: the starter succeeds in one and returns an error in the other.
    for (const bool starts : {true, false}) {
        SCOPED_TRACE(starts ? "started" : "refused");
        auto checkpoints = std::make_shared<db::WalCheckpoints>(*clock);
        bool lock_was_free = false;
        std::promise<void> locked;
        std::thread locker;
        // The starter receives its own open connection and the application's log wipe. It then
        // tries the database lock from a second thread.
        start_checkpoints(*app, checkpoints, [&](std::shared_ptr<db::WalCheckpoints>, db::Database own, Clock&,
                                                  db::LogWipe* wipe) -> Status {
            EXPECT_TRUE(own.is_open());
            EXPECT_EQ(wipe, &state().log_wipe);
            // Should the caller hold the lock, this waits until it is
            // released after the call instead of hanging the test.
            auto took = locked.get_future();
            locker = std::thread([&] {
                auto db = state().database.lock();
                locked.set_value();
            });
            // The 30-second wait bounds the test. Ready in time means start_checkpoints did not
            // hold the database lock while calling the starter.
            lock_was_free = took.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
            if (!starts) return err("no thread");
            return {};
        });
        // Joined only after start_checkpoints returns. By then the lock has been released, so the
        // locker thread can always finish.
        locker.join();
        EXPECT_TRUE(lock_was_free);
        auto db = state().database.lock();
        auto limit = db->prepare("PRAGMA journal_size_limit");
        ASSERT_TRUE(limit.ok() && limit->step().value());
        // With the thread running, the journal size limit is -1, which SQLite reads as no limit.
        // When the start is refused, the limit is 16 << 20, which is 16777216 bytes.
        EXPECT_EQ(limit->column_int64(0), starts ? -1 : 16 << 20);
    }
    // Only the refused round logs, with one warning that ends in the starter's error text.
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"WARN quorvel_lib: 数据库日志改在提交时回写: no thread"}));
}

}  // namespace
