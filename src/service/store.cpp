/*
 * Stores a captured clip in the history database and, when sync allows, hands it on to be pushed
 * to peers. add_clip wraps run_add_clip so no exception leaves it; run_add_clip builds a
 * NewClipRow and stores the clip's image files before the database lock, then, holding the
 * picture-files lock, runs store_clip_row inside host.with_database. store_clip_row works in one
 * transaction: it upserts by content hash, names a freshly stored picture on a known row, and
 * prunes unpinned rows past the item limit and the oldest unpinned images over the byte budget.
 * The pruned rows' files are removed after the commit, still under the files lock, and then the
 * added event is emitted and new content pushed.
 */
#include "service/store.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "db/clips.hpp"
#include "db/images.hpp"

namespace quorvel::service {

namespace {

// Ids of the rows a SELECT gives in column 0; absent when it fails anywhere,
// so a half-read list never leads to a delete.
std::optional<std::vector<int64_t>> select_ids(db::Database& db, std::string_view sql,
                                               std::optional<int64_t> param) {
    auto st = db.prepare(sql);
    if (!st) return std::nullopt;
    // A present param is bound to ?1; without one the SQL must have no parameter to fill.
    if (param && !st->bind_int64(1, *param)) return std::nullopt;
    std::vector<int64_t> ids;
    for (;;) {
        auto has_row = st->step();
        // A failed step gives an error result; a false value only means the rows have ended.
        if (!has_row) return std::nullopt;
        if (!*has_row) break;
        ids.push_back(st->column_int64(0));
    }
    return ids;
}

// Deletes the rows in order; false at the first failure (earlier ones stay
// deleted).
bool delete_rows(db::Database& db, const std::vector<int64_t>& ids) {
    if (ids.empty()) return true;
    auto del = db.prepare("DELETE FROM clips WHERE id = ?1");
    if (!del) return false;
    for (int64_t id : ids) {
        // Resetting before each bind lets the one prepared statement run once per id.
        del->reset();
        if (!del->bind_int64(1, id)) return false;
        if (!del->run()) return false;
    }
    return true;
}

// Inserts or refreshes the item; the id of its row.
Result<int64_t> upsert(db::Database& db, const NewClipRow& row, int64_t now_ms) {
    // The content hash identifies a clip, so a repeat of known content finds its existing row.
    auto sel = db.prepare("SELECT id, pinned FROM clips WHERE hash = ?1");
    if (!sel) return err(sel.error());
    if (auto b = sel->bind_text(1, row.hash); !b) return err(b.error());
    auto has_row = sel->step();
    if (!has_row) return err(has_row.error());
    if (*has_row) {
        const int64_t id = sel->column_int64(0);
        if (sel->column_int64(1) != 0) return id;  // pinned: untouched
        // An unpinned repeat is moved to the newest position by setting created_at to now_ms; its
        // other columns keep their stored values.
        auto upd = db.prepare("UPDATE clips SET created_at = ?1 WHERE id = ?2");
        if (!upd) return err(upd.error());
        if (auto b = upd->bind_int64(1, now_ms); !b) return err(b.error());
        if (auto b = upd->bind_int64(2, id); !b) return err(b.error());
        if (auto r = upd->run(); !r) return err(r.error());
        return id;
    }
    auto ins = db.prepare(
        "INSERT INTO clips (kind, text, html, files, image_file, thumb_file, img_w, img_h, bytes, hash, "
        "created_at, device_id, device_name) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)");
    if (!ins) return err(ins.error());
    Status b;
    if (b = ins->bind_text(1, row.kind); !b) return err(b.error());
    if (b = ins->bind_text_unowned(2, row.text); !b) return err(b.error());
    if (b = ins->bind_text_unowned(3, row.html); !b) return err(b.error());
    if (b = ins->bind_text(4, row.files_json); !b) return err(b.error());
    if (b = ins->bind_text(5, row.image_file); !b) return err(b.error());
    if (b = ins->bind_text(6, row.thumb_file); !b) return err(b.error());
    if (b = ins->bind_int64(7, row.img_w); !b) return err(b.error());
    if (b = ins->bind_int64(8, row.img_h); !b) return err(b.error());
    if (b = ins->bind_int64(9, row.bytes); !b) return err(b.error());
    if (b = ins->bind_text(10, row.hash); !b) return err(b.error());
    // created_at comes from the row, not now_ms; run_add_clip gives both the same time.
    if (b = ins->bind_int64(11, row.created_at); !b) return err(b.error());
    if (b = ins->bind_text(12, row.device_id); !b) return err(b.error());
    if (b = ins->bind_text(13, row.device_name); !b) return err(b.error());
    if (auto r = ins->run(); !r) return err(r.error());
    return db.last_insert_rowid();
}

// Unpinned rows beyond the newest `keep`. The paths of the deleted rows, or
// nothing when any statement failed.
std::vector<std::string> prune_to_limit(db::Database& db, int64_t keep) {
    // LIMIT -1 means no limit in SQLite, so OFFSET skips the newest `keep` unpinned rows and
    // returns the rest: with keep 100 and 103 unpinned rows, the 3 oldest ids.
    auto ids = select_ids(db, "SELECT id FROM clips WHERE pinned = 0 ORDER BY created_at DESC LIMIT -1 OFFSET ?1",
                          keep);
    if (!ids || ids->empty()) return {};
    // Paths are gathered before the delete, while the rows still name them.
    std::vector<std::string> files = db::image_files_of_clips(db, *ids);
    // A failed delete returns no paths, so no file is removed for a row that may still name it.
    if (!delete_rows(db, *ids)) return {};
    return files;
}

// Oldest unpinned images while all image rows together exceed the budget.
std::vector<std::string> enforce_image_budget(db::Database& db) {
    auto sum = db.prepare("SELECT COALESCE(SUM(bytes),0) FROM clips WHERE kind = 'image'");
    if (!sum) return {};
    auto has_row = sum->step();
    if (!has_row || !*has_row) return {};
    int64_t total = sum->column_int64(0);
    // The sum counts pinned images too, but only unpinned ones are removed below, so the total can
    // stay above the budget.
    if (total <= kImageBudgetBytes) return {};

    std::vector<int64_t> ids;
    {
        auto st = db.prepare("SELECT id, bytes FROM clips WHERE kind = 'image' AND pinned = 0 ORDER BY created_at ASC");
        if (!st) return {};
        for (;;) {
            auto row = st->step();
            if (!row) return {};
            // Stops once the running total is within budget or the rows run out: budget 100, total
            // 130, oldest unpinned sizes 20 and 15 take both, leaving 95.
            if (!*row || total <= kImageBudgetBytes) break;
            ids.push_back(st->column_int64(0));
            // A negative size counts as 0, and the total never drops below 0.
            total = std::max<int64_t>(0, total - std::max<int64_t>(0, st->column_int64(1)));
        }
    }
    if (ids.empty()) return {};
    std::vector<std::string> files = db::image_files_of_clips(db, ids);
    if (!delete_rows(db, ids)) return {};
    return files;
}

bool exists_hash(db::Database& db, const std::string& hash) {
    auto st = db.prepare("SELECT id FROM clips WHERE hash = ?1");
    // A failed prepare, bind or step counts as an unknown hash.
    if (!st || !st->bind_text(1, hash)) return false;
    auto has_row = st->step();
    return has_row.ok() && *has_row;
}

void run_add_clip(winclip::CapturedClip clip, StoreHost& host) {
    // Settings are read once here and again before the push, so each step sees one consistent
    // snapshot.
    const StoreSettings settings = host.settings_snapshot();
    const std::filesystem::path data_dir = host.data_dir();
    const std::string device_id = host.device_id();
    const std::string hash = winclip::clip_content_hash(clip);

    NewClipRow row;
    row.kind = clip.kind;
    row.text = clip.text;
    row.html = clip.html;
    row.files_json = db::files_column(clip.files);
    // Without a stored picture a row's size is its text plus HTML bytes; a stored picture replaces
    // this with the image's byte count.
    row.bytes = static_cast<int64_t>(clip.text.size() + clip.html.size());
    row.hash = hash;
    row.device_id = device_id;
    row.device_name = settings.device_name;
    std::optional<db::StoredImage> stored_image;
    // A failed image store leaves the row without a picture; the clip is still stored.
    if (clip.image && !clip.image->empty()) {
        // Image work happens here, before the database lock is taken.
        if (auto stored = db::store_clip_image(data_dir, hash, *clip.image); stored.ok()) {
            row.image_file = stored->image_file;
            row.thumb_file = stored->thumb_file;
            row.img_w = stored->width;
            row.img_h = stored->height;
            row.bytes = static_cast<int64_t>(stored->bytes);
            stored_image = std::move(*stored);
        }
    }

    // The setting cannot push the kept count below kMinUnpinnedKept; a max_items of 0 keeps
    // kMinUnpinnedKept rows.
    const int64_t keep = std::max(settings.max_items, kMinUnpinnedKept);
    // Stays empty if with_database does not run the callback; the call then ends without logging
    // or emitting anything.
    std::optional<Result<StoreOutcome>> outcome;
    {
        // Held until the pruned rows' files are gone: this call both names a
        // picture and removes pictures (see lock_picture_files).
        auto files_lock = db::lock_picture_files();
        host.with_database([&](db::Database& db) {
            // A remover may have taken the picture away since it was stored
            // (the files existed, so nothing was written): put it back.
            // Failing that, the item is stored as when the first store failed.
            if (stored_image && !db::clip_image_files_exist(data_dir, *stored_image) &&
                !db::store_clip_image(data_dir, hash, *clip.image).ok()) {
                row.image_file.clear();
                row.thumb_file.clear();
                row.img_w = 0;
                row.img_h = 0;
                row.bytes = static_cast<int64_t>(clip.text.size() + clip.html.size());
            }
            // Read under the database lock, and used as both the new row's created_at and a
            // repeat's refreshed time.
            const int64_t now = host.clock().now_ms();
            row.created_at = now;
            outcome.emplace(store_clip_row(db, row, keep, now));
        });
        // Files are removed only after store_clip_row committed, so a failed store never deletes
        // the pictures of rows that remain.
        if (outcome && outcome->ok()) db::remove_data_files(data_dir, outcome->value().removed_files);
    }
    if (!outcome) return;
    if (!outcome->ok()) {
        host.log_warn(kLogTarget, "片段入库失败: " + outcome->error());
        return;
    }
    StoreOutcome& done = outcome->value();

    // Emitted for a new row and for a refreshed repeat alike.
    host.emit_clip_added(done.id);

    // Only content the history did not hold before is pushed; a repeat is never resent.
    if (done.hash_known || !settings.sync_enabled || settings.peers.empty()) return;
    // The wire clip carries a fresh clock reading, not the row's created_at, and uses the first
    // snapshot's image settings.
    WireClip wire = make_wire_clip(clip, hash, settings, device_id, host.clock().now_ms());

    // Read again so that sync turned off, a cleared token or peers disabled meanwhile stop the
    // push.
    const StoreSettings second = host.settings_snapshot();
    if (!second.sync_enabled || text::is_blank(second.token)) return;
    std::vector<PeerTarget> peers;
    for (const PeerTarget& p : second.peers) {
        if (p.enabled) peers.push_back(p);
    }
    if (peers.empty()) return;
    // The push uses the second snapshot's token and device name, while the wire clip keeps the
    // first snapshot's device name.
    host.start_push(SyncPush{second.token, second.device_name, std::move(wire), std::move(peers)});
}

}  // namespace

Result<StoreOutcome> store_clip_row(db::Database& db, const NewClipRow& row, int64_t max_items,
                                    int64_t now_ms) {
    auto tx = db::Transaction::begin(db);
    if (!tx) return err(tx.error());
    StoreOutcome out;
    // Read before the upsert, so it tells whether the content was there before this call.
    out.hash_known = exists_hash(db, row.hash);
    auto id = upsert(db, row, now_ms);
    if (!id) return err(id.error());
    out.id = *id;
    // The row may be from a time its picture could not be stored (a full
    // disk): it takes the picture stored now, or it would never get one.
    if (out.hash_known && !row.image_file.empty()) {
        const db::StoredImage image{row.image_file, row.thumb_file, static_cast<uint32_t>(row.img_w),
                                    static_cast<uint32_t>(row.img_h), static_cast<uint64_t>(row.bytes)};
        if (auto named = db::name_missing_picture(db, row.hash, image); !named) return err(named.error());
    }
    // The floor of kMinUnpinnedKept is applied here as well, so every caller keeps at least that
    // many unpinned rows.
    out.removed_files = prune_to_limit(db, std::max(max_items, kMinUnpinnedKept));
    std::vector<std::string> budget = enforce_image_budget(db);
    out.removed_files.insert(out.removed_files.end(), std::make_move_iterator(budget.begin()),
                             std::make_move_iterator(budget.end()));
    // Each failure returns before this commit, so removed_files reach the caller only once the
    // commit has succeeded.
    if (auto c = tx->commit(); !c) return err(c.error());
    return out;
}

WireClip make_wire_clip(const winclip::CapturedClip& clip, const std::string& hash,
                        const StoreSettings& settings, const std::string& device_id,
                        int64_t created_at) {
    WireClip w;
    w.hash = hash;
    w.kind = clip.kind;
    w.text = clip.text;
    w.html = clip.html;
    w.files = clip.files;
    if (clip.kind == winclip::kKindImage && clip.image && settings.sync_images) {
        // A negative max_image_kb counts as 0, so only an empty image passes the limit.
        const uint64_t kb = static_cast<uint64_t>(std::max<int64_t>(settings.max_image_kb, 0));
        // Multiplying by 1024 saturates at the largest uint64_t instead of wrapping; 2048 kB gives
        // a limit of 2,097,152 bytes.
        const uint64_t limit =
            kb > std::numeric_limits<uint64_t>::max() / 1024 ? std::numeric_limits<uint64_t>::max() : kb * 1024;
        // An image over the limit is sent without image_b64, and its other fields are still
        // filled.
        if (clip.image->size() <= limit) w.image_b64 = base64::encode(*clip.image);
    }
    w.width = clip.width;
    w.height = clip.height;
    w.created_at = created_at;
    w.device_id = device_id;
    w.device_name = settings.device_name;
    return w;
}

// noexcept: a std::exception is logged, with a failure while logging dropped, and any other
// exception is dropped unlogged.
void add_clip(winclip::CapturedClip clip, StoreHost& host) noexcept {
    try {
        run_add_clip(std::move(clip), host);
    } catch (const std::exception& e) {
        try {
            host.log_warn(kLogTarget, std::string("片段入库失败: ") + e.what());
        } catch (...) {
        }
    } catch (...) {
    }
}

}  // namespace quorvel::service
