#pragma once
// The one state object that the program's threads and commands share.
//
// Each field has a lock of its own (or is atomic) and a lock is held only for
// the work on its own field. The one pair ever held together is `database`
// then `live_settings` (get_stats); never take `database` while holding
// `live_settings`, and never emit an event, touch a window or start a thread
// while any of these locks is held. The locks are not re-entrant.
//
// A thread that dies while holding a lock leaves the value as it was; the next
// holder uses it unchanged (std::mutex has no poisoning to clear).

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "db/checkpoints.hpp"
#include "db/sqlite.hpp"
#include "app/settings.hpp"

namespace quorvel::app {

// A value and the mutex that guards exactly it.
template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Holds the lock for as long as it lives.
    class Locked {
    public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

    private:
        friend class Guarded;
        Locked(std::mutex& mu, T& value) : lock_(mu), value_(&value) {}
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    [[nodiscard]] Locked lock() { return Locked(mu_, value_); }

    // Lock, copy, release.
    T copy() {
        std::lock_guard<std::mutex> g(mu_);
        return value_;
    }

    // Lock, replace, release.
    void set(T value) {
        std::lock_guard<std::mutex> g(mu_);
        value_ = std::move(value);
    }

private:
    std::mutex mu_;
    T value_{};
};

using VaultKeyBytes = std::array<uint8_t, 32>;

// The unlocked vault's key. The bytes are wiped whenever the key is replaced,
// cleared or destroyed, so a locked vault leaves no copy behind in this slot.
class VaultKey {
public:
    VaultKey() = default;
    VaultKey(const VaultKey&) = delete;
    VaultKey& operator=(const VaultKey&) = delete;
    ~VaultKey();

    bool has_value() const { return key_.has_value(); }
    // A copy for one operation; the caller wipes it when done.
    std::optional<VaultKeyBytes> get() const { return key_; }
    void set(const VaultKeyBytes& key);
    void clear();

private:
    std::optional<VaultKeyBytes> key_;
};

struct AppState {
    // `database` is the open connection; `settings` the normalised settings
    // in force. Every other field starts at its initial value.
    AppState(db::Database database, Settings settings);

    Guarded<std::string> last_clip_hash;
    Guarded<db::Database> database;
    // A read-only connection to the same file for the history list, so a
    // list holding a large item never keeps a capture waiting on `database`.
    // Closed when it could not be opened: the list then reads on `database`.
    Guarded<db::Database> history_reader;
    Guarded<intptr_t> prev_foreground;  // native window handle; 0 = none
    Guarded<Settings> live_settings;
    std::atomic<int64_t> ignore_clipboard_until_ms{0};
    Guarded<int64_t> last_in_ms;
    std::atomic<uint64_t> sync_listener_epoch{0};
    Guarded<std::unordered_map<std::string, int64_t>> peer_last_seen;
    std::atomic<bool> sync_listening{false};
    Guarded<VaultKey> vault_key;  // absent = locked
    std::atomic<bool> panel_hiding{false};
    // Emptying the log after a seal, when it could not finish at once: the
    // checkpoint thread tries it again, and so does the quit path.
    db::LogWipe log_wipe;
};

}  // namespace quorvel::app
