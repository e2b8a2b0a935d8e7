// Pictures offered in other formats than PNG, decoded as the clipboard reads
// them: the source's pixels, and a refusal from the header alone for a
// picture beyond the limits.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/png.hpp"
#include "pictures.hpp"
#include "platform/gtk/x11_formats.hpp"
#include "platform/gtk/x11_images.hpp"

namespace quorvel::platform::gtk {
namespace {

using desktop_test::bmp_file;
using desktop_test::gradient;
using desktop_test::saved;

// Each lossless format must give back exactly the RGBA bytes of the 24 x 16 gradient; both BMP
// type names are accepted.
TEST(Pictures, LosslessFormatsGiveTheSourcePixels) {
    const png::Rgba source = gradient(24, 16);
    const std::pair<const char*, Bytes> cases[] = {
        {"image/bmp", bmp_file(source)},
        {"image/x-MS-bmp", bmp_file(source)},
        {"image/tiff", saved(source, "tiff")},
        {"image/x-icon", saved(source, "ico")},
    };
    for (const auto& [type, bytes] : cases) {
        auto image = decode_picture(bytes, type, kClipboardPngLimits);
        ASSERT_TRUE(image) << type << ": " << image.error();
        EXPECT_EQ(image->width, 24u) << type;
        EXPECT_EQ(image->height, 16u) << type;
        EXPECT_EQ(image->pixels, source.pixels) << type;
    }
}

TEST(Pictures, JpegIsOpaqueAndCloseToItsSource) {
    const png::Rgba source = gradient(24, 16);
    auto image = decode_picture(saved(source, "jpeg"), "image/jpeg", kClipboardPngLimits);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->pixels.size(), source.pixels.size());
    // Pixels are RGBA, so every fourth byte (i % 4 == 3) is alpha and must be 255; lossy colour
    // channels may differ from the source by up to 24.
    for (size_t i = 0; i < source.pixels.size(); ++i) {
        if (i % 4 == 3) {
            ASSERT_EQ(image->pixels[i], 255) << i;
        } else {
            ASSERT_NEAR(image->pixels[i], source.pixels[i], 24) << i;
        }
    }
}

TEST(Pictures, APictureBeyondTheLimitsIsRefusedFromItsHeader) {
    // Within the dimension limits but not the pixel bytes.
    const png::Rgba source = gradient(16, 8);
    // 16 x 8 fits the dimension limits, but its pixels need 16 * 8 * 4 = 512 bytes, one more than
    // the 511 allowed.
    auto small = decode_picture(bmp_file(source), "image/bmp", png::DecodeLimits{16, 8, 16 * 8 * 4 - 1});
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error(), "picture too large: 16 x 8");
    // Only the width (16 over 15) breaks the limits here; the message names the picture's size
    // either way, not which limit it broke.
    auto wide = decode_picture(bmp_file(source), "image/bmp", png::DecodeLimits{15, 100, 1u << 20});
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error(), "picture too large: 16 x 8");

    // A JPEG whose frame claims 60000 x 60000: decoding it would want some
    // 10 GB; the header alone turns it away.
    Bytes jpeg = saved(source, "jpeg");
    // The search starts past the two-byte start marker for FF C0, the baseline frame header; after
    // marker (2), length (2) and precision (1), height sits at +5 and width at +7, each two bytes
    // big-endian, so 60000 becomes bytes 234 and 96.
    size_t sof = 2;
    while (sof + 9 < jpeg.size() && !(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0)) ++sof;
    ASSERT_LT(sof + 9, jpeg.size()) << "no baseline frame header";
    for (size_t at : {sof + 5, sof + 7}) {
        jpeg[at] = 60000 >> 8;
        jpeg[at + 1] = 60000 & 0xFF;
    }
    auto huge = decode_picture(jpeg, "image/jpeg", kClipboardPngLimits);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "picture too large: 60000 x 60000");
}

TEST(Pictures, BrokenBytesAndUnknownTypesFail) {
    // A "BM" start with only three more bytes is broken; the other two calls give valid BMP bytes
    // under types that are not decoded.
    EXPECT_FALSE(decode_picture(Bytes{'B', 'M', 1, 2, 3}, "image/bmp", kClipboardPngLimits));
    EXPECT_FALSE(decode_picture(bmp_file(gradient(4, 4)), "image/x-xpixmap", kClipboardPngLimits));
    EXPECT_FALSE(decode_picture(bmp_file(gradient(4, 4)), "text/plain", kClipboardPngLimits));
}

TEST(Pictures, PngComesFirstThenLosslessFormatsThenJpeg) {
    const std::set<std::string> offered = {"image/jpeg", "image/bmp", "image/png", "text/plain", "image/svg+xml",
                                           "image/x-xpixmap", "audio/x-riff", "image/gif", "image/x-icon",
                                           "TARGETS"};
    // The offer is a set (sorted), so the result order comes from the ranking: PNG, then BMP, GIF
    // and icon, then JPEG; non-picture types, SVG and X pixmaps are dropped.
    EXPECT_EQ(picture_targets(offered),
              (std::vector<std::string>{"image/png", "image/bmp", "image/gif", "image/x-icon", "image/jpeg"}));
    EXPECT_EQ(picture_targets({"image/jpeg"}), std::vector<std::string>{"image/jpeg"});
    EXPECT_TRUE(picture_targets({"image/svg+xml", "text/html"}).empty());
}

}  // namespace
}  // namespace quorvel::platform::gtk
