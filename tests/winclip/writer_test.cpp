/*
 * Checks the write side: the byte layouts of the CF_HTML, DIB, HDROP, text and drop-effect blocks,
 * and how write_clip_to_clipboard turns a StoredClip into formats on a FakeClipboard. WriterTest
 * gives every test a fresh temp data folder, an auto-advancing fake clock, and an opener for
 * sealed text whose answers the test steers through unlocked_. Several checks read blocks back
 * with the reader's parsers (html_from_block, dib_to_rgba, hdrop_paths), so both directions are
 * held to one layout. Failure cases assert that the clipboard keeps its starting text and was
 * never opened.
 */
#include "winclip/writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/png.hpp"
#include "base/text.hpp"
#include "platform/fake/clipboard.hpp"
#include "support/temp_dir.hpp"
#include "winclip/blocks.hpp"
#include "winclip/formats.hpp"

namespace quorvel::winclip {
namespace {

namespace fs = std::filesystem;
using platform::fake::FakeClipboard;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::StartsWith;

// Turns bytes into a std::string so blocks can be compared with literals and cut with substr.
std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Little-endian read of four bytes at a given offset. The top byte is widened to uint32_t before
// the shift by 24, so a high bit cannot land in an int's sign bit.
uint32_t le32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// Little-endian read of two bytes; the caller keeps at + 1 within the block.
uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// ---- blocks ----------------------------------------------------------------

TEST(CfHtmlBlock, EightByteFragmentGivesTheFixedHeaderAndOffsets) {
    // The header is a fixed 105 bytes because each offset is padded to ten digits: 13 + 22 + 20 +
    // 26 + 24.
    const Bytes block = cf_html_block("<b>hi</b");  // 8 bytes
    // 177 = 105 for the header + 32 for the opening html, body and StartFragment marker + 8 for
    // the fragment + 32 for the EndFragment marker and the closing tags.
    ASSERT_EQ(block.size(), 177u);
    EXPECT_EQ(as_string(block),
              "Version:0.9\r\n"
              "StartHTML:0000000105\r\n"
              "EndHTML:0000000177\r\n"
              "StartFragment:0000000137\r\n"
              "EndFragment:0000000145\r\n"
              "<html><body><!--StartFragment--><b>hi</b<!--EndFragment--></body></html>");
    // The offsets point where they say.
    EXPECT_EQ(as_string(block).substr(105, 6), "<html>");
    // StartFragment 137 is 105 plus the 32-byte opening; EndFragment 145 adds the 8 fragment
    // bytes.
    EXPECT_EQ(as_string(block).substr(137, 8), "<b>hi</b");
    // And the watcher's reader takes exactly the fragment back.
    EXPECT_EQ(html_from_block(block), "<b>hi</b");
}

// Offsets count UTF-8 bytes, not characters: 中 takes three bytes, so "<p>中</p>" adds 10 and "中文"
// adds 6, and CR LF counts as two.
TEST(CfHtmlBlock, OffsetsCountUtf8Bytes) {
    struct Case {
        std::string fragment;
        uint64_t end_fragment;
        uint64_t end_html;
    };
    // An empty fragment gives the bare sizes: the fragment starts and ends at 137, and the block
    // ends at 137 + 32 = 169.
    for (const Case& c : {Case{"", 137, 169}, Case{"<p>中</p>", 137 + 10, 169 + 10},
                          Case{"中文", 137 + 6, 169 + 6}, Case{"a\r\nb", 137 + 4, 169 + 4}}) {
        SCOPED_TRACE(c.fragment);
        const Bytes block = cf_html_block(c.fragment);
        // Only the fixed 105-byte prefix is searched; all four keys lie within it whatever the
        // fragment is.
        const std::string header = as_string(block).substr(0, 105);
        EXPECT_EQ(html_header_value(header, "StartHTML"), 105u);
        EXPECT_EQ(html_header_value(header, "StartFragment"), 137u);
        EXPECT_EQ(html_header_value(header, "EndFragment"), c.end_fragment);
        EXPECT_EQ(html_header_value(header, "EndHTML"), c.end_html);
        EXPECT_EQ(block.size(), c.end_html);
        // The fragment bytes sit unchanged at offset 137, with no escaping or line-break
        // conversion.
        EXPECT_EQ(as_string(block).substr(137, c.fragment.size()), c.fragment);
    }
}

TEST(DibBlock, TwoByTwoPictureIsBottomUpBgrWithOpaqueAlpha) {
    const blocks::Picture p = blocks::small_picture();  // alphas 0, 128, 255, 7
    const Bytes dib = dib_block(png::Rgba{2, 2, p.rgba});
    // 56 = a 40-byte header + 2 x 2 pixels x 4 bytes.
    ASSERT_EQ(dib.size(), 56u);
    EXPECT_EQ(le32(dib, 0), 40u);   // header size
    EXPECT_EQ(le32(dib, 4), 2u);    // width
    EXPECT_EQ(le32(dib, 8), 2u);    // height, positive: bottom-up
    EXPECT_EQ(le16(dib, 12), 1u);   // planes
    EXPECT_EQ(le16(dib, 14), 32u);  // bits per pixel
    EXPECT_EQ(le32(dib, 16), 0u);   // BI_RGB
    EXPECT_EQ(le32(dib, 20), 16u);  // image size
    // Bytes 24 to 39 hold the four remaining header fields, each written as zero.
    for (size_t at = 24; at < 40; at += 4) EXPECT_EQ(le32(dib, at), 0u) << at;
    // Bottom row (pixels 3 and 4 of the top-down picture) first.
    EXPECT_EQ(Bytes(dib.begin() + 40, dib.end()),
              (Bytes{90, 80, 70, 255, 120, 110, 100, 255, 30, 20, 10, 255, 60, 50, 40, 255}));
    // The watcher reads it back as the same picture, made opaque.
    auto back = dib_to_rgba(dib);
    // dib_to_rgba returns an optional; it must accept the writer's own block.
    ASSERT_TRUE(back.has_value());
    // Alphas of 0, 128 and 7 come back as 255, because the block stores 255 as every pixel's
    // fourth byte.
    EXPECT_EQ(back->pixels, (Bytes{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255}));
}

TEST(HdropBlock, HeaderPathsAndDoubleNul) {
    const std::vector<std::string> paths = {"/a/b.txt", "/数据/c"};
    // "/数据/c" is five UTF-16 units, since each of the two characters is a single unit.
    const Bytes drop = hdrop_block(paths);
    // 20 + 2 * ((8 + 1) + (5 + 1)) + 2
    ASSERT_EQ(drop.size(), 52u);
    // The first path starts right after the 20-byte header.
    EXPECT_EQ(le32(drop, 0), 20u);
    EXPECT_EQ(le32(drop, 4), 0u);
    EXPECT_EQ(le32(drop, 8), 0u);
    EXPECT_EQ(le32(drop, 12), 0u);
    // The wide-character flag: the paths are written as UTF-16.
    EXPECT_EQ(le32(drop, 16), 1u);
    // Bytes 50 to 51 are the list's closing NUL; bytes 48 to 49, checked next, end the last path.
    EXPECT_EQ(le16(drop, 50), 0u);
    EXPECT_EQ(le16(drop, 48), 0u);
    // The reader's parser returns the same paths in the same order.
    EXPECT_EQ(hdrop_paths(drop), paths);
}

TEST(SmallBlocks, UnicodeTextDropEffectAndPictureName) {
    // Even empty text carries its 2-byte UTF-16 terminator.
    EXPECT_EQ(unicode_text_block(""), (Bytes{0, 0}));
    // UTF-16LE: 'a', then U+4E2D low byte first, then the terminator.
    EXPECT_EQ(unicode_text_block("a中"), (Bytes{'a', 0, 0x2d, 0x4e, 0, 0}));
    // The copy effect is written as a 4-byte little-endian value of 1.
    EXPECT_EQ(drop_effect_block(kDropEffectCopy), (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(picture_name_from_url("http://quorvel.localhost/abc.png"), "abc.png");
    // A URL ending at '/' and an empty string both give no name; a bare name passes through
    // unchanged.
    EXPECT_EQ(picture_name_from_url("http://quorvel.localhost/"), "");
    EXPECT_EQ(picture_name_from_url(""), "");
    EXPECT_EQ(picture_name_from_url("abc.png"), "abc.png");
}

// ---- writing through the fake clipboard ----------------------------------------

using quorvel::testing::TempDir;

// Creates missing parent folders first, so tests can place files at any depth in the temp folder.
void write_file(const fs::path& p, const Bytes& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// An unopenable file gives empty bytes, because the stream then yields nothing.
Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 64-character name with .png. kPictureUrl puts it after the localhost prefix, and the writer
// resolves it to data/images under the data folder.
constexpr std::string_view kPictureName = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef.png";
const std::string kPictureUrl = "http://quorvel.localhost/" + std::string(kPictureName);

// Each test gets its own temp folder, clock and clipboard; env() builds a WriterEnv that points at
// them on every call.
class WriterTest : public ::testing::Test {
protected:
    // Auto-advance lets the writer's open-retry pauses finish without the test moving time.
    WriterTest() { clock_.set_auto_advance(true); }

    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        // Known starting text plus an empty call log let untouched() and the call checks see only
        // what the writer did.
        clipboard_.set_text("before");
        clipboard_.clear_calls();
    }

    fs::path data_dir() const { return tmp_.path() / "data"; }

    WriterEnv env() {
        return WriterEnv{
            .clipboard = clipboard_,
            .clock = clock_,
            .data_dir = [this] { return data_dir(); },
            .open_sealed = [this](std::string_view sealed) -> Result<std::string> {
                // Every call is recorded, even ones that fail, so tests can check what was passed
                // and how often.
                opened_.emplace_back(sealed);
                if (!unlocked_) return err("VAULT_LOCKED");
                // The sealed value "broken" yields the decryption error; any other value unseals
                // to "plain:" followed by itself.
                if (sealed == "broken") return err("解密失败：主密码不正确或数据已损坏");
                return "plain:" + std::string(sealed);
            },
            .decode_limits = limits_,
        };
    }

    WriteOutcome write(const StoredClip& clip) { return write_clip_to_clipboard(env(), clip); }

    // A stored picture: the 2 x 2 test picture as PNG in "images".
    Bytes store_picture() {
        // Encodes the 2 x 2 test picture and stores it where kPictureUrl resolves; the PNG bytes
        // are returned for later comparison with the temp copy.
        auto png_bytes = png::encode_png(png::Rgba{2, 2, blocks::small_picture().rgba});
        EXPECT_TRUE(png_bytes.ok());
        write_file(data_dir() / "images" / kPictureName, *png_bytes);
        return *png_bytes;
    }

    // Formats now offered, by id.
    std::vector<uint32_t> offered() const {
        // Ids come out in the order the writer placed them, so ElementsAre also checks order.
        std::vector<uint32_t> ids;
        for (const auto& [id, bytes] : clipboard_.contents()) ids.push_back(id);
        return ids;
    }

    bool untouched() const {
        // True only if the text set in SetUp is still there and no open ever succeeded.
        return clipboard_.text() == "before" && clipboard_.successful_opens() == 0;
    }

    // Asking the fake again for an already registered name gives the id the writer used.
    uint32_t html_id() { return clipboard_.register_format("HTML Format"); }
    uint32_t effect_id() { return clipboard_.register_format("Preferred DropEffect"); }

    void expect_disciplined() const {
        // No misuse was recorded and the writer left the clipboard closed, even on failure.
        EXPECT_THAT(clipboard_.violations(), IsEmpty());
        EXPECT_FALSE(clipboard_.is_open());
    }

    TempDir tmp_;
    FakeClock clock_;
    FakeClipboard clipboard_;
    // Default limits allow the test picture; PictureDecodeIsBounded tightens them.
    png::DecodeLimits limits_{};
    bool unlocked_ = true;
    std::vector<std::string> opened_;
};

TEST_F(WriterTest, TextWithHtmlOffersUnicodeTextThenHtmlFormat) {
    const WriteOutcome out = write({.kind = "text", .text = "hi 你", .html = "<b>hi</b"});
    ASSERT_TRUE(out.status.ok()) << out.status.error();
    EXPECT_TRUE(out.clipboard_changed);
    // 13 is CF_UNICODETEXT, and it is placed before the HTML block.
    EXPECT_THAT(clipboard_.contents(), ElementsAre(Pair(13u, blocks::unicode_text("hi 你")),
                                                   Pair(html_id(), cf_html_block("<b>hi</b"))));
    EXPECT_EQ(clipboard_.successful_opens(), 1);
    expect_disciplined();
}

TEST_F(WriterTest, TextWithoutUsableHtmlOffersUnicodeTextAlone) {
    // Blank HTML (Unicode white space included), empty HTML, and an HTML
    // format the system will not register.
    for (std::string_view html : {"", " \r\n\t\u3000"}) {
        ASSERT_TRUE(write({.kind = "text", .text = "x", .html = html}).status.ok());
        EXPECT_THAT(offered(), ElementsAre(13u)) << html;
    }
    // When HTML Format cannot be registered, the writer drops the HTML and still succeeds.
    clipboard_.refuse_registration("HTML Format");
    ASSERT_TRUE(write({.kind = "text", .text = "", .html = "<i>x</i>"}).status.ok());
    // Empty text is not skipped; the block is the lone 2-byte terminator.
    EXPECT_THAT(clipboard_.contents(), ElementsAre(Pair(13u, Bytes{0, 0})));  // empty text is still written
    expect_disciplined();
}

TEST_F(WriterTest, SealedTextIsOpenedAndWrittenAsPlainTextOnly) {
    // Sealed text drops the HTML entirely and writes only the unsealed text.
    ASSERT_TRUE(write({.kind = "text", .text = "c2VhbGVk", .html = "<b>x</b>", .encrypted = true}).status.ok());
    EXPECT_THAT(clipboard_.contents(), ElementsAre(Pair(13u, blocks::unicode_text("plain:c2VhbGVk"))));
    // The opener is called once, with the sealed text as stored.
    EXPECT_THAT(opened_, ElementsAre("c2VhbGVk"));
}

TEST_F(WriterTest, SealedTextFailuresComeBeforeTheClipboardIsOpened) {
    unlocked_ = false;
    WriteOutcome out = write({.kind = "text", .text = "c2VhbGVk", .encrypted = true});
    EXPECT_EQ(out.status.error(), "VAULT_LOCKED");
    EXPECT_FALSE(out.clipboard_changed);
    // The opener fails before any open attempt, so the clipboard keeps its text and saw no
    // successful open.
    EXPECT_TRUE(untouched());

    unlocked_ = true;
    out = write({.kind = "text", .text = "broken", .encrypted = true});
    EXPECT_EQ(out.status.error(), "解密失败：主密码不正确或数据已损坏");
    EXPECT_TRUE(untouched());

    WriterEnv no_opener = env();
    // A missing opener is treated the same as a locked vault.
    no_opener.open_sealed = nullptr;
    EXPECT_EQ(write_clip_to_clipboard(no_opener, {.kind = "text", .text = "x", .encrypted = true}).status.error(),
              "VAULT_LOCKED");
    EXPECT_TRUE(untouched());
}

TEST_F(WriterTest, ImageOffersBitmapTempCopyAndDropEffect) {
    const Bytes png_bytes = store_picture();
    const WriteOutcome out = write({.kind = "image", .image_url = kPictureUrl});
    ASSERT_TRUE(out.status.ok()) << out.status.error();

    // The copy always has this fixed name under the temp folder.
    const fs::path copy = data_dir() / "temp" / "clip-paste.png";
    EXPECT_EQ(read_file(copy), png_bytes);
    const std::vector<std::string> copy_path = {copy.string()};
    // 8 is CF_DIB with the decoded picture, 15 is CF_HDROP naming the copy, and the drop effect
    // says copy.
    EXPECT_THAT(clipboard_.contents(),
                ElementsAre(Pair(8u, dib_block(png::Rgba{2, 2, blocks::small_picture().rgba})),
                            Pair(15u, hdrop_block(copy_path)), Pair(effect_id(), Bytes{1, 0, 0, 0})));
    expect_disciplined();

    // The next image write replaces the copy.
    write_file(copy, {1, 2, 3});
    ASSERT_TRUE(write({.kind = "image", .image_url = kPictureUrl}).status.ok());
    EXPECT_EQ(read_file(copy), png_bytes);
}

TEST_F(WriterTest, ImageWithoutATempCopyStillOffersBitmapAndDropEffect) {
    store_picture();
    // A file in place of the temp folder stops the copy, so CF_HDROP alone is left out.
    write_file(data_dir() / "temp", {0});  // a file where the folder should be
    ASSERT_TRUE(write({.kind = "image", .image_url = kPictureUrl}).status.ok());
    EXPECT_THAT(offered(), ElementsAre(8u, effect_id()));

    // Without a drop-effect id, the bitmap alone is still offered and the write still succeeds.
    clipboard_.refuse_registration("Preferred DropEffect");
    ASSERT_TRUE(write({.kind = "image", .image_url = kPictureUrl}).status.ok());
    EXPECT_THAT(offered(), ElementsAre(8u));
}

// The copy for file managers and the stored picture are never reached
// through a link: links at the copy's names are replaced, a "temp" that is a
// link gets no copy, a picture name that is a link is no picture.
TEST_F(WriterTest, TheTempCopyAndThePictureAreNeverReachedThroughLinks) {
    const Bytes png_bytes = store_picture();
    const fs::path elsewhere = tmp_.path() / "elsewhere";
    write_file(elsewhere / "victim", {9});
    const fs::path temp = data_dir() / "temp";
    const fs::path copy = temp / "clip-paste.png";
    fs::create_directories(temp);
    fs::create_symlink(elsewhere / "victim", copy);
    // Links sit at both the copy's name and its ".tmp" name, which the writer uses on the way to
    // the copy.
    fs::create_symlink(elsewhere / "victim", temp / "clip-paste.png.tmp");
    ASSERT_TRUE(write({.kind = "image", .image_url = kPictureUrl}).status.ok());
    EXPECT_THAT(offered(), ElementsAre(8u, 15u, effect_id()));
    // The link is replaced by a regular file, not written through.
    EXPECT_FALSE(fs::is_symlink(copy));
    EXPECT_EQ(read_file(copy), png_bytes);
    // The ".tmp" name is gone once the write has finished.
    EXPECT_FALSE(fs::exists(temp / "clip-paste.png.tmp"));
    // The link target keeps its single byte.
    EXPECT_EQ(read_file(elsewhere / "victim"), Bytes{9});

    fs::remove_all(temp);
    // With temp itself a link to another folder, no copy is made and CF_HDROP is left out.
    fs::create_directory_symlink(elsewhere, temp);
    ASSERT_TRUE(write({.kind = "image", .image_url = kPictureUrl}).status.ok());
    EXPECT_THAT(offered(), ElementsAre(8u, effect_id()));
    // The linked folder still holds only its one file.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);

    write_file(elsewhere / "picture.png", png_bytes);
    fs::remove(data_dir() / "images" / kPictureName);
    // A picture name that is a link counts as a cleaned-up picture, even though the linked file
    // decodes.
    fs::create_symlink(elsewhere / "picture.png", data_dir() / "images" / kPictureName);
    const WriteOutcome out = write({.kind = "image", .image_url = kPictureUrl});
    EXPECT_EQ(out.status.error(), "图片文件已被清理，无法粘贴");
    EXPECT_FALSE(out.clipboard_changed);
}

TEST_F(WriterTest, ImageFailuresLeaveTheClipboardUntouched) {
    store_picture();
    write_file(data_dir() / "images" / "bad.png", {'n', 'o', 't', ' ', 'p', 'n', 'g'});
    struct Case {
        std::string image_url;
        std::string error_prefix;
    };
    for (const Case& c : {
             // An empty URL and a bare origin give the missing-file error. An unknown name and
             // ".." give the cleaned-up error. A file that is not a PNG gives the decode prefix
             // followed by details.
             Case{"", "图片文件缺失"},
             Case{"http://quorvel.localhost/", "图片文件缺失"},
             Case{"http://quorvel.localhost/" + std::string(64, 'f') + ".png", "图片文件已被清理，无法粘贴"},
             Case{"http://quorvel.localhost/..", "图片文件已被清理，无法粘贴"},
             Case{"http://quorvel.localhost/bad.png", "图片解码失败: "},
         }) {
        SCOPED_TRACE(c.image_url);
        const WriteOutcome out = write({.kind = "image", .image_url = c.image_url});
        EXPECT_THAT(out.status.error(), StartsWith(c.error_prefix));
        EXPECT_FALSE(out.clipboard_changed);
    }
    // After all five failures the clipboard still has its text and was never opened.
    EXPECT_TRUE(untouched());
    // No temp folder appears, so these failures come before any copy is made.
    EXPECT_FALSE(fs::exists(data_dir() / "temp"));
}

TEST_F(WriterTest, PictureDecodeIsBounded) {
    store_picture();
    // Limits this tight reject the 2 x 2 picture, and the decode error comes back before the
    // clipboard is touched.
    limits_ = png::DecodeLimits{1, 1, 4};
    const WriteOutcome out = write({.kind = "image", .image_url = kPictureUrl});
    EXPECT_THAT(out.status.error(), StartsWith("图片解码失败: "));
    EXPECT_TRUE(untouched());
}

TEST_F(WriterTest, NoDataDirectoryMeansThePictureIsGone) {
    store_picture();
    WriterEnv e = env();
    // An empty data path means no picture can be found, the same as a cleaned-up file.
    e.data_dir = [] { return fs::path(); };
    EXPECT_EQ(write_clip_to_clipboard(e, {.kind = "image", .image_url = kPictureUrl}).status.error(),
              "图片文件已被清理，无法粘贴");
}

TEST_F(WriterTest, FilesOfferOnlyThePathsThatStillExist) {
    const std::string a = (tmp_.path() / "a.txt").string();
    const std::string b = (tmp_.path() / "gone.txt").string();
    // A folder counts as an existing path, and its non-ASCII name must survive the UTF-16
    // conversion.
    const std::string c = (tmp_.path() / "文件夹").string();
    write_file(a, {1});
    fs::create_directories(c);
    const std::vector<std::string> files = {a, b, c};

    // The item's text is not offered for files; only CF_HDROP appears.
    ASSERT_TRUE(write({.kind = "files", .text = "ignored", .files = files}).status.ok());
    const auto drop = clipboard_.data(15);
    ASSERT_TRUE(drop.has_value());
    EXPECT_THAT(offered(), ElementsAre(15u));
    // The missing path is dropped and the others keep their order.
    EXPECT_EQ(hdrop_paths(*drop), (std::vector<std::string>{a, c}));
    // Size = the 20-byte header + 2 bytes per UTF-16 unit of each path and its NUL (hence + 2 for
    // two paths) + 2 for the closing NUL.
    EXPECT_EQ(drop->size(), 20 + 2 * (text::utf8_to_utf16(a).size() + text::utf8_to_utf16(c).size() + 2) + 2);

    const std::vector<std::string> none = {b};
    // Restores the starting text, since the previous write replaced it.
    clipboard_.set_text("before");
    const WriteOutcome out = write({.kind = "files", .files = none});
    // When no listed path exists, the write fails and the clipboard keeps its text.
    EXPECT_EQ(out.status.error(), "原文件已不存在，无法粘贴");
    EXPECT_EQ(clipboard_.text(), "before");
}

TEST_F(WriterTest, BusyClipboardFailsAfterTwelveAttemptsAndChangesNothing) {
    clipboard_.set_held_by_other(true);
    const int64_t t0 = clock_.now_ms();
    const WriteOutcome out = set_clipboard_text(clipboard_, clock_, "x");
    EXPECT_EQ(out.status.error(), "打开剪贴板失败（被其他程序占用）");
    EXPECT_FALSE(out.clipboard_changed);
    // Twelve attempts with a 10 ms pause after each, the last included, give 120 ms.
    EXPECT_EQ(clock_.now_ms() - t0, 120);
    const auto calls = clipboard_.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "try_open -> false"), 12);
    EXPECT_EQ(clipboard_.text(), "before");

    // Held for less than the retries last: the write goes through.
    clipboard_.set_held_by_other(false);
    // Eleven failures leave the twelfth attempt, which opens and writes.
    clipboard_.fail_next_opens(11);
    EXPECT_TRUE(set_clipboard_text(clipboard_, clock_, "x").status.ok());
    EXPECT_EQ(clipboard_.text(), "x");
}

TEST_F(WriterTest, RefusedFormatFailsButTheOthersStayOffered) {
    // The fake rejects every write of CF_UNICODETEXT.
    clipboard_.refuse_format(13);
    const WriteOutcome out = write({.kind = "text", .text = "t", .html = "<b>h</b>"});
    EXPECT_EQ(out.status.error(), "写入剪贴板失败");
    // The clipboard was emptied before the failed write, so it counts as changed.
    EXPECT_TRUE(out.clipboard_changed);  // emptied, and part of the item is there
    // The writer goes on after the failed text and still places the HTML block.
    EXPECT_THAT(offered(), ElementsAre(html_id()));
    // The failure does not skip the close.
    EXPECT_EQ(clipboard_.closes(), 1);
    expect_disciplined();
}

TEST_F(WriterTest, PutPlanIsWrittenInOrderWithinOneOpenBracket) {
    // The plan is a list of (format id, bytes) pairs, written as given.
    const WriteOutcome out = put_on_clipboard(clipboard_, clock_, {{13, {0, 0}}, {8, {1}}, {15, {2}}});
    ASSERT_TRUE(out.status.ok());
    // A single open, one empty, each write in plan order, then a close; no second open and no
    // reordering.
    EXPECT_THAT(clipboard_.calls(),
                ElementsAre("try_open -> true", "empty", "write(13, 2 bytes) -> ok", "write(8, 1 bytes) -> ok",
                            "write(15, 1 bytes) -> ok", "close"));
}

}  // namespace
}  // namespace quorvel::winclip
