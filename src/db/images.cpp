/*
 * Stores, checks, removes and serves the PNG pictures and thumbnails that image rows name, under
 * the "images" and "thumbs" folders of the data directory. Each entry point checks a name with
 * is_image_file_name or is_thumb_file_name before any folder is read, and opens folders through
 * Folder without following links. store_clip_image decodes first, then writes the picture and its
 * thumbnail under temporary names renamed into place, and takes back its own picture when the
 * thumbnail fails. The removal helpers run after rows are deleted or at start-up, and
 * serve_clip_image answers scheme requests through parse_image_request. lock_picture_files gives
 * the one mutex that callers hold around row and file changes together.
 */
#include "db/images.hpp"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <optional>

#include "base/crypto.hpp"
#include "base/folder.hpp"

namespace quorvel::db {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPngSuffix = ".png";
constexpr std::string_view kThumbPrefix = "t_";

// is_temp_name_of looks for the first occurrence of this infix; a stored name is hex digits plus
// ".png" and cannot contain it, so that occurrence is always the one temp_name_for appended.
constexpr std::string_view kTempInfix = ".tmp-";

// A name for the temporary file beside `name`, unique across threads and
// processes so two writers of the same picture never share one:
// "<name>.tmp-" and 16 hexadecimal digits, or "<pid>-<n>" without a random
// source.
std::string temp_name_for(std::string_view name) {
    // Used only when no random bytes can be had; being static and atomic, it gives each fallback
    // name in one process a different number, while the pid keeps processes apart.
    static std::atomic<uint64_t> counter{0};
    std::string suffix;
    // Both suffix forms use only lower-case hex digits and "-", which is exactly what
    // is_temp_name_of accepts when start-up sweeps leftovers.
    auto random = crypto::random_bytes(8);
    if (random.ok()) {
        suffix = crypto::to_hex(*random);
    } else {
        suffix = std::to_string(static_cast<long long>(::getpid())) + "-" +
                 std::to_string(counter.fetch_add(1));
    }
    std::string tmp(name);
    tmp += kTempInfix;
    tmp += suffix;
    return tmp;
}

// The picture folders of the data directory, each only when it is a real
// folder there (a link is never followed).
struct PictureFolders {
    std::optional<Folder> images;
    std::optional<Folder> thumbs;
};

// A folder that cannot be opened, or is a link, stays empty, and callers treat that as nothing to
// do; nothing is created here.
PictureFolders open_picture_folders(const fs::path& data_dir) {
    PictureFolders out;
    auto root = Folder::open(data_dir);
    if (!root) return out;
    if (auto f = root->subfolder(kImagesDir, false)) out.images.emplace(std::move(*f));
    if (auto f = root->subfolder(kThumbsDir, false)) out.thumbs.emplace(std::move(*f));
    return out;
}

// Upper-case digits are refused, so each hash has exactly one spelling as a file name.
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_content_hash(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        if (!is_lower_hex(c)) return false;
    }
    return true;
}

bool is_image_file_name(std::string_view name) {
    // The length test comes first: "<hash>.png" is 68 characters, so a 70-character thumbnail name
    // fails here.
    return name.size() == 64 + kPngSuffix.size() && name.ends_with(kPngSuffix) &&
           is_content_hash(name.substr(0, 64));
}

bool is_thumb_file_name(std::string_view name) {
    // A thumbnail name is "t_" followed by a valid picture name, 70 characters in all.
    return name.starts_with(kThumbPrefix) && is_image_file_name(name.substr(kThumbPrefix.size()));
}

// No check is made here; the name is used as given.
std::string image_relative_path(std::string_view image_file) {
    std::string p(kImagesDir);
    p.push_back('/');
    p.append(image_file);
    return p;
}

std::string thumb_relative_path(std::string_view thumb_file) {
    std::string p(kThumbsDir);
    p.push_back('/');
    p.append(thumb_file);
    return p;
}

std::pair<uint32_t, uint32_t> thumbnail_size(uint32_t width, uint32_t height) {
    // Worked examples: 720x480 gives ratio min(0.5, 0.75) = 0.5, so 360x240; 1000x10 gives 0.36,
    // so 360x3.6, rounded to 360x4; 100000x1 gives 360x0.0036, which rounds to 0 and is raised to
    // 1.
    if (width <= kThumbBound && height <= kThumbBound) return {width, height};
    // Taking the smaller ratio puts the longer side exactly on kThumbBound and keeps the other
    // within it.
    const double ratio = std::min(static_cast<double>(kThumbBound) / width,
                                  static_cast<double>(kThumbBound) / height);
    auto side = [ratio](uint32_t v) {
        double r = std::round(static_cast<double>(v) * ratio);  // halves away from zero
        return r < 1.0 ? uint32_t{1} : static_cast<uint32_t>(r);
    };
    return {side(width), side(height)};
}

Result<StoredImage> store_clip_image(const fs::path& data_dir, std::string_view hash,
                                     std::span<const uint8_t> png_bytes) {
    // The hash is checked before any folder is created, so a bad hash leaves the disk as it was.
    if (!is_content_hash(hash)) return err("保存图片失败: 文件名不合法");

    auto root = Folder::open(data_dir, /*create=*/true);
    if (!root) return err("创建图片目录失败: " + root.error());
    auto images = root->subfolder(kImagesDir, true);
    if (!images) return err("创建图片目录失败: " + images.error());
    auto thumbs = root->subfolder(kThumbsDir, true);
    if (!thumbs) return err("创建缩略图目录失败: " + thumbs.error());

    StoredImage out;
    out.image_file = std::string(hash) + std::string(kPngSuffix);
    out.thumb_file = std::string(kThumbPrefix) + out.image_file;
    // The length of the PNG as handed in, not of the thumbnail.
    out.bytes = png_bytes.size();

    // Decoding first: bytes that are not a picture leave no file behind.
    auto decoded = png::decode_png(png_bytes, kImageDecodeLimits);
    if (!decoded) return err("图片解析失败: " + decoded.error());
    out.width = decoded->width;
    out.height = decoded->height;

    bool created_image = false;
    // An existing name already holds a whole file because of the rename, so it is kept; concurrent
    // writers of one hash each use their own temporary name and never write into the same partial
    // file.
    if (!images->has_file(out.image_file)) {
        if (auto st = images->replace(out.image_file, temp_name_for(out.image_file), png_bytes, true); !st) {
            return err("保存图片失败: " + st.error());
        }
        created_image = true;
    }
    // A picture without its thumbnail would be named by no row: take back
    // what this call wrote, never a file that was there before.
    auto fail = [&](std::string message) -> Result<StoredImage> {
        // Only a picture this call wrote is removed; the result of the removal is ignored.
        if (created_image) images->remove(out.image_file);
        return err(std::move(message));
    };

    // An existing thumbnail is taken as it stands, and the picture written above stays.
    if (thumbs->has_file(out.thumb_file)) return out;

    // A picture within the bound is re-encoded at its own size rather than resized.
    auto [tw, th] = thumbnail_size(out.width, out.height);
    Result<std::vector<uint8_t>> encoded =
        (tw == out.width && th == out.height) ? png::encode_png(*decoded)
                                              : png::encode_png(png::resize_lanczos3(*decoded, tw, th));
    if (!encoded) {
        const std::string& e = encoded.error();
        // Avoids doubling the prefix when the encoder's message already carries it.
        return fail(e.starts_with("PNG 编码失败") ? e : "PNG 编码失败: " + e);
    }
    if (auto st = thumbs->replace(out.thumb_file, temp_name_for(out.thumb_file), *encoded, true); !st) {
        return fail("保存缩略图失败: " + st.error());
    }
    return out;
}

bool clip_image_files_exist(const fs::path& data_dir, const StoredImage& stored) {
    // The name forms are tested first, so a malformed name never reaches a folder lookup.
    if (!is_image_file_name(stored.image_file) || !is_thumb_file_name(stored.thumb_file)) return false;
    const PictureFolders folders = open_picture_folders(data_dir);
    return folders.images && folders.thumbs && folders.images->has_file(stored.image_file) &&
           folders.thumbs->has_file(stored.thumb_file);
}

std::unique_lock<std::mutex> lock_picture_files() {
    // A function-local static, so there is one mutex per process, made on the first call; the
    // returned lock is held until the caller's lock goes out of scope.
    static std::mutex picture_files;
    return std::unique_lock<std::mutex>(picture_files);
}

void remove_data_files(const fs::path& data_dir, std::span<const std::string> relative_paths) {
    // An empty list returns before any folder is opened.
    if (relative_paths.empty()) return;
    const PictureFolders folders = open_picture_folders(data_dir);
    for (const std::string& rel : relative_paths) {
        std::string_view p = rel;
        const size_t slash = p.find('/');
        // A path without "/" is skipped; a nested path such as "images/a/b.png" leaves "a/b.png"
        // as the name, which fails the name test.
        if (slash == std::string_view::npos) continue;
        const std::string_view folder = p.substr(0, slash);
        const std::string_view name = p.substr(slash + 1);
        // Both the folder and the name form must match, so a thumbnail name under "images" is
        // skipped.
        if (folder == kImagesDir && is_image_file_name(name) && folders.images) {
            folders.images->remove(name);
        } else if (folder == kThumbsDir && is_thumb_file_name(name) && folders.thumbs) {
            folders.thumbs->remove(name);
        }
    }
}

namespace {

// The name temp_name_for gives while the file `is_stored_name` accepts is
// written.
bool is_temp_name_of(std::string_view name, bool (*is_stored_name)(std::string_view)) {
    const size_t infix = name.find(kTempInfix);
    if (infix == std::string_view::npos) return false;
    const std::string_view suffix = name.substr(infix + kTempInfix.size());
    // "<name>.tmp-" with nothing after it is not a temporary name.
    if (suffix.empty()) return false;
    for (char c : suffix) {
        // Hex digits and "-" cover both the random suffix and the "<pid>-<n>" fallback.
        if (!is_lower_hex(c) && c != '-') return false;
    }
    return is_stored_name(name.substr(0, infix));
}

}  // namespace

namespace {

// Removes each entry of the picture folders that `doomed` picks, given the
// name and whether it stands in "thumbs".
template <typename Pick>
void remove_picture_entries(const fs::path& data_dir, Pick doomed) {
    const PictureFolders folders = open_picture_folders(data_dir);
    // Walking the two optionals by address lets the comparison below tell which folder is being
    // scanned.
    for (const auto* folder : {&folders.images, &folders.thumbs}) {
        if (!*folder) continue;
        const bool thumbs = folder == &folders.thumbs;
        for (const std::string& name : (*folder)->names()) {
            if (doomed(name, thumbs)) (*folder)->remove(name);
        }
    }
}

}  // namespace

void remove_picture_temp_files(const fs::path& data_dir) {
    remove_picture_entries(data_dir, [](const std::string& name, bool thumbs) {
        // The test is chosen by folder, so a thumbnail's temporary file found in "images" is left
        // alone.
        return is_temp_name_of(name, thumbs ? is_thumb_file_name : is_image_file_name);
    });
}

void remove_unnamed_picture_files(const fs::path& data_dir, const std::set<std::string, std::less<>>& named) {
    remove_picture_entries(data_dir, [&named](const std::string& name, bool thumbs) {
        // Only entries of a stored name form are candidates; the two folders share one set because
        // thumbnail names differ from picture names by "t_".
        return (thumbs ? is_thumb_file_name(name) : is_image_file_name(name)) && !named.contains(name);
    });
}

std::optional<ImageRequest> parse_image_request(std::string_view uri) {
    // A full URI: skip the scheme and the authority, keep the path.
    if (size_t scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
        std::string_view rest = uri.substr(scheme_end + 3);
        size_t path_start = rest.find_first_of("/?");
        uri = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
    }
    if (size_t q = uri.find('?'); q != std::string_view::npos) uri = uri.substr(0, q);
    size_t last = uri.rfind('/');
    // Only the last component counts; whether a thumbnail is meant comes from the name's form, not
    // from a folder in the URI.
    std::string_view name = last == std::string_view::npos ? uri : uri.substr(last + 1);

    if (is_image_file_name(name)) return ImageRequest{false, std::string(name)};
    if (is_thumb_file_name(name)) return ImageRequest{true, std::string(name)};
    return std::nullopt;
}

ImageResponse serve_clip_image(std::string_view uri, const fs::path& base_dir) {
    ImageResponse resp;
    auto req = parse_image_request(uri);
    if (!req) {
        // A refused name is answered before the file system is touched.
        resp.status = 403;
        return resp;
    }
    // Neither the folder nor the name may be a link: a page reads only what
    // the program itself stored there.
    std::optional<std::vector<uint8_t>> body;
    if (auto root = Folder::open(base_dir)) {
        if (auto folder = root->subfolder(req->thumbnail ? kThumbsDir : kImagesDir, false)) {
            body = folder->read(req->name);
        }
    }
    if (!body) {
        resp.status = 404;
        return resp;
    }
    resp.status = 200;
    // Headers are set only on a 200 answer.
    resp.headers = {{"Content-Type", "image/png"}, {"Cache-Control", "max-age=3600"}};
    resp.body = std::move(*body);
    return resp;
}

}  // namespace quorvel::db
