#pragma once
// Picture files of image items and the "quorvel" URL scheme that serves them.
//
// The database holds no picture bytes: an image row names a PNG in "images"
// (<hash>.png) and its thumbnail in "thumbs" (t_<hash>.png) under the data
// directory. Every file operation here accepts only those two exact name forms
// with a 64-digit lower-case hexadecimal hash, and refuses anything else before
// it touches the file system: names reach us from the database, from peers and
// from page requests.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/png.hpp"
#include "base/result.hpp"

namespace quorvel::db {

inline constexpr std::string_view kImagesDir = "images";
inline constexpr std::string_view kThumbsDir = "thumbs";

// Longest side of a thumbnail; a picture within it keeps its size.
inline constexpr uint32_t kThumbBound = 360;

// Bounds checked on the PNG header before any pixel memory is allocated.
inline constexpr png::DecodeLimits kImageDecodeLimits{16384, 16384, 256ull * 1024 * 1024};

// 64 lower-case hexadecimal digits.
bool is_content_hash(std::string_view s);
// "<hash>.png"
bool is_image_file_name(std::string_view name);
// "t_<hash>.png"
bool is_thumb_file_name(std::string_view name);

struct StoredImage {
    std::string image_file;  // "<hash>.png"
    std::string thumb_file;  // "t_<hash>.png"
    uint32_t width = 0;      // of the decoded picture, not of the thumbnail
    uint32_t height = 0;
    uint64_t bytes = 0;      // length of the PNG handed in

    bool operator==(const StoredImage&) const = default;
};

// Decodes the picture (within kImageDecodeLimits) and, only once that
// succeeds, writes it (the bytes as given, never re-encoded) and its thumbnail
// under `data_dir`, each only when no file of that name exists yet. No link
// is followed: "images" or "thumbs" being a link fails the call as a folder
// that cannot be created, and a link at a file's name is replaced by the
// file, its target left alone. When the
// thumbnail cannot be made or written, the picture file is removed again if
// this call wrote it, so a failure leaves no file that no row names. Files are
// written under a temporary name and renamed into place, so a name that
// exists always holds a whole file. Takes no lock; safe to run on several
// threads for the same hash.
// Errors: "创建图片目录失败: …", "创建缩略图目录失败: …", "保存图片失败: …",
// "图片解析失败: …", "PNG 编码失败: …", "保存缩略图失败: …". A hash that is
// not 64 lower-case hex digits is refused with "保存图片失败: …" before any
// folder or file is touched.
Result<StoredImage> store_clip_image(const std::filesystem::path& data_dir, std::string_view hash,
                                     std::span<const uint8_t> png_bytes);

// True when both files of `stored` are present under `data_dir` as regular
// files (a link is not the picture).
bool clip_image_files_exist(const std::filesystem::path& data_dir, const StoredImage& stored);

// The picture-files lock (one for the process). A remover of rows could
// otherwise delete a picture after a new row has started naming it: the
// rows go under the `database` lock, their files after it is released, and a
// writer finds an existing file and skips writing it.
// - Every operation that deletes rows holds it from before it takes the
//   `database` lock until the files of those rows are removed.
// - Every writer of a row that names a picture holds it from before it takes
//   the `database` lock until its row is stored, and checks under it (with
//   clip_image_files_exist) that the files are still there, writing them
//   again from the bytes it holds when they are not.
// Order: this lock first, `database` second; it is never taken while
// `database` (or any other lock of the application) is held. Pictures are
// decoded and written before it is taken; only files removed in between are
// written again under it.
std::unique_lock<std::mutex> lock_picture_files();

// Size of the thumbnail of a width x height picture: unchanged within
// kThumbBound, else scaled to fit with its aspect kept, each side rounded
// half away from zero and never below 1.
std::pair<uint32_t, uint32_t> thumbnail_size(uint32_t width, uint32_t height);

// Removes each file named by a path relative to `data_dir`, in order. Only
// "images/<hash>.png" and "thumbs/t_<hash>.png" are acted on; any other path
// is skipped untouched (a link is removed itself, never its target). Missing
// files and failures are ignored. Needs no lock.
void remove_data_files(const std::filesystem::path& data_dir, std::span<const std::string> relative_paths);

// Removes what a crash left behind while writing pictures: the temporary
// files of "images" ("<hash>.png.tmp-<suffix>") and "thumbs"
// ("t_<hash>.png.tmp-<suffix>"), the suffix being lower-case hexadecimal
// digits and "-", as the writer names them; nothing else. For start-up,
// before any writer of pictures runs. Failures are ignored.
void remove_picture_temp_files(const std::filesystem::path& data_dir);

// Removes the pictures ("images/<hash>.png") and thumbnails
// ("thumbs/t_<hash>.png") whose names are not in `named`, the names every row
// gives: what a crash left between writing a picture and committing the row
// that names it. Nothing else in those folders is touched. For start-up,
// before any writer of pictures runs. Failures are ignored.
void remove_unnamed_picture_files(const std::filesystem::path& data_dir,
                                  const std::set<std::string, std::less<>>& named);

// The relative path of a stored picture or thumbnail name, as
// image_files_of_clips reports it: "images/<name>" / "thumbs/<name>".
std::string image_relative_path(std::string_view image_file);
std::string thumb_relative_path(std::string_view thumb_file);

// --- The "quorvel" scheme ---------------------------------------------------

struct ImageResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<uint8_t> body;
};

// Which file a request names, when its name passes the test.
struct ImageRequest {
    bool thumbnail = false;  // "thumbs" when true, else "images"
    std::string name;        // the bare file name as requested
};

// Reads the request URI (or its path alone): the query is ignored, folders
// before the last "/" play no part, nothing is percent-decoded. Absent unless
// the last component is exactly "<hash>.png" or "t_<hash>.png".
std::optional<ImageRequest> parse_image_request(std::string_view uri);

// Answers one request of the scheme from the files under `base_dir` (the data
// directory fixed at start-up, or the temporary directory before that): 403
// with no headers and no body for a refused name, 404 likewise when the file
// cannot be read or it, or its folder, is a link, else 200 with "Content-Type: image/png",
// "Cache-Control: max-age=3600" and the file's bytes. Keeps no state and
// never fails otherwise; safe on any thread.
ImageResponse serve_clip_image(std::string_view uri, const std::filesystem::path& base_dir);

}  // namespace quorvel::db
