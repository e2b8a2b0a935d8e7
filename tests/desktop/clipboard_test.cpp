// The X11 clipboard against real X clients: xclip puts content on the
// CLIPBOARD selection as another program would, and reads back what the
// backend wrote through GTK.

#include "support.hpp"

#include <thread>

#include "base/png.hpp"
#include "pictures.hpp"
#include "platform/gtk/x11_clipboard.hpp"
#include "platform/gtk/x11_formats.hpp"

namespace quorvel::platform::gtk {
namespace {

using desktop_test::Child;

// Fixture for the X11 clipboard; each test is skipped without a display or without xclip.
class X11ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORVEL_REQUIRE_DISPLAY();
        if (!desktop_test::have_program("xclip")) GTEST_SKIP() << "xclip is not installed";
        clip_ = std::make_unique<X11Clipboard>(system_clock());
        // A zero sequence number would make the change checks in copy_with_xclip meaningless.
        ASSERT_NE(clip_->sequence_number(), 0u);
    }
    void TearDown() override {
        // Each copying xclip stays alive to serve the selection, so it is killed here.
        for (Child& c : children_) desktop_test::kill_child(c);
    }

    // Another program copies `data` as `target`; returns once the change is seen.
    void copy_with_xclip(const std::string& target, const std::string& data) {
        // Taken before xclip starts, so the wait below notices only the owner change this copy
        // causes, with a limit of 5000 ms.
        const uint32_t before = clip_->sequence_number();
        auto child = desktop_test::start_child({"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"}, data, {}, true);
        ASSERT_TRUE(child);
        children_.push_back(*child);
        ASSERT_TRUE(desktop_test::spin_until([&] { return clip_->sequence_number() != before; }, 5000))
            << "the owner change of the selection was not seen";
    }

    // Another program pastes `target`.
    std::string paste_with_xclip(const std::string& target) {
        // "xclip -o" prints the selection to standard output, captured in child->out; if the
        // process cannot start, an empty string is returned.
        auto child = desktop_test::start_child({"xclip", "-o", "-selection", "clipboard", "-t", target});
        EXPECT_TRUE(child);
        if (!child) return {};
        EXPECT_EQ(desktop_test::wait_child(*child, 10000), 0) << target;
        return child->out;
    }

    // read, available and write each bracket a single access in try_open/close, the order the
    // clipboard needs.
    std::optional<Bytes> read(uint32_t format) {
        EXPECT_TRUE(clip_->try_open());
        std::optional<Bytes> bytes = clip_->read(format);
        clip_->close();
        return bytes;
    }

    bool available(uint32_t format) {
        EXPECT_TRUE(clip_->try_open());
        const bool yes = clip_->is_format_available(format);
        clip_->close();
        return yes;
    }

    // empty() must come before any write; the first failing write stops the loop, and close still
    // runs before the status is returned.
    Status write(const std::vector<std::pair<uint32_t, Bytes>>& blocks) {
        if (!clip_->try_open()) return err("busy");
        Status st = clip_->empty();
        for (const auto& [format, bytes] : blocks) {
            if (!st) break;
            st = clip_->write(format, bytes);
        }
        clip_->close();
        return st;
    }

    std::unique_ptr<X11Clipboard> clip_;
    std::vector<Child> children_;
};

// UTF8_STRING text is offered only as Unicode text: it shows no bitmap and no exclude-from-monitor
// marker.
TEST_F(X11ClipboardTest, TextOfAnotherProgramReadsAsUnicodeText) {
    const std::string text = "拾墨台 Quorvel ✓\nline two";
    copy_with_xclip("UTF8_STRING", text);
    EXPECT_TRUE(available(kCfUnicodeText));
    EXPECT_FALSE(available(kCfDib));
    EXPECT_FALSE(available(clip_->register_format(kExcludeFromMonitorName)));
    EXPECT_EQ(read(kCfUnicodeText), utf8_to_unicode_block(text));
}

// Over 3 MiB of text is too large for one transfer and must arrive in INCR chunks; the whole text
// must come back unchanged.
TEST_F(X11ClipboardTest, LargeTextArrivesWholeThroughIncr) {
    std::string text;
    while (text.size() < 3 * 1024 * 1024) text += "拾墨台 0123456789 abcdefghijklmnopqrstuvwxyz\n";
    copy_with_xclip("UTF8_STRING", text);
    std::optional<Bytes> block = read(kCfUnicodeText);
    ASSERT_TRUE(block);
    EXPECT_EQ(unicode_block_to_utf8(*block), text);
}

// A 3x2 PNG from another program must read as a DIB; in the 40-byte header, byte 14 holds bits per
// pixel and byte 16 the compression.
TEST_F(X11ClipboardTest, ImageOfAnotherProgramReadsAsA32BitDib) {
    const png::Rgba image{3, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,  //
                                 10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255}};
    auto png_bytes = png::encode_png(image);
    ASSERT_TRUE(png_bytes);
    copy_with_xclip("image/png", std::string(png_bytes->begin(), png_bytes->end()));
    EXPECT_TRUE(available(kCfDib));
    std::optional<Bytes> dib = read(kCfDib);
    ASSERT_TRUE(dib);
    ASSERT_GE(dib->size(), 40u);
    EXPECT_EQ((*dib)[14], 32);  // bits per pixel
    EXPECT_EQ((*dib)[16], 0);   // BI_RGB
    auto back = rgba_from_dib(*dib);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, 3u);
    // Converting back to RGBA must give the exact pixels that were encoded.
    EXPECT_EQ(back->pixels, image.pixels);
}

// BMP and JPEG are decoded and offered as a bitmap. JPEG is lossy, so each result is compared with
// the decoded pixels of its own bytes rather than with source.
TEST_F(X11ClipboardTest, PicturesOfferedOnlyAsJpegOrBmpReadAsTheBitmapOfTheirPixels) {
    const png::Rgba source = desktop_test::gradient(24, 16);
    const Bytes jpeg = desktop_test::saved(source, "jpeg");
    ASSERT_FALSE(jpeg.empty());
    const std::pair<const char*, Bytes> cases[] = {{"image/bmp", desktop_test::bmp_file(source)}, {"image/jpeg", jpeg}};
    for (const auto& [target, bytes] : cases) {
        SCOPED_TRACE(target);
        copy_with_xclip(target, std::string(bytes.begin(), bytes.end()));
        EXPECT_TRUE(available(kCfDib));
        std::optional<Bytes> dib = read(kCfDib);
        ASSERT_TRUE(dib);
        auto back = rgba_from_dib(*dib);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->width, 24u);
        EXPECT_EQ(back->pixels, desktop_test::opaque_pixels_of(bytes));
    }
    // The BMP case is lossless, so its decoded pixels also match the source gradient exactly.
    EXPECT_EQ(desktop_test::opaque_pixels_of(cases[0].second), source.pixels);

    // A bitmap whose header claims 20000 x 20000 pixels gives none.
    Bytes huge = desktop_test::bmp_file(desktop_test::gradient(4, 4));
    // In a BMP file, width and height sit at bytes 18 and 22 (the 14-byte file header plus 4 and
    // 8). 20000 is 0x4E20, stored little-endian as 0x20 then 0x4E; the upper bytes stay zero from
    // the 4x4 original.
    for (size_t at : {18u, 22u}) {
        huge[at] = 20000 & 0xFF;
        huge[at + 1] = 20000 >> 8;
    }
    copy_with_xclip("image/bmp", std::string(huge.begin(), huge.end()));
    EXPECT_EQ(read(kCfDib), std::nullopt);
}

// The KDE password-manager hint target shows up as the exclude-from-monitor marker, with the hint
// value as its bytes.
TEST_F(X11ClipboardTest, PasswordManagerCopyShowsTheDoNotRecordMarker) {
    copy_with_xclip("x-kde-passwordManagerHint", std::string(kPasswordHintValue));
    const uint32_t marker = clip_->register_format(kExcludeFromMonitorName);
    ASSERT_NE(marker, 0u);
    EXPECT_TRUE(available(marker));
    EXPECT_EQ(read(marker), Bytes(kPasswordHintValue.begin(), kPasswordHintValue.end()));
}

TEST_F(X11ClipboardTest, HtmlAndFileListsOfAnotherProgram) {
    copy_with_xclip("text/html", "<b>拾</b> text");
    // Format names match without regard to case, so this name and kHtmlFormatName get the same id.
    const uint32_t html = clip_->register_format("html format");  // names are case-insensitive
    EXPECT_EQ(html, clip_->register_format(kHtmlFormatName));
    std::optional<Bytes> block = read(html);
    ASSERT_TRUE(block);
    EXPECT_EQ(unwrap_cf_html(*block), "<b>拾</b> text");

    // Only the file URI becomes a path, with %20 decoded; the https entry is dropped.
    copy_with_xclip("text/uri-list", "file:///tmp/a%20b.txt\r\nhttps://example.com/\r\n");
    std::optional<Bytes> drop = read(kCfHdrop);
    ASSERT_TRUE(drop);
    EXPECT_EQ(parse_hdrop(*drop), std::vector<std::string>{"/tmp/a b.txt"});

    // A list without a local file offers no file drop.
    copy_with_xclip("text/uri-list", "https://example.com/\r\n");
    EXPECT_EQ(read(kCfHdrop), std::nullopt);
}

// Writes text, HTML and a file list in one bracket. Other programs then see UTF8_STRING, the
// unwrapped HTML fragment, CRLF-ended percent-encoded URIs, and GNOME's list of "copy" followed by
// newline-separated URIs with no trailing newline.
TEST_F(X11ClipboardTest, WhatTheProgramWritesOtherProgramsRead) {
    const uint32_t before = clip_->sequence_number();
    const std::string text = "写入 from Quorvel";
    const std::vector<std::string> files = {"/tmp/a b.png", "/tmp/拾.txt"};
    ASSERT_TRUE(write({{kCfUnicodeText, utf8_to_unicode_block(text)},
                       {clip_->register_format(kHtmlFormatName), wrap_cf_html("<i>写入</i>")},
                       {kCfHdrop, build_hdrop(files)}}));
    EXPECT_NE(clip_->sequence_number(), before);

    EXPECT_EQ(paste_with_xclip("UTF8_STRING"), text);
    EXPECT_EQ(paste_with_xclip("text/html"), "<i>写入</i>");
    // The UTF-8 bytes of 拾 (E6 8B BE) are percent-encoded in each URI.
    EXPECT_EQ(paste_with_xclip("text/uri-list"), "file:///tmp/a%20b.png\r\nfile:///tmp/%E6%8B%BE.txt\r\n");
    EXPECT_EQ(paste_with_xclip("x-special/gnome-copied-files"),
              "copy\nfile:///tmp/a%20b.png\nfile:///tmp/%E6%8B%BE.txt");

    // Reading our own content never waits for the main loop, and gives back
    // exactly the blocks written.
    EXPECT_EQ(read(kCfUnicodeText), utf8_to_unicode_block(text));
    EXPECT_EQ(read(kCfHdrop), build_hdrop(files));
    // No bitmap was written, so none is offered.
    EXPECT_FALSE(available(kCfDib));
}

// A written DIB is served to other programs as image/png and must decode to the same pixels.
TEST_F(X11ClipboardTest, WrittenBitmapsAreOfferedAsPngAndLargeWritesAsIncr) {
    const png::Rgba image{2, 2, {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}};
    ASSERT_TRUE(write({{kCfDib, dib_from_rgba(image)}}));
    const std::string png_text = paste_with_xclip("image/png");
    auto decoded = png::decode_png(Bytes(png_text.begin(), png_text.end()));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->pixels, image.pixels);

    // Just over 2 MiB plus "end" must be served in INCR chunks; the tail shows that nothing was
    // cut short.
    std::string big(2 * 1024 * 1024, 'q');
    big += "end";
    ASSERT_TRUE(write({{kCfUnicodeText, utf8_to_unicode_block(big)}}));
    EXPECT_EQ(paste_with_xclip("UTF8_STRING"), big);
}

// While the main thread holds the open bracket, another thread can neither open the clipboard nor
// read from it.
TEST_F(X11ClipboardTest, TheOpenBracketBelongsToOneThread) {
    ASSERT_TRUE(clip_->try_open());
    bool other_opened = true;
    // Starts as non-null so that the check below sees the thread's assignment and not the initial
    // value.
    std::optional<Bytes> other_read = Bytes{1};
    std::thread([&] {
        other_opened = clip_->try_open();
        other_read = clip_->read(kCfUnicodeText);
    }).join();
    EXPECT_FALSE(other_opened);
    EXPECT_EQ(other_read, std::nullopt);
    // Writing needs empty() first; formats this desktop cannot carry fail.
    EXPECT_FALSE(clip_->write(kCfUnicodeText, utf8_to_unicode_block("x")));
    ASSERT_TRUE(clip_->empty());
    // Format 2, a 10-byte DIB shorter than its 40-byte header, and a drop list with a relative
    // path are each refused.
    EXPECT_FALSE(clip_->write(2, Bytes{1, 2, 3}));  // CF_BITMAP
    EXPECT_FALSE(clip_->write(kCfDib, Bytes(10, 0)));
    EXPECT_FALSE(clip_->write(kCfHdrop, build_hdrop(std::vector<std::string>{"relative/path"})));
    clip_->close();
    // close released the bracket, so it can be opened again.
    EXPECT_TRUE(clip_->try_open());
    clip_->close();
    // An empty format name gives id 0.
    EXPECT_EQ(clip_->register_format(""), 0u);
}

}  // namespace
}  // namespace quorvel::platform::gtk
