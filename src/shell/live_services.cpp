/*
 * Connects the clipboard watcher, the sync runtime and the sync page commands to the running
 * application through two host adapters. live_services builds one shared LiveParts, and each
 * closure it returns keeps a copy of it. The store host passes pushes into the sync runtime, which
 * is built on the first call to runtime() under a once_flag, so any thread may be the first
 * caller. start_watcher attaches the WAL checkpoints before it launches the watcher thread, and
 * that thread stores each new clip through the store host. The settings adapters copy between
 * app::SyncSettings and sync::SyncConfig one field at a time, so a new field has to be added in
 * both directions.
 */
#include "shell/live_services.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/data_dir.hpp"
#include "app/logging.hpp"
#include "app/settings_file.hpp"
#include "db/checkpoints.hpp"
#include "shell/panel.hpp"
#include "service/device_id.hpp"
#include "sync/commands.hpp"
#include "sync/push.hpp"
#include "sync/receiver.hpp"
#include "sync/status.hpp"
#include "winclip/watcher.hpp"

namespace quorvel::shell {
namespace {

// Positional aggregate initialisation: the field order must match PeerEntry's declaration. to_peer
// must stay its exact inverse so that a round trip through to_config and apply_config leaves the
// peers unchanged.
sync::PeerEntry to_entry(const app::Peer& p) {
    return sync::PeerEntry{p.id, p.name, p.host, p.port, p.enabled, p.last_ok_ms};
}

app::Peer to_peer(const sync::PeerEntry& e) { return app::Peer{e.id, e.name, e.host, e.port, e.enabled, e.last_ok_ms}; }

sync::SyncConfig to_config(const app::SyncSettings& s) {
    sync::SyncConfig c;
    c.enabled = s.enabled;
    c.port = s.port;
    c.token = s.token;
    c.device_name = s.device_name;
    c.peers.reserve(s.peers.size());
    for (const app::Peer& p : s.peers) c.peers.push_back(to_entry(p));
    c.sync_images = s.sync_images;
    c.max_image_kb = s.max_image_kb;
    return c;
}

// Overwrites every sync field. The peers are cleared and rebuilt, so a peer dropped from the
// config also disappears from the settings.
void apply_config(app::SyncSettings& s, const sync::SyncConfig& c) {
    s.enabled = c.enabled;
    s.port = c.port;
    s.token = c.token;
    s.device_name = c.device_name;
    s.peers.clear();
    s.peers.reserve(c.peers.size());
    for (const sync::PeerEntry& e : c.peers) s.peers.push_back(to_peer(e));
    s.sync_images = c.sync_images;
    s.max_image_kb = c.max_image_kb;
}

// The guard from lock() lives until work returns, so the connection is used only while the
// database lock is held.
void with_database_of(app::App& app, const std::function<void(db::Database&)>& work) {
    auto db = app.state().database.lock();
    work(*db);
}

// The parts of the live services: both hosts and the sync runtime, which is
// made on first use because it needs the published state.
class LiveParts {
public:
    // The push callback only captures this. runtime() first runs at the first push, after every
    // member has been built, including sync_host_, which is declared after store_.
    explicit LiveParts(app::App& app)
        : app_(app),
          store_(app, [this](service::SyncPush push) { sync::start_push(runtime(), std::move(push)); }),
          sync_host_(app) {}

    app::App& app() { return app_; }
    AppStoreHost& store() { return store_; }
    const std::shared_ptr<db::WalCheckpoints>& checkpoints() { return checkpoints_; }

    sync::SyncRuntime& runtime() {
        // Concurrent first callers wait for the single construction, and later callers skip
        // straight to the return. If the constructor throws, call_once leaves the flag unset and
        // the next caller tries again.
        std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<sync::SyncRuntime>(sync_host_); });
        return *runtime_;
    }

private:
    app::App& app_;
    AppStoreHost store_;
    AppSyncHost sync_host_;
    // Safe to use app_ here because it is declared, and therefore initialised, before this member.
    std::shared_ptr<db::WalCheckpoints> checkpoints_ = std::make_shared<db::WalCheckpoints>(app_.clock());
    std::once_flag runtime_once_;
    std::unique_ptr<sync::SyncRuntime> runtime_;
};

// Returns only the watcher thread's start status. A checkpoint thread that fails to start is
// logged inside start_checkpoints and does not stop the watcher.
Status start_watcher(const std::shared_ptr<LiveParts>& parts) {
    app::App& app = parts->app();
    app::AppState& state = app.state();
    start_checkpoints(app, parts->checkpoints());
    winclip::WatcherContext ctx{
        *app.platform().clipboard,
        app.clock(),
        state.ignore_clipboard_until_ms,
        [&state](const std::string& hash) {
            // Only consecutive repeats are dropped: clips hashing A, B, A are all accepted, while
            // A, A stores the second one not at all.
            auto last = state.last_clip_hash.lock();
            if (*last == hash) return false;
            *last = hash;
            return true;
        },
        // The closure keeps the parts alive for as long as the thread runs.
        [parts](winclip::CapturedClip clip) { service::add_clip(std::move(clip), parts->store()); },
    };
    return winclip::start_watcher_thread(std::move(ctx));
}

// Maps a failed Status to its error and success to JSON null, the reply of the commands that
// return nothing.
commands::CommandResult null_or_error(const Status& st) {
    if (!st) return err(st.error());
    return commands::json_null();
}

// Every body captures parts, so the first sync command of the page builds the runtime if no push
// or listener has done so yet.
void add_sync_bodies(const std::shared_ptr<LiveParts>& parts, commands::CommandBodies& b) {
    b.sync_status = [parts](app::App&) { return commands::json_value(sync::build_sync_status(parts->runtime())); };
    b.set_sync_enabled = [parts](app::App&, bool enabled) {
        return null_or_error(sync::set_sync_enabled(parts->runtime(), enabled));
    };
    b.regenerate_token = [parts](app::App&) -> commands::CommandResult {
        auto token = sync::regenerate_token(parts->runtime());
        if (!token) return err(token.error());
        return commands::json_string(*token);
    };
    b.add_peer = [parts](app::App&, const std::string& text, const std::optional<std::string>& name) {
        return null_or_error(sync::add_peer(parts->runtime(), text, name));
    };
    b.remove_peer = [parts](app::App&, const std::string& id) {
        return null_or_error(sync::remove_peer(parts->runtime(), id));
    };
    b.set_peer_enabled = [parts](app::App&, const std::string& id, bool enabled) {
        return null_or_error(sync::set_peer_enabled(parts->runtime(), id, enabled));
    };
    b.test_peer = [parts](app::App&, const std::string& id) -> commands::CommandResult {
        auto name = sync::test_peer(parts->runtime(), id);
        if (!name) return err(name.error());
        return commands::json_string(*name);
    };
}

}  // namespace

// ---------------------------------------------------------------- checkpoints

void start_checkpoints(app::App& app, const std::shared_ptr<db::WalCheckpoints>& checkpoints,
                       const CheckpointThreadStarter& start_thread) {
    std::filesystem::path file;
    {
        auto db = app.state().database.lock();
        // The lock is released at the closing brace, before the second connection is opened and
        // the thread started. If attach refuses, nothing is started and nothing is logged.
        if (!checkpoints->attach(*db)) return;
        file = db->file_path();
    }
    // Commits meanwhile are only counted; the thread copies them once it runs.
    auto own = db::Database::open_existing(file);
    // A failure to open the second connection takes the same path as a thread that fails to start:
    // detach, then a warning.
    Status started =
        own ? start_thread(checkpoints, std::move(*own), app.clock(), &app.state().log_wipe) : err(own.error());
    if (!started) {
        // Takes the database lock again for the detach, since the earlier guard has gone out of
        // scope.
        checkpoints->detach(*app.state().database.lock());
        app::log_warn(app::kTargetLib, "数据库日志改在提交时回写: {}", started.error());
    }
}

// ---------------------------------------------------------------- DeviceIdCache

std::string DeviceIdCache::get(app::App& app, const std::filesystem::path& data_dir) {
    std::lock_guard<std::mutex> g(mu_);
    // Recomputes when the directory changes or the cached id is empty, so an empty result from
    // local_device_id is retried on every call.
    if (id_.empty() || dir_ != data_dir) {
        id_ = service::local_device_id(app.system(), data_dir);
        dir_ = data_dir;
    }
    return id_;
}

// ---------------------------------------------------------------- AppStoreHost

AppStoreHost::AppStoreHost(app::App& app, std::function<void(service::SyncPush)> start_push)
    : app_(app), start_push_(std::move(start_push)) {}

// Peers are copied without last_ok_ms, because PeerTarget has no such field.
service::StoreSettings AppStoreHost::settings_snapshot() {
    const app::Settings s = app::current_settings(app_);
    service::StoreSettings out;
    out.max_items = s.general.max_items;
    out.sync_enabled = s.sync.enabled;
    out.token = s.sync.token;
    out.device_name = s.sync.device_name;
    out.peers.reserve(s.sync.peers.size());
    for (const app::Peer& p : s.sync.peers)
        out.peers.push_back(service::PeerTarget{p.id, p.name, p.host, p.port, p.enabled});
    out.sync_images = s.sync.sync_images;
    out.max_image_kb = s.sync.max_image_kb;
    return out;
}

std::filesystem::path AppStoreHost::data_dir() { return app::resolve_data_dir(app_); }

// Resolves the data directory on each call, so moving the directory refreshes the cached id.
std::string AppStoreHost::device_id() { return device_id_.get(app_, data_dir()); }

void AppStoreHost::with_database(const std::function<void(db::Database&)>& work) { with_database_of(app_, work); }

Clock& AppStoreHost::clock() { return app_.clock(); }

void AppStoreHost::emit_clip_added(int64_t id) {
    (void)app_.platform().shell->emit(kPanelLabel, "clip-added", std::to_string(id));
}

void AppStoreHost::start_push(service::SyncPush push) {
    // An empty callback drops the push silently.
    if (start_push_) start_push_(std::move(push));
}

void AppStoreHost::log_warn(std::string_view target, const std::string& message) { app::log_warn(target, message); }

// ---------------------------------------------------------------- AppSyncHost

AppSyncHost::AppSyncHost(app::App& app) : app_(app) {}

sync::SyncConfig AppSyncHost::sync_settings() { return to_config(app::current_settings(app_).sync); }

// The live_settings lock is held across change, the conversion back and the file write. The
// in-memory settings are updated even when change returns false; in that case the result is
// success and no file is written.
Status AppSyncHost::change_sync_settings(const std::function<bool(sync::SyncConfig&)>& change) {
    auto live = app_.state().live_settings.lock();
    sync::SyncConfig config = to_config(live->sync);
    const bool persist = change(config);
    apply_config(live->sync, config);
    if (!persist) return {};
    // Written under the lock, so two writers never interleave their files.
    return app::write_settings_file(app::resolve_data_dir(app_), *live);
}

std::atomic<uint64_t>& AppSyncHost::listener_epoch() { return app_.state().sync_listener_epoch; }

std::atomic<bool>& AppSyncHost::listening() { return app_.state().sync_listening; }

int64_t AppSyncHost::last_in_ms() { return app_.state().last_in_ms.copy(); }

void AppSyncHost::set_last_in_ms(int64_t ms) { app_.state().last_in_ms.set(ms); }

std::map<std::string, int64_t> AppSyncHost::peer_last_seen() {
    const auto seen = app_.state().peer_last_seen.copy();
    // Copies the shared table first, then builds an ordered std::map from the copy, keyed by host.
    return std::map<std::string, int64_t>(seen.begin(), seen.end());
}

// Inserts an entry for a host seen for the first time, otherwise overwrites its time.
void AppSyncHost::set_peer_last_seen(const std::string& host, int64_t ms) {
    (*app_.state().peer_last_seen.lock())[host] = ms;
}

std::filesystem::path AppSyncHost::data_dir() { return app::resolve_data_dir(app_); }

std::string AppSyncHost::device_id() { return device_id_.get(app_, data_dir()); }

void AppSyncHost::with_database(const std::function<void(db::Database&)>& work) { with_database_of(app_, work); }

Clock& AppSyncHost::clock() { return app_.clock(); }

platform::Network& AppSyncHost::network() { return *app_.platform().network; }

void AppSyncHost::emit_sync_clip(const std::string& payload_json) {
    (void)app_.platform().shell->emit(kPanelLabel, "sync-clip", payload_json);
}

void AppSyncHost::log(sync::LogLevel level, std::string_view message) {
    // Only Warn goes to the warning log; every other level is logged as info.
    if (level == sync::LogLevel::Warn) {
        app::log_warn(app::kTargetSync, message);
    } else {
        app::log_info(app::kTargetSync, message);
    }
}

// ---------------------------------------------------------------- services

ShellServices live_services(app::App& app) {
    // The single parts object lives as long as any of the three closures or the watcher thread
    // that holds it.
    auto parts = std::make_shared<LiveParts>(app);
    ShellServices s;
    s.start_clipboard_watcher = [parts](app::App&) { return start_watcher(parts); };
    s.start_sync_listener = [parts](app::App&) { sync::start_sync_listener(parts->runtime()); };
    s.add_command_bodies = [parts](commands::CommandBodies& b) { add_sync_bodies(parts, b); };
    return s;
}

}  // namespace quorvel::shell
