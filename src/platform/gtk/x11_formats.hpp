#pragma once
// The translation between X11 selection targets and the Win32-shaped blocks
// of the Clipboard facility. Pure functions over bytes, so every rule here is
// tested without an X server.
//
//   UTF8_STRING, text/plain       <-> CF_UNICODETEXT (UTF-16LE, one NUL unit)
//   text/html                     <-> "HTML Format" (a CF_HTML block)
//   text/uri-list                 <-> CF_HDROP (a DROPFILES block, wide paths)
//   image/png                     <-> CF_DIB (40-byte header, 32-bit BI_RGB)
//
// Any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/png.hpp"
#include "base/result.hpp"

namespace quorvel::platform::gtk {

using Bytes = std::vector<uint8_t>;

// ---- text

// UTF-8 (invalid bytes become U+FFFD) to UTF-16LE with one NUL unit.
Bytes utf8_to_unicode_block(std::string_view utf8);
// ISO 8859-1 (the X11 STRING target) to UTF-16LE with one NUL unit.
Bytes latin1_to_unicode_block(std::span<const uint8_t> latin1);
// The text of a CF_UNICODETEXT block up to its first NUL unit (all of it
// without one; an odd last byte is ignored), as UTF-8.
std::string unicode_block_to_utf8(std::span<const uint8_t> block);

// The text/html bytes of another program as UTF-8: a UTF-16 body (with a
// byte-order mark, as some browsers send it) is converted, NUL bytes at the
// end are dropped, invalid UTF-8 becomes U+FFFD.
std::string html_target_to_utf8(std::span<const uint8_t> bytes);

// ---- CF_HTML

// Wraps a fragment in the CF_HTML block that Windows programs write:
// a 105-byte header (Version:0.9, StartHTML, EndHTML, StartFragment,
// EndFragment, ten zero-padded digits each, CR LF line ends), then
// "<html><body><!--StartFragment-->", the fragment, "<!--EndFragment-->
// </body></html>". The offsets count bytes of the block.
Bytes wrap_cf_html(std::string_view fragment_utf8);

// The fragment of a CF_HTML block: the bytes between StartFragment and
// EndFragment when both are in the header and in range; else between
// StartHTML and EndHTML; else the whole block (a block without a header is
// plain HTML). Invalid UTF-8 becomes U+FFFD.
std::string unwrap_cf_html(std::span<const uint8_t> block);

// ---- file lists

// The local paths of a text/uri-list body (RFC 2483: CR LF or LF lines,
// '#' comments): file URIs on this computer (no host, "localhost" or
// `host_name`), percent-decoded. Other URIs are passed over. Paths come out
// as UTF-8; bytes that are not UTF-8 become U+FFFD.
std::vector<std::string> uri_list_paths(std::string_view uri_list, std::string_view host_name = {});

// The same from the body of x-special/gnome-copied-files: a first line
// "copy" or "cut", then one URI a line.
std::vector<std::string> gnome_copied_files_paths(std::string_view body, std::string_view host_name = {});

// "file://" and the absolute path with every byte other than the unreserved
// characters and '/' percent-encoded. Empty for a path that is not absolute.
std::string file_uri(std::string_view absolute_path);

// text/uri-list of the paths, each line ending in CR LF; paths that are not
// absolute are left out.
std::string uri_list_of(std::span<const std::string> paths);

// A CF_HDROP block: DROPFILES (offset 20, point 0 0, fNC 0, fWide 1), each
// path as UTF-16LE with one NUL unit, one more NUL unit at the end.
Bytes build_hdrop(std::span<const std::string> paths_utf8);

// The paths of a CF_HDROP block, wide or ANSI (read as ISO 8859-1); empty
// for a block too short or with its list offset out of range.
std::vector<std::string> parse_hdrop(std::span<const uint8_t> block);

// ---- bitmaps

// What a DIB reader takes from a PNG or another picture format. Limits keep
// a hostile picture from taking the memory of the process.
inline constexpr png::DecodeLimits kClipboardPngLimits{16384, 16384, 256ull * 1024 * 1024};

// A CF_DIB block of a top-down RGBA picture: BITMAPINFOHEADER (40 bytes,
// positive height, 32 bits, BI_RGB, image size w*h*4), then the rows bottom
// first, each pixel blue, green, red, alpha.
Bytes dib_from_rgba(const png::Rgba& image);

// A PNG of image/png bytes as a CF_DIB block; fails when the PNG does not
// decode within kClipboardPngLimits.
Result<Bytes> dib_from_png(std::span<const uint8_t> png_bytes);

// The picture of a CF_DIB block: 32-bit BI_RGB or BI_BITFIELDS with the
// usual masks, or 24-bit BI_RGB, rows either way up, colour table skipped.
// A 32-bit picture whose alpha bytes are all 0 is opaque (as Windows treats
// it). Fails for other layouts and for a block shorter than its pixels.
Result<png::Rgba> rgba_from_dib(std::span<const uint8_t> block);

// ---- markers

// The value password managers put under x-kde-passwordManagerHint.
inline constexpr std::string_view kPasswordHintValue = "secret";

}  // namespace quorvel::platform::gtk
