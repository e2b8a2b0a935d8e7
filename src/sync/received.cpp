#include "sync/received.hpp"

#include <mutex>
#include <utility>

#include "base/base64.hpp"
#include "base/json_strict.hpp"
#include "base/text.hpp"
#include "db/clips.hpp"

namespace quorvel::sync {

std::string truncate_chars(std::string_view text, size_t n) { return text::take_scalars(text, n); }

std::string sync_clip_payload(std::string_view device_name, std::string_view kind, std::string_view text) {
    json::OrderedJson p = json::OrderedJson::object();
    p["deviceName"] = std::string(device_name);
    p["kind"] = std::string(kind);
    p["preview"] = truncate_chars(text, kPreviewChars);
    return json::dump_compact(p);
}

Result<bool> refresh_known_clip(db::Database& db, std::string_view hash, int64_t now_ms) {
    auto lookup = db.prepare(kSqlLookup);
    if (!lookup) return err(lookup.error());
    if (auto b = lookup->bind_text(1, hash); !b) return err(b.error());
    auto row = lookup->step();
    if (!row) return err(row.error());
    if (!*row) return false;
    const int64_t id = lookup->column_int64(0);
    const bool pinned = lookup->column_int64(1) != 0;
    if (pinned) return true;

    auto refresh = db.prepare(kSqlRefresh);
    if (!refresh) return err(refresh.error());
    if (auto b = refresh->bind_int64(1, now_ms); !b) return err(b.error());
    if (auto b = refresh->bind_int64(2, id); !b) return err(b.error());
    if (auto r = refresh->run(); !r) return err(r.error());
    return true;
}

Result<std::optional<db::StoredImage>> store_received_image(const std::filesystem::path& data_dir,
                                                            const WireClip& clip) {
    if (clip.image_b64.empty()) return std::optional<db::StoredImage>();
    auto png = base64::decode(clip.image_b64);
    // A picture that does not decode as Base64 travels as no picture at all.
    if (!png) return std::optional<db::StoredImage>();
    auto stored = db::store_clip_image(data_dir, clip.hash, *png);
    if (!stored) return err(stored.error());
    return std::optional<db::StoredImage>(std::move(*stored));
}

Result<std::optional<int64_t>> insert_received_clip(db::Database& db, const WireClip& clip,
                                                     const std::optional<db::StoredImage>& image) {
    auto st = db.prepare(kSqlInsert);
    if (!st) return err(st.error());
    const int64_t bytes =
        image ? static_cast<int64_t>(image->bytes) : static_cast<int64_t>(clip.text.size() + clip.html.size());
    // The capturing device's clock places a new row in the history.
    const int64_t created_at = clip.created_at >= 1 ? clip.created_at : 1;
    Status b;
    int i = 0;
    auto text = [&](std::string_view v) {
        if (b) b = st->bind_text(++i, v);
    };
    auto integer = [&](int64_t v) {
        if (b) b = st->bind_int64(++i, v);
    };
    text(clip.kind);
    text(clip.text);
    text(clip.html);
    text(db::files_column(clip.files));
    text(image ? image->image_file : std::string());
    text(image ? image->thumb_file : std::string());
    integer(image ? image->width : 0);
    integer(image ? image->height : 0);
    integer(bytes);
    text(clip.hash);
    integer(created_at);
    text(clip.device_id);
    text(clip.device_name);
    if (!b) return err(b.error());
    if (auto r = st->run(); !r) return err(r.error());
    if (db.changes() == 0) return std::optional<int64_t>();
    return std::optional<int64_t>(db.last_insert_rowid());
}

namespace {

// True when the image row with `hash` names no picture or thumbnail, or its
// files are gone.
bool image_row_lacks_picture(db::Database& db, std::string_view hash, const std::filesystem::path& data_dir) {
    auto st = db.prepare("SELECT image_file, thumb_file FROM clips WHERE hash = ?1 AND kind = 'image'");
    if (!st || !st->bind_text(1, hash)) return false;
    auto row = st->step();
    if (!row || !*row) return false;
    db::StoredImage named;
    named.image_file = st->column_text(0);
    named.thumb_file = st->column_text(1);
    return !db::clip_image_files_exist(data_dir, named);
}

// A known image row without its picture (it could not be stored when the
// row was written, or its files were lost) takes the one this item carries:
// the files are written and the row names them. A failure leaves things as
// they were.
void restore_received_picture(SyncHost& host, const std::filesystem::path& data_dir, const WireClip& clip) {
    auto image = store_received_image(data_dir, clip);
    if (!image || !*image) return;
    auto files_lock = db::lock_picture_files();
    host.with_database([&](db::Database& db) {
        if (!db::clip_image_files_exist(data_dir, **image) && !store_received_image(data_dir, clip)) return;
        (void)db::name_missing_picture(db, clip.hash, **image);
    });
}

}  // namespace

Result<std::optional<int64_t>> store_received_clip(SyncHost& host, const WireClip& clip) {
    const std::filesystem::path data_dir = host.data_dir();
    std::optional<Result<bool>> known;
    bool lacks_picture = false;
    host.with_database([&](db::Database& db) {
        known.emplace(refresh_known_clip(db, clip.hash, host.clock().now_ms()));
        if (known->ok() && known->value() && !clip.image_b64.empty()) {
            lacks_picture = image_row_lacks_picture(db, clip.hash, data_dir);
        }
    });
    if (!known) return err("database unavailable");
    if (!known->ok()) return err(known->error());
    if (known->value()) {
        if (lacks_picture) restore_received_picture(host, data_dir, clip);
        return std::optional<int64_t>();
    }

    auto image = store_received_image(data_dir, clip);
    if (!image) return err(image.error());

    std::optional<Result<std::optional<int64_t>>> inserted;
    // Held until the row is stored, so no remover takes the picture away
    // after the check below (see lock_picture_files).
    std::unique_lock<std::mutex> files_lock;
    if (*image) files_lock = db::lock_picture_files();
    host.with_database([&](db::Database& db) {
        // A remover may have taken the picture away since it was stored (the
        // files existed, so nothing was written): put it back first.
        if (*image && !db::clip_image_files_exist(data_dir, **image)) {
            auto again = store_received_image(data_dir, clip);
            if (!again) {
                inserted.emplace(err(again.error()));
                return;
            }
        }
        inserted.emplace(insert_received_clip(db, clip, *image));
    });
    if (!inserted) return err("database unavailable");
    return std::move(*inserted);
}

void mark_peer_seen(SyncHost& host, const std::string& peer_host, const std::string& name) {
    host.set_peer_last_seen(peer_host, host.clock().now_ms());
    const int64_t now = host.clock().now_ms();
    // Memory only: the file catches up with the next write by a command.
    (void)host.change_sync_settings([&](SyncConfig& sync) {
        for (PeerEntry& p : sync.peers) {
            if (p.host != peer_host) continue;
            p.last_ok_ms = now;
            if (text::is_blank(p.name) || p.name == p.host) p.name = name;
        }
        return false;
    });
}

}  // namespace quorvel::sync
