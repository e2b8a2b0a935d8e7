#pragma once
// The real services: the clipboard watcher (winclip + service), the LAN sync
// receiver and its commands (sync), over adapters that give those modules
// what they need of the application (service::StoreHost, sync::SyncHost)
// without their knowing the shell.
//
// The parts live as long as the closures that hold them, which in the
// program is the whole process (detached threads keep using them until
// _exit).

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/app_fwd.hpp"
#include "db/checkpoints.hpp"
#include "service/store.hpp"
#include "shell/services.hpp"
#include "sync/host.hpp"
#include "sync/runtime.hpp"

namespace quorvel::shell {

// local_device_id of the data directory, computed once per directory: it
// reads the machine's identifier and may write a file, and every captured
// item asks for it.
class DeviceIdCache {
public:
    std::string get(app::App& app, const std::filesystem::path& data_dir);

private:
    std::mutex mu_;
    std::filesystem::path dir_;
    std::string id_;
};

// service::StoreHost over the application: the settings copy, the database
// lock, the data directory, "clip-added" to the panel, the push hand-off.
// Needs the published state. Any thread.
class AppStoreHost final : public service::StoreHost {
public:
    // `start_push` hands a push to sync; empty: pushes are dropped.
    AppStoreHost(app::App& app, std::function<void(service::SyncPush)> start_push);

    service::StoreSettings settings_snapshot() override;
    std::filesystem::path data_dir() override;
    std::string device_id() override;
    void with_database(const std::function<void(db::Database&)>& work) override;
    Clock& clock() override;
    void emit_clip_added(int64_t id) override;
    void start_push(service::SyncPush push) override;
    void log_warn(std::string_view target, const std::string& message) override;

private:
    app::App& app_;
    std::function<void(service::SyncPush)> start_push_;
    DeviceIdCache device_id_;
};

// sync::SyncHost over the application: the "sync" section of the live
// settings and the settings file, the sync fields of AppState, the database
// lock, "sync-clip" to the panel, the quorvel_lib::sync log target. Needs
// the published state. Any thread.
class AppSyncHost final : public sync::SyncHost {
public:
    explicit AppSyncHost(app::App& app);

    sync::SyncConfig sync_settings() override;
    Status change_sync_settings(const std::function<bool(sync::SyncConfig&)>& change) override;
    std::atomic<uint64_t>& listener_epoch() override;
    std::atomic<bool>& listening() override;
    int64_t last_in_ms() override;
    void set_last_in_ms(int64_t ms) override;
    std::map<std::string, int64_t> peer_last_seen() override;
    void set_peer_last_seen(const std::string& host, int64_t ms) override;
    std::filesystem::path data_dir() override;
    std::string device_id() override;
    void with_database(const std::function<void(db::Database&)>& work) override;
    Clock& clock() override;
    platform::Network& network() override;
    void emit_sync_clip(const std::string& payload_json) override;
    void log(sync::LogLevel level, std::string_view message) override;

private:
    app::App& app_;
    DeviceIdCache device_id_;
};

// Starts the thread that runs the database's log copies, and the wipes of
// the log left pending, on a connection of its own (db/checkpoints.hpp).
using CheckpointThreadStarter =
    std::function<Status(std::shared_ptr<db::WalCheckpoints>, db::Database, Clock&, db::LogWipe*)>;

// Hands the log copies of the `database` connection to `checkpoints` and
// starts their thread, with no lock of the application held. When the
// thread cannot be started, SQLite's own rule copies the log inside the
// commits again, and a WARN line says so.
void start_checkpoints(app::App& app, const std::shared_ptr<db::WalCheckpoints>& checkpoints,
                       const CheckpointThreadStarter& start_thread = db::start_checkpoint_thread);

// The services of the program: the watcher on "quorvel-watcher", storing
// through service::add_clip, the sync runtime (made on first use, after the
// state is published) with its receiver, pushes and page commands.
ShellServices live_services(app::App& app);

}  // namespace quorvel::shell
