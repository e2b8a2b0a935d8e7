#include "db/clips.hpp"

#include <string>

#include "base/text.hpp"
#include "config/app_config.hpp"
#include "db/images.hpp"
#include "winclip/clip.hpp"
#include "winclip/formats.hpp"

namespace quorvel::db {

namespace {

enum Col : int {
    kId = 0,
    kKind,
    kText,
    kHtml,
    kFiles,
    kImageFile,
    kThumbFile,
    kImgW,
    kImgH,
    kBytes,
    kHash,
    kPinned,
    kPinnedAt,
    kCreatedAt,
    kDeviceId,
    kDeviceName,
    kEncrypted,
};
static_assert(kEncrypted + 1 == kClipColumnCount);

// Whitespace collapsed, stopping as soon as the 281st scalar value would be
// written: a history row may hold megabytes of text and the preview needs
// only its start.
std::string collapse_and_cut(std::string_view s) {
    std::string out;
    size_t count = 0;
    bool pending_space = false;
    bool cut = false;
    for (size_t pos = 0; pos < s.size();) {
        const text::Scalar sc = text::next_scalar(s, pos);
        if (sc.valid && text::is_white_space(sc.value)) {
            if (!out.empty()) pending_space = true;
        } else {
            if (pending_space) {
                if (count == kPreviewMaxScalars) {
                    cut = true;
                    break;
                }
                out.push_back(' ');
                ++count;
                pending_space = false;
            }
            if (count == kPreviewMaxScalars) {
                cut = true;
                break;
            }
            if (sc.valid) {
                out.append(s.substr(pos, sc.length));
            } else {
                text::append_utf8(out, text::kReplacement);
            }
            ++count;
        }
        pos += sc.length;
    }
    if (cut) out.append(kPreviewEllipsis);
    return out;
}

}  // namespace

std::string clip_preview(std::string_view kind, std::string_view text,
                         std::span<const std::string> files) {
    if (kind == winclip::kKindFiles) {
        std::string out;
        for (const std::string& name : winclip::file_names(files)) {
            if (!out.empty()) out.append(kFileNameSeparator);
            out.append(name);
        }
        return out;
    }
    if (kind == winclip::kKindImage) return std::string(kImagePreview);
    return collapse_and_cut(text);
}

std::vector<std::string> parse_files_column(std::string_view json_text) {
    auto parsed = json::parse_strict(json_text);
    if (!parsed || !parsed->is_array()) return {};
    std::vector<std::string> out;
    out.reserve(parsed->size());
    for (const auto& v : *parsed) {
        if (!v.is_string()) return {};
        out.push_back(v.get<std::string>());
    }
    return out;
}

std::string files_column(std::span<const std::string> paths) {
    json::Json arr = json::Json::array();
    for (const std::string& p : paths) arr.push_back(p);
    return json::dump_compact(arr);
}

Result<ClipDto> clip_from_row(const Statement& row) {
    if (row.column_count() < kClipColumnCount) {
        return err("clips 查询的列数不足: " + std::to_string(row.column_count()));
    }
    ClipDto c;
    c.kind = row.column_text(kKind);
    c.text = row.column_text(kText);
    c.files = parse_files_column(row.column_text(kFiles));
    const std::string image_file = row.column_text(kImageFile);
    const std::string thumb_file = row.column_text(kThumbFile);
    c.encrypted = row.column_int64(kEncrypted) != 0;
    c.id = row.column_int64(kId);
    c.preview = c.encrypted ? std::string(kSealedPreview) : clip_preview(c.kind, c.text, c.files);
    c.html = row.column_text(kHtml);
    c.image_url = config::image_url(image_file);
    c.thumb_url = config::image_url(thumb_file);
    c.width = static_cast<uint32_t>(row.column_int64(kImgW));
    c.height = static_cast<uint32_t>(row.column_int64(kImgH));
    c.bytes = row.column_int64(kBytes);
    c.pinned = row.column_int64(kPinned) != 0;
    c.created_at = row.column_int64(kCreatedAt);
    c.device_name = row.column_text(kDeviceName);
    c.is_image = c.kind == winclip::kKindImage;
    return c;
}

json::OrderedJson clip_to_json(const ClipDto& c) {
    json::OrderedJson j = json::OrderedJson::object();
    // Room for every key at once: growing the member list copies the members
    // (nlohmann's values do not move without the chance of throwing), and a
    // megabyte text with them each time.
    j.get_ref<json::OrderedJson::object_t&>().reserve(16);
    j["id"] = c.id;
    j["kind"] = c.kind;
    j["preview"] = c.preview;
    j["text"] = c.text;
    j["html"] = c.html;
    j["files"] = c.files;
    j["imageUrl"] = c.image_url;
    j["thumbUrl"] = c.thumb_url;
    j["width"] = c.width;
    j["height"] = c.height;
    j["bytes"] = c.bytes;
    j["pinned"] = c.pinned;
    j["createdAt"] = c.created_at;
    j["deviceName"] = c.device_name;
    j["encrypted"] = c.encrypted;
    j["isImage"] = c.is_image;
    return j;
}

std::string serialize_clip_json(const ClipDto& clip) { return json::dump_compact(clip_to_json(clip)); }

Result<std::optional<ClipDto>> load_clip_by_id(Database& db, int64_t id) {
    auto st = db.prepare("SELECT " + std::string(kClipColumns) + " FROM clips WHERE id = ?1");
    if (!st) return err(st.error());
    if (auto b = st->bind_int64(1, id); !b) return err(b.error());
    auto has_row = st->step();
    if (!has_row) return err(has_row.error());
    if (!*has_row) return std::optional<ClipDto>{};
    auto clip = clip_from_row(*st);
    if (!clip) return err(clip.error());
    return std::optional<ClipDto>{std::move(*clip)};
}

Result<std::vector<std::string>> clear_clips(Database& db, bool keep_pinned) {
    std::vector<int64_t> ids;
    {
        auto st = db.prepare(keep_pinned ? "SELECT id FROM clips WHERE pinned = 0"
                                         : "SELECT id FROM clips WHERE 1=1");
        if (!st) return err(st.error());
        for (;;) {
            auto has_row = st->step();
            if (!has_row) return err(has_row.error());
            if (!*has_row) break;
            ids.push_back(st->column_int64(0));
        }
    }
    std::vector<std::string> files = image_files_of_clips(db, ids);
    auto del = db.prepare(keep_pinned ? "DELETE FROM clips WHERE pinned = 0" : "DELETE FROM clips");
    if (!del) return err(del.error());
    if (auto r = del->run(); !r) return err(r.error());
    return files;
}

std::vector<std::string> image_files_of_clips(Database& db, std::span<const int64_t> ids) {
    std::vector<std::string> out;
    if (ids.empty()) return out;
    auto st = db.prepare("SELECT image_file, thumb_file FROM clips WHERE id = ?1");
    if (!st) return out;
    for (int64_t id : ids) {
        st->reset();
        if (!st->bind_int64(1, id)) continue;
        auto has_row = st->step();
        if (!has_row || !*has_row) continue;
        std::string image_file = st->column_text(0);
        std::string thumb_file = st->column_text(1);
        if (!image_file.empty()) out.push_back(image_relative_path(image_file));
        if (!thumb_file.empty()) out.push_back(thumb_relative_path(thumb_file));
    }
    st->reset();
    return out;
}

Status name_missing_picture(Database& db, std::string_view hash, const StoredImage& image) {
    auto st = db.prepare(
        "UPDATE clips SET image_file = ?1, thumb_file = ?2, img_w = ?3, img_h = ?4, bytes = ?5 "
        "WHERE hash = ?6 AND kind = 'image' AND (image_file = '' OR thumb_file = '')");
    if (!st) return err(st.error());
    Status b;
    if (b = st->bind_text(1, image.image_file); !b) return b;
    if (b = st->bind_text(2, image.thumb_file); !b) return b;
    if (b = st->bind_int64(3, image.width); !b) return b;
    if (b = st->bind_int64(4, image.height); !b) return b;
    if (b = st->bind_int64(5, static_cast<int64_t>(image.bytes)); !b) return b;
    if (b = st->bind_text(6, hash); !b) return b;
    return st->run();
}

}  // namespace quorvel::db
