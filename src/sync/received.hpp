#pragma once
// What sync does with a received item, and how it records that a peer was
// reached.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "db/images.hpp"
#include "db/sqlite.hpp"
#include "sync/host.hpp"
#include "sync/wire.hpp"

namespace quorvel::sync {

inline constexpr std::string_view kSyncClipEvent = "sync-clip";
// Characters of the item's text in the "sync-clip" notice.
inline constexpr size_t kPreviewChars = 60;

inline constexpr std::string_view kSqlLookup = "SELECT id, pinned FROM clips WHERE hash = ?1";
inline constexpr std::string_view kSqlRefresh = "UPDATE clips SET created_at = ?1 WHERE id = ?2";
inline constexpr std::string_view kSqlInsert =
    "INSERT OR IGNORE INTO clips (kind, text, html, files, image_file, thumb_file, img_w, img_h, bytes, "
    "hash, created_at, device_id, device_name)\n"
    "         VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)";

// The first n characters (Unicode scalar values) of a text.
std::string truncate_chars(std::string_view text, size_t n);

// The "sync-clip" payload: {"deviceName","kind","preview"} in that order.
std::string sync_clip_payload(std::string_view device_name, std::string_view kind, std::string_view text);

// The known-hash step: a row with the item's hash that is not pinned gets
// created_at = now_ms. True when a row with the hash exists (pinned or not).
Result<bool> refresh_known_clip(db::Database& db, std::string_view hash, int64_t now_ms);

// The picture an item carries: none when "imageB64" is empty or not valid
// standard Base64 (not an error), else store_clip_image's result.
Result<std::optional<db::StoredImage>> store_received_image(const std::filesystem::path& data_dir,
                                                            const WireClip& clip);

// The insert step for an item whose hash was not known. Returns the new row
// id, or none when a row with the hash appeared meanwhile (nothing written).
Result<std::optional<int64_t>> insert_received_clip(db::Database& db, const WireClip& clip,
                                                     const std::optional<db::StoredImage>& image);

// The three steps for one item. The database lock is held for the look-up
// and for the insert, not while the picture is decoded and written, so a
// large picture never holds up the commands; the picture-files lock is held
// from before the insert's hold until it ends, and the picture is written
// again under both when a remover took it away meanwhile. Returns the new row id, none
// when the hash was already stored (refreshed or, when pinned, left alone;
// an image row whose picture is missing takes the item's, in both cases),
// or the database's or the picture store's message.
Result<std::optional<int64_t>> store_received_clip(SyncHost& host, const WireClip& clip);

// Records a successful exchange with `peer_host` (matched byte for byte):
// its last contact in peer_last_seen, then, in the live settings (not the
// file), "lastOkMs" of every peer with that host and, where a peer's name is
// blank or equals its host, the name `name`. The two locks are taken one
// after the other.
void mark_peer_seen(SyncHost& host, const std::string& peer_host, const std::string& name);

}  // namespace quorvel::sync
