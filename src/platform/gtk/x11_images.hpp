#pragma once
// Pictures that other programs offer in formats other than PNG (JPEG, BMP,
// GIF, WebP, TIFF, Windows icons), decoded by GdkPixbuf into the RGBA that
// the bitmap path carries, so such a picture reads as the same CF_DIB block
// a copied bitmap gives.
//
// Only formats whose GdkPixbuf loader reports the picture's size before it
// decodes a pixel are taken: the size is checked against the limits there,
// and a picture beyond them is refused before any pixel memory exists.
// Other loaders (XPM, PNM, Targa, ...) decode first and tell the size after,
// and vector formats have no pixel size of their own; their targets are not
// read.
//
// Any thread; the clipboard reads them on the thread that holds it.

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/png.hpp"
#include "base/result.hpp"

namespace quorvel::platform::gtk {

inline constexpr std::string_view kPngTarget = "image/png";

// The picture targets among `offered` that read as a bitmap, in the order
// they are tried: image/png first, then the lossless formats (BMP, TIFF, GIF,
// WebP, icons) before JPEG. Targets are MIME types as GdkPixbuf names them
// ("image/jpeg", "image/x-MS-bmp", ...).
std::vector<std::string> picture_targets(const std::set<std::string>& offered);

// The picture in `bytes`, offered as `mime_type` (one of picture_targets(),
// not image/png), as top-down RGBA: an opaque picture gets alpha 255. Fails
// for a type without a loader, for bytes the loader refuses, and for a
// picture beyond `limits` ("picture too large: W x H"), which is refused as
// soon as its header is read.
Result<png::Rgba> decode_picture(std::span<const uint8_t> bytes, std::string_view mime_type,
                                 const png::DecodeLimits& limits);

}  // namespace quorvel::platform::gtk
