#pragma once
// Clip records: the row of `clips` as the pages receive it (ClipDto), its
// preview text and JSON form, and the shared queries over the table.
//
// Every function that takes a Database expects the caller to hold the
// `database` lock for the whole call; nothing here locks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_strict.hpp"
#include "base/result.hpp"
#include "db/images.hpp"
#include "db/sqlite.hpp"

namespace quorvel::db {

inline constexpr std::string_view kSealedPreview = "加密片段";
inline constexpr std::string_view kImagePreview = "图片";
inline constexpr std::string_view kFileNameSeparator = "、";
inline constexpr std::string_view kPreviewEllipsis = "…";
inline constexpr size_t kPreviewMaxScalars = 280;

// Every column of `clips` in table order, which is also the order that
// "SELECT *" gives. Queries whose rows go to clip_from_row select exactly
// this list.
inline constexpr std::string_view kClipColumns =
    "id, kind, text, html, files, image_file, thumb_file, img_w, img_h, bytes, hash, pinned, "
    "pinned_at, created_at, device_id, device_name, encrypted";
inline constexpr int kClipColumnCount = 17;

// The record of one row for the pages. Field order is the order of the JSON
// keys; `hash`, `pinned_at` and `device_id` never reach the pages.
struct ClipDto {
    int64_t id = 0;
    std::string kind;
    std::string preview;
    std::string text;  // for a sealed row the sealed text, never the plain one
    std::string html;
    std::vector<std::string> files;
    std::string image_url;  // empty when no picture is stored
    std::string thumb_url;
    uint32_t width = 0;
    uint32_t height = 0;
    int64_t bytes = 0;
    bool pinned = false;
    int64_t created_at = 0;
    std::string device_name;
    bool encrypted = false;
    bool is_image = false;

    bool operator==(const ClipDto&) const = default;
};

// The short text shown for a row that is not sealed: for "files" the final
// path components joined by "、"; for "image" "图片"; for any other kind the
// text with every run of Unicode White_Space made one space and both ends
// trimmed, cut to 280 scalar values with "…" appended when it was longer.
std::string clip_preview(std::string_view kind, std::string_view text,
                         std::span<const std::string> files);

// The `files` column as a list: a JSON array of strings and nothing else
// (white space around tokens allowed). Anything else gives the empty list.
std::vector<std::string> parse_files_column(std::string_view json_text);

// The `files` column for a list of paths: a compact JSON array of strings.
std::string files_column(std::span<const std::string> paths);

// Maps the current row of a statement that selected kClipColumns (or "*")
// from `clips`.
Result<ClipDto> clip_from_row(const Statement& row);

// The JSON form: one compact object with the sixteen keys in record order,
// texts as json::dump_compact writes them.
std::string serialize_clip_json(const ClipDto& clip);
// The JSON form of the current row of a statement as clip_from_row reads it,
// appended to `out` straight from the row's columns: the same text as
// serialize_clip_json(clip_from_row(row)) without the record in between, so
// a long text is copied once, from SQLite into `out`.
Status append_clip_json(std::string& out, const Statement& row);

// The row with this id; empty when there is none. Errors are SQLite's own
// message with no prefix.
Result<std::optional<ClipDto>> load_clip_by_id(Database& db, int64_t id);

// Deletes every row, or every unpinned row when `keep_pinned`; returns the
// stored files of the deleted rows (as image_files_of_clips gives them),
// collected before the delete. The caller removes them with
// remove_data_files. Errors are SQLite's own message; on an error the files
// are not reported and nothing is removed.
Result<std::vector<std::string>> clear_clips(Database& db, bool keep_pinned);

// The stored picture and thumbnail of each row, in id order, as paths
// relative to the data directory ("images/<name>", "thumbs/<name>"); empty
// names, missing rows and unreadable rows contribute nothing. Never fails.
std::vector<std::string> image_files_of_clips(Database& db, std::span<const int64_t> ids);

// Every picture and thumbnail name the rows give (image_file, thumb_file),
// bare as stored. Errors are SQLite's own message.
Result<std::set<std::string, std::less<>>> picture_names_in_use(Database& db);

// Names `image` in the image row with `hash` when that row names no picture
// or no thumbnail (its picture could not be stored when it was written):
// image_file, thumb_file, img_w, img_h and bytes. A row that names both
// keeps them; pin and time are untouched. Errors are SQLite's own message.
Status name_missing_picture(Database& db, std::string_view hash, const StoredImage& image);

}  // namespace quorvel::db
