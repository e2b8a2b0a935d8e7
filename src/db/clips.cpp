/*
 * Turns rows of the clips table into records and JSON objects for the front end, and reads or
 * changes the picture names and rows of that table. Rows are read by the fixed positions in Col,
 * so the queries here select kClipColumns, and check_clip_columns turns away a row with fewer
 * columns. clip_from_row copies a row into a ClipDto that serialize_clip_json writes out, while
 * append_clip_json writes the same object straight from the statement's buffers. Both build a
 * ClipFields and pass it to append_clip_fields, so the keys, their order and the format match. A
 * sealed row gets kSealedPreview and never a preview made from its text.
 */
#include "db/clips.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "base/big_buffer.hpp"
#include "base/text.hpp"
#include "config/app_config.hpp"
#include "db/images.hpp"
#include "winclip/clip.hpp"
#include "winclip/formats.hpp"

namespace quorvel::db {

namespace {

// Positions of the columns in a row selected with kClipColumns. The assert below ties the last
// position to kClipColumnCount, so a column added here without changing that count fails to
// compile.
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
    // A run of whitespace becomes one space only once a non-space follows it, so leading and
    // trailing whitespace add nothing. A text of exactly kPreviewMaxScalars non-space scalars
    // followed by spaces is therefore not cut and gets no ellipsis.
    bool pending_space = false;
    bool cut = false;
    for (size_t pos = 0; pos < s.size();) {
        const text::Scalar sc = text::next_scalar(s, pos);
        if (sc.valid && text::is_white_space(sc.value)) {
            if (!out.empty()) pending_space = true;
        } else {
            if (pending_space) {
                // The pending space counts as one scalar. When the limit is already reached, the
                // text is cut here, so the preview never ends in a space before the ellipsis.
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
                // A byte sequence that is not valid UTF-8 becomes one replacement character,
                // counted as one scalar, and reading moves on by sc.length.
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
    // A file list shows the names from winclip::file_names joined by kFileNameSeparator, an image
    // shows fixed text, and any other kind shows its collapsed and cut text.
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
    // All or nothing: malformed JSON, a value that is not an array, or any element that is not a
    // string gives an empty list.
    if (!parsed || !parsed->is_array()) return {};
    std::vector<std::string> out;
    out.reserve(parsed->size());
    for (const auto& v : *parsed) {
        if (!v.is_string()) return {};
        out.push_back(v.get<std::string>());
    }
    return out;
}

// Writes the format that parse_files_column reads back: a compact JSON array of strings.
std::string files_column(std::span<const std::string> paths) {
    json::Json arr = json::Json::array();
    for (const std::string& p : paths) arr.push_back(p);
    return json::dump_compact(arr);
}

namespace {

Status check_clip_columns(const Statement& row) {
    // Only a shortfall is refused. Extra columns after kEncrypted are ignored.
    if (row.column_count() < kClipColumnCount) {
        return err("clips 查询的列数不足: " + std::to_string(row.column_count()));
    }
    return {};
}

// The members of one record in key order, wherever their texts lie: in a
// ClipDto, or still in SQLite's buffers for the row being read.
struct ClipFields {
    // Views and a span that own nothing: whatever they point into must outlive the call to
    // append_clip_fields.
    int64_t id = 0;
    std::string_view kind, preview, text, html;
    std::span<const std::string> files;
    std::string_view image_url, thumb_url;
    uint32_t width = 0, height = 0;
    int64_t bytes = 0;
    bool pinned = false;
    int64_t created_at = 0;
    std::string_view device_name;
    bool encrypted = false, is_image = false;
};

// The compact JSON object, written once into `out`. Room for the long texts
// is made first, with a little over for their escapes: a megabyte text then
// goes in without the string growing (and copying itself) on the way.
void append_clip_fields(std::string& out, const ClipFields& c) {
    size_t longest = c.text.size() + c.html.size();
    for (const std::string& f : c.files) longest += f.size();
    // For a 1 MiB text with no html or files, this reserves 1 MiB + 64 KiB + 512 bytes beyond what
    // out already holds. The 512 covers the keys, numbers and short texts.
    out.reserve(out.size() + longest + longest / 16 + 512);
    const auto text = [&out](std::string_view key, std::string_view value) {
        out.append(key);
        json::append_compact_string(out, value);
    };
    const auto number = [&out](std::string_view key, auto value) {
        out.append(key);
        // 24 bytes hold any int64_t (at most 20 characters with its sign) and any uint32_t.
        char buf[24];
        out.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
    };
    const auto flag = [&out](std::string_view key, bool value) {
        out.append(key);
        out.append(value ? "true" : "false");
    };
    number(R"({"id":)", c.id);
    text(R"(,"kind":)", c.kind);
    text(R"(,"preview":)", c.preview);
    text(R"(,"text":)", c.text);
    text(R"(,"html":)", c.html);
    out.append(R"(,"files":[)");
    // The first file is written with an empty key so that no comma comes before it.
    for (size_t i = 0; i < c.files.size(); ++i) text(i > 0 ? "," : "", c.files[i]);
    out.push_back(']');
    text(R"(,"imageUrl":)", c.image_url);
    text(R"(,"thumbUrl":)", c.thumb_url);
    number(R"(,"width":)", c.width);
    number(R"(,"height":)", c.height);
    number(R"(,"bytes":)", c.bytes);
    flag(R"(,"pinned":)", c.pinned);
    number(R"(,"createdAt":)", c.created_at);
    text(R"(,"deviceName":)", c.device_name);
    flag(R"(,"encrypted":)", c.encrypted);
    flag(R"(,"isImage":)", c.is_image);
    out.push_back('}');
}

}  // namespace

Result<ClipDto> clip_from_row(const Statement& row) {
    if (Status ok = check_clip_columns(row); !ok) return err(ok.error());
    ClipDto c;
    // kind, text and files are read before the preview is made, because clip_preview reads them
    // from c. encrypted decides whether a preview is made at all.
    c.kind = row.column_text(kKind);
    // Owned copies, so the ClipDto stays valid after the statement steps on or is finalized.
    c.text = row.column_text(kText);
    c.files = parse_files_column(row.column_text_view(kFiles));
    c.encrypted = row.column_int64(kEncrypted) != 0;
    c.id = row.column_int64(kId);
    c.preview = c.encrypted ? std::string(kSealedPreview) : clip_preview(c.kind, c.text, c.files);
    c.html = row.column_text(kHtml);
    c.image_url = config::image_url(row.column_text_view(kImageFile));
    c.thumb_url = config::image_url(row.column_text_view(kThumbFile));
    c.width = static_cast<uint32_t>(row.column_int64(kImgW));
    c.height = static_cast<uint32_t>(row.column_int64(kImgH));
    c.bytes = row.column_int64(kBytes);
    c.pinned = row.column_int64(kPinned) != 0;
    c.created_at = row.column_int64(kCreatedAt);
    c.device_name = row.column_text(kDeviceName);
    c.is_image = c.kind == winclip::kKindImage;
    return c;
}

std::string serialize_clip_json(const ClipDto& c) {
    std::string out;
    append_clip_fields(out, {.id = c.id,
                             .kind = c.kind,
                             .preview = c.preview,
                             .text = c.text,
                             .html = c.html,
                             .files = c.files,
                             .image_url = c.image_url,
                             .thumb_url = c.thumb_url,
                             .width = c.width,
                             .height = c.height,
                             .bytes = c.bytes,
                             .pinned = c.pinned,
                             .created_at = c.created_at,
                             .device_name = c.device_name,
                             .encrypted = c.encrypted,
                             .is_image = c.is_image});
    return out;
}

namespace {

// A text of many MiB is written into room made for it at once, backed by
// huge pages: grown step by step, the answer would be copied again at each
// step into memory faulted in 4 KiB at a time, which on a virtual machine
// costs far more than the escaping.
void make_room_for_texts(std::string& out, size_t text_bytes) {
    constexpr size_t kLargeText = size_t{1} << 20;
    // Below 1 MiB nothing is done here, and the reserve in append_clip_fields is enough.
    if (text_bytes < kLargeText) return;
    // The escapes of an ordinary text fit in the extra sixteenth; a text
    // full of them grows the answer the usual way from there.
    const size_t needed = out.size() + text_bytes + text_bytes / 16 + 4096;
    // At least doubling the capacity keeps later growth from reallocating at every step. For
    // example, with an empty out and a 2 MiB text, needed is 2 MiB + 128 KiB + 4096 bytes. The
    // reserve in append_clip_fields then finds that room already made when the file list is short.
    if (needed > out.capacity()) reserve_large(out, std::max(needed, out.capacity() * 2));
}

}  // namespace

Status append_clip_json(std::string& out, const Statement& row) {
    if (Status ok = check_clip_columns(row); !ok) return ok;
    // Views into the row: valid until the statement steps on, and each
    // column is read as one kind only.
    const std::string_view kind = row.column_text_view(kKind);
    const std::string_view text = row.column_text_view(kText);
    const std::string_view html = row.column_text_view(kHtml);
    make_room_for_texts(out, text.size() + html.size());
    // The files are parsed into owned strings, because ClipFields takes a span of std::string and
    // the column holds JSON, not the list.
    const std::vector<std::string> files = parse_files_column(row.column_text_view(kFiles));
    const bool encrypted = row.column_int64(kEncrypted) != 0;
    // The preview and both URLs are built as owned strings that stay alive until
    // append_clip_fields returns, since ClipFields only views them.
    const std::string preview = encrypted ? std::string(kSealedPreview) : clip_preview(kind, text, files);
    const std::string image_url = config::image_url(row.column_text_view(kImageFile));
    const std::string thumb_url = config::image_url(row.column_text_view(kThumbFile));
    append_clip_fields(out, {.id = row.column_int64(kId),
                             .kind = kind,
                             .preview = preview,
                             .text = text,
                             .html = html,
                             .files = files,
                             .image_url = image_url,
                             .thumb_url = thumb_url,
                             .width = static_cast<uint32_t>(row.column_int64(kImgW)),
                             .height = static_cast<uint32_t>(row.column_int64(kImgH)),
                             .bytes = row.column_int64(kBytes),
                             .pinned = row.column_int64(kPinned) != 0,
                             .created_at = row.column_int64(kCreatedAt),
                             .device_name = row.column_text_view(kDeviceName),
                             .encrypted = encrypted,
                             .is_image = kind == winclip::kKindImage});
    return {};
}

Result<std::optional<ClipDto>> load_clip_by_id(Database& db, int64_t id) {
    auto st = db.prepare("SELECT " + std::string(kClipColumns) + " FROM clips WHERE id = ?1");
    if (!st) return err(st.error());
    if (auto b = st->bind_int64(1, id); !b) return err(b.error());
    auto has_row = st->step();
    if (!has_row) return err(has_row.error());
    // A missing id is an empty optional, not an error. Failures in prepare, bind, step or reading
    // the row are errors.
    if (!*has_row) return std::optional<ClipDto>{};
    auto clip = clip_from_row(*st);
    if (!clip) return err(clip.error());
    return std::optional<ClipDto>{std::move(*clip)};
}

Result<std::vector<std::string>> clear_clips(Database& db, bool keep_pinned) {
    // The ids are gathered first, and their picture names are read next, because the names can no
    // longer be read once the rows are deleted. The pictures on disk are not touched here; their
    // relative paths are returned.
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
    // When the delete fails, the error is returned and the collected names are dropped.
    if (auto r = del->run(); !r) return err(r.error());
    return files;
}

std::vector<std::string> image_files_of_clips(Database& db, std::span<const int64_t> ids) {
    std::vector<std::string> out;
    // Errors are not reported here. A failing prepare gives an empty list, and an id whose bind or
    // step fails, or that has no row, is skipped.
    if (ids.empty()) return out;
    auto st = db.prepare("SELECT image_file, thumb_file FROM clips WHERE id = ?1");
    if (!st) return out;
    for (int64_t id : ids) {
        // The one prepared statement is reset before each id is bound and once more at the end, so
        // it holds no row after returning.
        st->reset();
        if (!st->bind_int64(1, id)) continue;
        auto has_row = st->step();
        if (!has_row || !*has_row) continue;
        std::string image_file = st->column_text(0);
        std::string thumb_file = st->column_text(1);
        // Empty names mean no picture. Each name that is present is turned into its path relative
        // to the image store.
        if (!image_file.empty()) out.push_back(image_relative_path(image_file));
        if (!thumb_file.empty()) out.push_back(thumb_relative_path(thumb_file));
    }
    st->reset();
    return out;
}

Result<std::set<std::string, std::less<>>> picture_names_in_use(Database& db) {
    auto st = db.prepare("SELECT image_file, thumb_file FROM clips WHERE image_file != '' OR thumb_file != ''");
    if (!st) return err(st.error());
    // std::less<> lets callers look names up by string_view. A name shared by several rows, or
    // used as both image and thumbnail, is stored once.
    std::set<std::string, std::less<>> names;
    for (;;) {
        auto has_row = st->step();
        if (!has_row) return err(has_row.error());
        if (!*has_row) break;
        for (int column : {0, 1}) {
            if (std::string name = st->column_text(column); !name.empty()) names.insert(std::move(name));
        }
    }
    return names;
}

Status name_missing_picture(Database& db, std::string_view hash, const StoredImage& image) {
    // Fills in every image row with this hash that lacks either name, setting both names, the size
    // and the byte count from image. Rows that already have both names keep them.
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
