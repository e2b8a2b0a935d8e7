#pragma once
// The clipboard formats the watcher reads, as plain functions over the bytes
// copied out of the clipboard. Nothing here touches the clipboard itself, so
// every rule can be exercised on literal byte blocks.
//
// All text taken from a block is converted leniently: an unpaired UTF-16
// surrogate or an invalid UTF-8 sequence becomes U+FFFD and nothing is
// rejected for its encoding.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/png.hpp"
#include "platform/clipboard.hpp"
#include "winclip/clip.hpp"

namespace quorvel::winclip {

// Format ids and names, as the platform clipboard knows them.
using platform::kCfDib;
using platform::kCfHdrop;
using platform::kCfUnicodeText;
using platform::kClipboardViewerIgnoreName;
using platform::kExcludeFromMonitorName;
using platform::kHtmlFormatName;

// Either marker present means the owner asked that the content not be kept.
inline constexpr std::string_view kMarkerFormatNames[] = {kClipboardViewerIgnoreName,
                                                          kExcludeFromMonitorName};

// The largest PNG an image item may carry; a PNG of exactly this length is kept.
inline constexpr uint64_t kMaxImagePngBytes = 25'165'824;

// Only the first bytes of an "HTML Format" block are searched for its header.
inline constexpr size_t kHtmlHeaderScanBytes = 2048;

// A CF_DIB block as top-down 8-bit RGBA with alpha 255. Only an uncompressed
// 32-bit bitmap (BI_RGB) is accepted; the pixels start right after the
// header (no colour table or masks are looked for), rows may be stored
// bottom-up (positive height) or top-down (negative height), and the fourth
// byte of each source pixel is ignored. Absent for anything else, including a
// block too short for the pixels it declares.
std::optional<png::Rgba> dib_to_rgba(std::span<const uint8_t> block);

// An image item from a CF_DIB block: the bitmap above, encoded as PNG. Absent
// when the bitmap is rejected, encoding fails or the PNG is longer than
// `max_png_bytes`.
std::optional<CapturedClip> image_clip_from_dib(std::span<const uint8_t> block,
                                                uint64_t max_png_bytes = kMaxImagePngBytes);

// One numeric field of a CF_HTML header. Only the first line that begins with
// `key` (case-sensitive, at the very start of the line) counts; lines end at
// '\n' and one '\r' before it is dropped. The value is what follows the
// line's first ':', trimmed of white space: an optional '+' and one or more
// decimal digits that fit in 64 bits, and nothing else.
std::optional<uint64_t> html_header_value(std::string_view header, std::string_view key);

// The HTML of an "HTML Format" block: the bytes from StartFragment up to
// EndFragment when both are present, start < end and end lies within the
// block; otherwise the whole block, header included.
std::string html_from_block(std::span<const uint8_t> block);

// The text of a CF_UNICODETEXT block (UTF-16LE): the units up to the first
// NUL, or all of them when there is none. Empty for a block under 4 bytes.
std::string text_from_unicode_block(std::span<const uint8_t> block);

// The paths of a CF_HDROP block (DROPFILES header, then NUL-terminated
// strings up to an empty one), in order, each converted leniently; empty
// paths are left out. Wide strings are UTF-16LE; narrow ones are taken as
// UTF-8 when they are valid UTF-8 and as Latin-1 otherwise. A malformed block
// (shorter than its header, list offset outside it) holds no paths; a last
// string cut off by the end of the block counts as it stands.
std::vector<std::string> hdrop_paths(std::span<const uint8_t> block);

// The final component of each path, in order, under Windows path rules: '\'
// and '/' both separate, trailing separators and "." components are ignored,
// and a path ending in ".." or made only of a drive, root or share (such as
// "C:\" or "\\server\share") contributes nothing.
std::vector<std::string> file_names(std::span<const std::string> paths);

// A files item for the given paths (at least one): text is file_names joined
// by "\n".
CapturedClip files_clip(std::vector<std::string> paths);

}  // namespace quorvel::winclip
