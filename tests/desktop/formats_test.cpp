// The X11 <-> Win32 clipboard translations, checked against the readers the
// product itself uses (winclip's CF_HTML header rule in particular).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/png.hpp"
#include "platform/gtk/x11_formats.hpp"

namespace quorvel::platform::gtk {
namespace {

std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The product's rule for a CF_HTML field: the first line that starts with the
// key, the number after its ':'.
uint64_t field(const std::string& block, const std::string& key) {
    const size_t at = block.find("\n" + key + ":");
    EXPECT_NE(at, std::string::npos) << key;
    return std::stoull(block.substr(at + key.size() + 2, 10));
}

TEST(CfHtml, WrapsWithTheOffsetsWindowsProgramsExpect) {
    const std::string fragment = "<b>abc</b>";  // 10 bytes
    const std::string block = as_string(wrap_cf_html(fragment));
    EXPECT_TRUE(block.starts_with("Version:0.9\r\nStartHTML:0000000105\r\n"));
    EXPECT_EQ(field(block, "StartHTML"), 105u);
    EXPECT_EQ(field(block, "StartFragment"), 137u);
    EXPECT_EQ(field(block, "EndFragment"), 147u);
    EXPECT_EQ(field(block, "EndHTML"), block.size());
    EXPECT_EQ(block.substr(137, 10), fragment);
    EXPECT_EQ(block.substr(105, 6), "<html>");
    EXPECT_TRUE(block.ends_with("</html>"));
}

TEST(CfHtml, OffsetsCountUtf8Bytes) {
    const std::string fragment = "拾墨台";  // 3 characters, 9 bytes
    const std::string block = as_string(wrap_cf_html(fragment));
    EXPECT_EQ(field(block, "EndFragment"), 137u + 9u);
    EXPECT_EQ(block.substr(137, 9), fragment);
}

TEST(CfHtml, UnwrapFindsTheFragmentOrFallsBack) {
    const std::string fragment = "<i>x 拾</i>";
    EXPECT_EQ(unwrap_cf_html(wrap_cf_html(fragment)), fragment);

    // Fragment markers out of range: the HTML range is taken instead.
    std::string block = as_string(wrap_cf_html("ab"));
    block.replace(block.find("EndFragment:") + 12, 10, "0000099999");
    EXPECT_EQ(unwrap_cf_html(Bytes(block.begin(), block.end())),
              "<html><body><!--StartFragment-->ab<!--EndFragment--></body></html>");

    // No header at all: plain HTML, a trailing NUL dropped.
    const std::string plain = std::string("<p>hi</p>") + '\0';
    EXPECT_EQ(unwrap_cf_html(Bytes(plain.begin(), plain.end())), "<p>hi</p>");
}

TEST(HtmlTarget, Utf16WithByteOrderMarkIsConverted) {
    Bytes b = {0xFF, 0xFE};
    for (char16_t u : std::u16string(u"<b>拾</b>")) {
        b.push_back(static_cast<uint8_t>(u));
        b.push_back(static_cast<uint8_t>(u >> 8));
    }
    EXPECT_EQ(html_target_to_utf8(b), "<b>拾</b>");
    const std::string utf8 = std::string("<b>x</b>") + '\0';
    EXPECT_EQ(html_target_to_utf8(Bytes(utf8.begin(), utf8.end())), "<b>x</b>");
}

TEST(UnicodeText, BlocksEndInOneNulAndStopAtTheFirst) {
    const Bytes block = utf8_to_unicode_block("a拾");
    EXPECT_EQ(block, (Bytes{'a', 0, 0xFE, 0x62, 0, 0}));
    EXPECT_EQ(unicode_block_to_utf8(block), "a拾");
    EXPECT_EQ(unicode_block_to_utf8(Bytes{'a', 0, 0, 0, 'b', 0}), "a");
    EXPECT_EQ(latin1_to_unicode_block(Bytes{'e', 0xE9}), (Bytes{'e', 0, 0xE9, 0, 0, 0}));
    // Invalid UTF-8 is replaced, never refused.
    EXPECT_EQ(unicode_block_to_utf8(utf8_to_unicode_block("a\xFF")), "a\xEF\xBF\xBD");
    // A scalar outside the first plane takes a surrogate pair; each maximal
    // invalid subpart becomes one U+FFFD.
    EXPECT_EQ(utf8_to_unicode_block("\xF0\x9F\x98\x80\xE6\x8B"),
              (Bytes{0x3D, 0xD8, 0x00, 0xDE, 0xFD, 0xFF, 0, 0}));
}

TEST(UriList, TakesLocalFilesOnly) {
    struct Case {
        const char* body;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"file:///tmp/a.txt\r\nfile:///tmp/b%20c.txt\r\n", {"/tmp/a.txt", "/tmp/b c.txt"}},
        {"# comment\nfile:///x\n\n", {"/x"}},
        {"file://localhost/etc/hosts", {"/etc/hosts"}},
        {"file://myhost/srv/f", {"/srv/f"}},
        {"file://otherhost/srv/f\nhttps://example.com/a\n", {}},
        {"FILE:///Upper", {"/Upper"}},
        {"file:///%E6%8B%BE.png?query#frag", {"/拾.png"}},
        {"file:///bad%00name\nfile:relative", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(uri_list_paths(c.body, "myhost"), c.paths) << c.body;
    EXPECT_EQ(gnome_copied_files_paths("copy\nfile:///a\nfile:///b", ""), (std::vector<std::string>{"/a", "/b"}));
}

TEST(UriList, FileUrisEncodeEverythingButUnreservedAndSlash) {
    EXPECT_EQ(file_uri("/tmp/a b/拾#%.txt"), "file:///tmp/a%20b/%E6%8B%BE%23%25.txt");
    EXPECT_EQ(file_uri("relative"), "");
    const std::vector<std::string> paths = {"/a b", "rel", "/c"};
    EXPECT_EQ(uri_list_of(paths), "file:///a%20b\r\nfile:///c\r\n");
    // What we write, we read back.
    EXPECT_EQ(uri_list_paths(uri_list_of(paths)), (std::vector<std::string>{"/a b", "/c"}));
}

TEST(Hdrop, BuildsTheWindowsLayoutAndReadsItBack) {
    const std::vector<std::string> paths = {"/tmp/a", "/tmp/拾"};
    const Bytes block = build_hdrop(paths);
    // 20-byte header, each path in UTF-16 plus a NUL, one more NUL.
    EXPECT_EQ(block.size(), 20u + 2 * (6 + 1 + 6 + 1) + 2);
    EXPECT_EQ(block[0], 20);
    EXPECT_EQ(block[16], 1);  // wide characters
    EXPECT_EQ(parse_hdrop(block), paths);

    // An ANSI list, and blocks too short or pointing outside themselves.
    Bytes ansi = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '/', 'x', 0, 0};
    EXPECT_EQ(parse_hdrop(ansi), (std::vector<std::string>{"/x"}));
    EXPECT_TRUE(parse_hdrop(Bytes(10, 0)).empty());
    Bytes far = block;
    far[0] = 200;
    EXPECT_TRUE(parse_hdrop(far).empty());
}

png::Rgba picture_2x2() {
    // Top row: red, green; bottom row: blue, half-transparent white.
    return png::Rgba{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128}};
}

TEST(Dib, IsBottomUpBgraWithTheAlphaKept) {
    const Bytes dib = dib_from_rgba(picture_2x2());
    ASSERT_EQ(dib.size(), 40u + 16u);
    EXPECT_EQ(dib[0], 40);
    EXPECT_EQ(dib[4], 2);   // width
    EXPECT_EQ(dib[8], 2);   // height, positive: bottom-up
    EXPECT_EQ(dib[14], 32);  // bits
    EXPECT_EQ(dib[16], 0);   // BI_RGB
    // First stored pixel: bottom-left, blue.
    EXPECT_EQ((Bytes{dib[40], dib[41], dib[42], dib[43]}), (Bytes{255, 0, 0, 255}));
    EXPECT_EQ((Bytes{dib[44], dib[45], dib[46], dib[47]}), (Bytes{255, 255, 255, 128}));
}

TEST(Dib, ReadsEitherRowOrderAndTheUsualLayouts) {
    const png::Rgba original = picture_2x2();
    const Bytes bottom_up = dib_from_rgba(original);
    auto back = rgba_from_dib(bottom_up);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->pixels, original.pixels);

    // The same picture top-down (negative height, rows swapped).
    Bytes top_down(bottom_up.begin(), bottom_up.begin() + 40);
    top_down[8] = 0xFE;
    top_down[9] = top_down[10] = top_down[11] = 0xFF;  // -2
    top_down.insert(top_down.end(), bottom_up.begin() + 48, bottom_up.end());
    top_down.insert(top_down.end(), bottom_up.begin() + 40, bottom_up.begin() + 48);
    auto td = rgba_from_dib(top_down);
    ASSERT_TRUE(td) << td.error();
    EXPECT_EQ(td->pixels, original.pixels);

    // 24-bit rows are padded to four bytes; every pixel is opaque.
    Bytes rgb24(bottom_up.begin(), bottom_up.begin() + 40);
    rgb24[14] = 24;
    rgb24.insert(rgb24.end(), {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0});
    auto p24 = rgba_from_dib(rgb24);
    ASSERT_TRUE(p24) << p24.error();
    EXPECT_EQ(p24->pixels, (Bytes{9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}));

    // A 32-bit picture whose alpha bytes are all 0 is opaque, as on Windows.
    Bytes zero_alpha = bottom_up;
    for (size_t i = 43; i < zero_alpha.size(); i += 4) zero_alpha[i] = 0;
    auto za = rgba_from_dib(zero_alpha);
    ASSERT_TRUE(za);
    for (size_t i = 3; i < za->pixels.size(); i += 4) EXPECT_EQ(za->pixels[i], 255);
}

TEST(Dib, RefusesWhatItCannotRead) {
    const Bytes good = dib_from_rgba(picture_2x2());
    Bytes sixteen = good;
    sixteen[14] = 16;
    Bytes rle = good;
    rle[16] = 1;
    Bytes zero_width = good;
    zero_width[4] = 0;
    const Bytes short_pixels(good.begin(), good.end() - 1);
    for (const Bytes& b : {sixteen, rle, zero_width, short_pixels, Bytes(39, 0)}) EXPECT_FALSE(rgba_from_dib(b));
}

TEST(Dib, PngRoundTrip) {
    auto png_bytes = png::encode_png(picture_2x2());
    ASSERT_TRUE(png_bytes);
    auto dib = dib_from_png(*png_bytes);
    ASSERT_TRUE(dib) << dib.error();
    EXPECT_EQ(*dib, dib_from_rgba(picture_2x2()));
    EXPECT_FALSE(dib_from_png(Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace quorvel::platform::gtk
