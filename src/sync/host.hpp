#pragma once
// What LAN sync needs of the application, as one narrow interface.
//
// Sync sits below the application shell: it never includes the shell's
// headers. The shell implements SyncHost over its AppState (the settings under
// their lock, the settings file, the database lock, the sync fields) and hands
// it to a SyncRuntime. Tests implement it in memory.
//
// Every method may be called from any thread at once: the main thread
// (commands), the receiver thread and push threads. Each method takes at most
// one of the application's locks and releases it before returning, so sync
// never holds two at once.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "db/sqlite.hpp"
#include "platform/network.hpp"

namespace quorvel::sync {

// One entry of the peer list, fields in the settings file's order.
struct PeerEntry {
    std::string id;  // host ":" port; peer commands match it byte for byte
    std::string name;
    std::string host;
    uint16_t port = 0;
    bool enabled = false;
    int64_t last_ok_ms = 0;

    bool operator==(const PeerEntry&) const = default;
};

// The "sync" section of the settings.
struct SyncConfig {
    bool enabled = false;
    uint16_t port = 47421;
    std::string token;  // exactly as stored; trimmed only to test whether it is set
    std::string device_name;
    std::vector<PeerEntry> peers;
    bool sync_images = true;
    int64_t max_image_kb = 8192;

    bool operator==(const SyncConfig&) const = default;
};

enum class LogLevel { Info, Warn };

class SyncHost {
public:
    virtual ~SyncHost() = default;

    // A copy of the live sync section: lock, copy, release.
    virtual SyncConfig sync_settings() = 0;

    // Locks the live settings, runs `change` on their sync section and, when
    // it returns true, writes the whole settings file (data directory
    // resolved anew) while still holding the lock. Returns the writer's
    // failure text; the change stays in memory either way. `change` must not
    // call back into the host.
    virtual Status change_sync_settings(const std::function<bool(SyncConfig&)>& change) = 0;

    // The sync fields of the application state.
    virtual std::atomic<uint64_t>& listener_epoch() = 0;
    virtual std::atomic<bool>& listening() = 0;
    virtual int64_t last_in_ms() = 0;
    virtual void set_last_in_ms(int64_t ms) = 0;
    virtual std::map<std::string, int64_t> peer_last_seen() = 0;  // a copy
    virtual void set_peer_last_seen(const std::string& host, int64_t ms) = 0;

    // The data directory, resolved anew.
    virtual std::filesystem::path data_dir() = 0;
    // This computer's device id: 64 lower-case hex digits, stable.
    virtual std::string device_id() = 0;
    // Runs `work` holding the database lock and only that lock.
    virtual void with_database(const std::function<void(db::Database&)>& work) = 0;

    virtual Clock& clock() = 0;
    virtual platform::Network& network() = 0;

    // Sends "sync-clip" with `payload_json` to the window "panel"; failures
    // are ignored. Never called while a lock is held.
    virtual void emit_sync_clip(const std::string& payload_json) = 0;

    // One log line under the target "quorvel_lib::sync".
    virtual void log(LogLevel level, std::string_view message) = 0;
};

}  // namespace quorvel::sync
