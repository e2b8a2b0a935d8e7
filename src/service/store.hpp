#pragma once
// Storing one captured item: de-duplication by content hash, insertion or
// refresh, pruning to the history limit, the image budget, the "clip-added"
// notice and the hand-off to sync.
//
// The service sits below the application shell, so everything it needs from
// the application (the settings copy, the database under its lock, the data
// directory, events, the push thread, logging) comes through StoreHost,
// which the application handle implements.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "db/sqlite.hpp"
#include "service/wire_clip.hpp"
#include "winclip/clip.hpp"

namespace quorvel::service {

inline constexpr std::string_view kLogTarget = "quorvel_lib::service";
inline constexpr std::string_view kClipAddedEvent = "clip-added";
inline constexpr std::string_view kPushThreadName = "quorvel-sync-push";

// Sum of `bytes` over all image rows, pinned ones included, that may stay.
inline constexpr int64_t kImageBudgetBytes = 52'428'800;
// However low the history limit, this many unpinned rows stay.
inline constexpr int64_t kMinUnpinnedKept = 1;

// A peer of the sync settings, as much of it as storing and the push use.
struct PeerTarget {
    std::string id;  // host ":" port
    std::string name;
    std::string host;
    uint16_t port = 0;
    bool enabled = false;

    bool operator==(const PeerTarget&) const = default;
};

// The values add_clip reads from one copy of the live settings.
struct StoreSettings {
    int64_t max_items = 200;        // General "maxItems"
    bool sync_enabled = false;      // SyncSettings "enabled"
    std::string token;              // "token"
    std::string device_name;        // "deviceName"
    std::vector<PeerTarget> peers;  // "peers", every one, in list order
    bool sync_images = true;        // "syncImages"
    int64_t max_image_kb = 8192;    // "maxImageKb"
};

// One hand-off to sync: what the push thread sends, and to whom.
struct SyncPush {
    std::string token;
    std::string device_name;
    WireClip clip;
    std::vector<PeerTarget> peers;  // the enabled ones, in list order
};

// What add_clip needs of the application. Called on the watcher thread.
class StoreHost {
public:
    virtual ~StoreHost() = default;

    // A copy of the live settings: lock, copy, release.
    virtual StoreSettings settings_snapshot() = 0;
    // The data directory, resolved anew.
    virtual std::filesystem::path data_dir() = 0;
    // local_device_id of this computer and data directory.
    virtual std::string device_id() = 0;
    // Runs `work` while holding the `database` lock, and only that lock.
    virtual void with_database(const std::function<void(db::Database&)>& work) = 0;
    virtual Clock& clock() = 0;
    // Sends "clip-added" with `id` to the window "panel"; failures ignored.
    // Never called while a lock is held.
    virtual void emit_clip_added(int64_t id) = 0;
    // Starts the detached thread "quorvel-sync-push" with its own copy of
    // `push` and returns at once; a thread that cannot start is ignored.
    virtual void start_push(SyncPush push) = 0;
    // One WARN line under `target`.
    virtual void log_warn(std::string_view target, const std::string& message) = 0;
};

// Stores one captured item; see the header comment. Never throws and reports
// nothing: the one failure worth a line ("片段入库失败: …") goes to the log.
// Picture files are written before the database lock is taken and the files
// of deleted rows removed after it is released; the picture-files lock
// (db::lock_picture_files) is held from before the database lock until those
// removals are done, and under both the item's picture is written again if a
// remover took it away meanwhile.
void add_clip(winclip::CapturedClip clip, StoreHost& host) noexcept;

// --- The locked section, on its own for tests and benchmarks ---------------

// The row written for content that is new to the history.
struct NewClipRow {
    std::string kind;
    // Views of the item's own texts, which outlive the row: a text of many
    // MiB reaches the database without a copy of its own.
    std::string_view text;
    std::string_view html;
    std::string files_json;  // compact JSON array of the full paths
    std::string image_file;  // empty without a stored picture
    std::string thumb_file;
    int64_t img_w = 0;
    int64_t img_h = 0;
    int64_t bytes = 0;
    std::string hash;
    int64_t created_at = 0;
    std::string device_id;
    std::string device_name;
};

struct StoreOutcome {
    int64_t id = 0;                     // the row stored, refreshed or left alone
    bool hash_known = false;            // the hash was in the history before
    std::vector<std::string> removed_files;  // of deleted rows; remove after unlocking
};

// Everything add_clip does under the database lock, in one transaction:
// a pinned row with the hash is left alone, an unpinned one gets
// created_at = now_ms, otherwise `row` is inserted; an existing row that
// names no picture takes the one `row` names (pinned or not); then the unpinned rows
// beyond max(max_items, 1) and, while all image rows exceed the image budget,
// the oldest unpinned image rows are deleted. A failure to store the item
// (or to commit) rolls everything back and returns SQLite's message; a
// failure while pruning stops that step, keeps what was done and drops its
// file list. The caller holds the database lock.
Result<StoreOutcome> store_clip_row(db::Database& db, const NewClipRow& row, int64_t max_items,
                                    int64_t now_ms);

// The WireClip for a captured item, given the first settings copy.
WireClip make_wire_clip(const winclip::CapturedClip& clip, const std::string& hash,
                        const StoreSettings& settings, const std::string& device_id,
                        int64_t created_at);

}  // namespace quorvel::service
