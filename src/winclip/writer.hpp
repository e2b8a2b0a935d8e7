#pragma once
// The clipboard writer: puts a stored history item, or a plain text, back on
// the clipboard in the formats other programs read when they paste.
//
// Writing is split in two. First every block is built as bytes (the "put
// plan"): files are read, the picture decoded, a sealed text opened; nothing
// here touches the clipboard, so every failure of that stage leaves it as it
// was. Then the plan is put: open (with retries), empty, one write per
// format in order, close. Only that last stage is platform work.
//
// The writer keeps nothing between calls and takes no lock of its own; the
// caller opens sealed texts (the vault key is the application's) and chooses
// the data directory. Main thread, like the commands that call it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/png.hpp"
#include "base/result.hpp"
#include "platform/clipboard.hpp"

namespace quorvel::winclip {

// Failure texts, shown to the user as they stand.
inline constexpr std::string_view kPictureMissingText = "图片文件缺失";
inline constexpr std::string_view kPictureGoneText = "图片文件已被清理，无法粘贴";
inline constexpr std::string_view kPictureDecodeText = "图片解码失败: ";  // + the decoder's message
inline constexpr std::string_view kFilesGoneText = "原文件已不存在，无法粘贴";
inline constexpr std::string_view kClipboardBusyText = "打开剪贴板失败（被其他程序占用）";
inline constexpr std::string_view kClipboardWriteText = "写入剪贴板失败";
// A block that cannot be allocated while the plan is built.
inline constexpr std::string_view kAllocText = "GlobalAlloc 失败";
inline constexpr std::string_view kHdropAllocText = "GlobalAlloc(CF_HDROP) 失败";

// The picture of an image item is also offered as this file, so that file
// managers and mail programs can paste it; every image write replaces it.
inline constexpr std::string_view kPasteTempDir = "temp";
inline constexpr std::string_view kPasteTempFile = "clip-paste.png";
// The copy while it is written; renamed over kPasteTempFile when whole.
inline constexpr std::string_view kPasteTempPartFile = "clip-paste.png.tmp";
inline constexpr std::string_view kPictureDir = "images";

// "Preferred DropEffect": the pasted file is a copy, not a move.
inline constexpr uint32_t kDropEffectCopy = 1;

using Bytes = std::vector<uint8_t>;

// ---- blocks ------------------------------------------------------------------

// CF_UNICODETEXT: UTF-16LE of the text and one NUL unit. Invalid UTF-8 comes
// out as U+FFFD.
Bytes unicode_text_block(std::string_view text);

// "HTML Format" around a fragment of L bytes, written unchanged: a 105-byte
// header whose ten-digit offsets are StartHTML 105, EndHTML L + 169,
// StartFragment 137 and EndFragment L + 137, then
// "<html><body><!--StartFragment-->", the fragment and
// "<!--EndFragment--></body></html>". L + 169 bytes, no NUL.
Bytes cf_html_block(std::string_view fragment);

// CF_DIB: a 40-byte BITMAPINFOHEADER (positive height, 32 bits, BI_RGB) and
// the pixels bottom row first, blue, green, red and 255 for each.
Bytes dib_block(const png::Rgba& picture);

// CF_HDROP: a 20-byte DROPFILES header (list at 20, wide characters), each
// path in UTF-16 with a NUL unit, and one more NUL unit.
Bytes hdrop_block(std::span<const std::string> paths);

// "Preferred DropEffect": the value as 4 little-endian bytes.
Bytes drop_effect_block(uint32_t effect);

// The stored picture name an image URL ends with: the part after its last
// "/" (all of it when there is none).
std::string_view picture_name_from_url(std::string_view image_url);

// ---- putting ---------------------------------------------------------------

struct PutItem {
    uint32_t format = 0;  // never 0
    Bytes bytes;
    bool operator==(const PutItem&) const = default;
};
using PutPlan = std::vector<PutItem>;

// The outcome of a write. `clipboard_changed` is true once the clipboard was
// emptied, also when a format was then refused: what is there now was put
// there by the program (perhaps only in part), and the caller keeps the
// watcher from recording it either way.
struct WriteOutcome {
    Status status;
    bool clipboard_changed = false;
};

// Opens the clipboard (12 attempts, 10 ms apart, on `clock`), empties it,
// writes each item in order, closes it. A refused format does not stop the
// others. Errors: kClipboardBusyText (not opened; nothing changed),
// kClipboardWriteText (the clipboard could not be emptied, or at least one
// format was refused; those written stay offered).
WriteOutcome put_on_clipboard(platform::Clipboard& clipboard, Clock& clock, PutPlan plan);

// The text alone, as CF_UNICODETEXT; an empty text is written too.
WriteOutcome set_clipboard_text(platform::Clipboard& clipboard, Clock& clock, std::string_view text);

// ---- stored items ------------------------------------------------------------

// What the writer reads of a stored item (the fields of its page record).
struct StoredClip {
    std::string_view kind{};  // "image", "files", anything else is text
    std::string_view text{};  // for a sealed item its sealed text
    std::string_view html{};
    std::span<const std::string> files{};  // full paths
    std::string_view image_url{};          // ends with the stored picture name
    bool encrypted = false;
};

struct WriterEnv {
    platform::Clipboard& clipboard;
    Clock& clock;
    // The data directory; asked only when a picture is written. An empty path
    // means there is none (the picture then counts as gone).
    std::function<std::filesystem::path()> data_dir;
    // Opens a sealed text: the plain text, or the failure text unchanged
    // ("VAULT_LOCKED" while no key is held). Not set: every sealed item
    // fails with "VAULT_LOCKED".
    std::function<Result<std::string>(std::string_view sealed)> open_sealed;
    // The same bounds as every other PNG decode of the program.
    png::DecodeLimits decode_limits{};
};

// The blocks for a stored item, without touching the clipboard:
// - "image": CF_DIB; CF_HDROP of "temp/clip-paste.png" when that copy of the
//   stored PNG could be written (otherwise left out silently); "Preferred
//   DropEffect" when that format has an id. Errors: kPictureMissingText (no
//   picture name), kPictureGoneText (the file cannot be read),
//   kPictureDecodeText + the decoder's message.
// - "files": CF_HDROP of the paths that exist now, in order. Error:
//   kFilesGoneText when none does.
// - text, sealed: CF_UNICODETEXT of the opened text alone; the opener's
//   failure text unchanged.
// - text with HTML that is not blank: CF_UNICODETEXT, then "HTML Format" when
//   that format has an id. Otherwise CF_UNICODETEXT alone.
// The text and HTML are written as stored, unchecked and unescaped.
Result<PutPlan> plan_clip_write(const WriterEnv& env, const StoredClip& clip);

// plan_clip_write, then put_on_clipboard.
WriteOutcome write_clip_to_clipboard(const WriterEnv& env, const StoredClip& clip);

// Removes a kPasteTempPartFile that a crash left in the folder "temp" of
// `data_dir` (nothing else there). For start-up; failures are ignored.
void remove_paste_temp_file(const std::filesystem::path& data_dir);

}  // namespace quorvel::winclip
