/*
 * Tests for the decoders that turn raw clipboard blocks into a captured clip: the content hash,
 * the HTML header reader and fragment cutter, wide text, drop-file lists, final path components,
 * and 32-bit DIB pixels encoded as PNG. Most inputs come from the `blocks` builders, so each block
 * has a known layout and known offsets. Table-driven cases pair an input with an expected value,
 * where an empty optional means the input must be refused. No test shares state with another, so
 * they can run in any order.
 */
#include "winclip/formats.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "base/crypto.hpp"
#include "base/png.hpp"
#include "winclip/blocks.hpp"
#include "winclip/clip.hpp"

namespace quorvel::winclip {
namespace {

using namespace blocks;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::TestWithParam;
using ::testing::Values;

// --- content hash -----------------------------------------------------------

TEST(ClipContentHash, KnownVector) {
    // A fixed digest for a plain text clip pins the exact byte layout that is hashed, so any
    // change to field order or separators fails here first.
    CapturedClip clip;
    clip.kind = "text";
    clip.text = "abc";
    EXPECT_EQ(clip_content_hash(clip),
              "9c9435220127172b97e417def653c3120ca0f98217a8182e7bd5e1dc63fe20a6");
}

TEST(ClipContentHash, HashesFieldsWithZeroSeparatorsThenPng) {
    using namespace std::string_literals;
    CapturedClip files;
    files.kind = "files";
    files.text = "a.txt\nb";
    files.files = {"C:\\a.txt", "D:\\b"};
    // The expected input is kind, text and html, each ended by one NUL (html is empty, so two NULs
    // in a row), then each path with its own NUL. The `s` suffix keeps the embedded NULs in the
    // std::string.
    EXPECT_EQ(clip_content_hash(files),
              crypto::sha256_hex("files\0a.txt\nb\0\0C:\\a.txt\0D:\\b\0"s));

    CapturedClip image;
    image.kind = "image";
    image.image = std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0};
    image.width = 7;
    image.height = 9;
    // With empty text and html, "image" is followed by three NULs, then the PNG bytes as they
    // stand; no path entries and neither width nor height appear in the input.
    EXPECT_EQ(clip_content_hash(image), crypto::sha256_hex("image\0\0\0\x89PNG\0"s));

    // The loose-field form agrees with the record form.
    std::vector<uint8_t> png = *image.image;
    // The loose form takes kind, text, html, a path list and the PNG bytes as a span, and must
    // hash the same bytes as the record form.
    EXPECT_EQ(clip_content_hash("image", "", "", {}, std::span<const uint8_t>(png)),
              clip_content_hash(image));
}

TEST(ClipContentHash, FieldBoundariesKindAndOrderMatter) {
    auto text = [](std::string t, std::string h) {
        CapturedClip c;
        c.kind = "text";
        c.text = std::move(t);
        c.html = std::move(h);
        return clip_content_hash(c);
    };
    // Without separators both would hash "textabc"; the NUL after each field keeps the split
    // visible.
    EXPECT_NE(text("ab", "c"), text("a", "bc"));
    EXPECT_NE(text("x", ""), text("x", "<b>x</b>"));
    EXPECT_NE(text(" x", ""), text("x", ""));  // nothing is trimmed

    CapturedClip f1;
    f1.kind = "files";
    f1.files = {"a", "b"};
    CapturedClip f2 = f1;
    f2.files = {"b", "a"};
    // Paths are hashed in list order, so the same set in a different order gives a different
    // identity.
    EXPECT_NE(clip_content_hash(f1), clip_content_hash(f2));

    CapturedClip as_text = f1;
    as_text.kind = "text";
    // Only the kind differs here, so this shows the kind itself is hashed.
    EXPECT_NE(clip_content_hash(f1), clip_content_hash(as_text));

    // Width and height are not part of the identity.
    CapturedClip img;
    img.kind = "image";
    img.image = std::vector<uint8_t>{1, 2, 3};
    CapturedClip img2 = img;
    img2.width = 5;
    EXPECT_EQ(clip_content_hash(img), clip_content_hash(img2));
    // img2 holds its own copy of the vector, so changing its last byte leaves img untouched and
    // only the PNG content differs.
    img2.image->back() = 4;
    EXPECT_NE(clip_content_hash(img), clip_content_hash(img2));
}

// --- html_header_value ------------------------------------------------------

struct HeaderCase {
    const char* name;
    std::string header;
    std::optional<uint64_t> want;
    // Printing only the name keeps gtest's failure output short; the same name also becomes the
    // test name in the instantiation below.
    friend void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }
};

class HtmlHeaderValue : public TestWithParam<HeaderCase> {};

TEST_P(HtmlHeaderValue, ReadsStartFragment) {
    // Every case asks for the "StartFragment" key, so the table varies only the header text.
    EXPECT_EQ(html_header_value(GetParam().header, "StartFragment"), GetParam().want);
}

// The cases pin down the reader. Only the first line that begins with the key counts, even when a
// later line is good. The key is matched as a prefix, so "StartFragmentX:9" gives 9. The value is
// everything after the first colon, with ASCII and Unicode spaces trimmed and at most one leading
// plus. Only ASCII decimal digits are accepted, and the full uint64 range is kept, so 2^64 is
// refused rather than wrapped.
INSTANTIATE_TEST_SUITE_P(
    Table, HtmlHeaderValue,
    Values(HeaderCase{"plain", "StartFragment:137", 137},
           HeaderCase{"zero_padded", "StartFragment:0000000137", 137},
           HeaderCase{"leading_plus", "StartFragment:+42", 42},
           HeaderCase{"spaces_around", "StartFragment:   42  \t", 42},
           HeaderCase{"unicode_space_trimmed", "StartFragment:\u3000" "42\u00a0", 42},
           HeaderCase{"crlf", "Version:0.9\r\nStartFragment:0000000137\r\nEndFragment:9\r\n", 137},
           HeaderCase{"later_line", "Version:0.9\nStartHTML:1\nStartFragment:5\n", 5},
           HeaderCase{"first_matching_line_only", "StartFragment:5\nStartFragment:7\n", 5},
           HeaderCase{"first_match_bad_hides_later_good", "StartFragment=5\nStartFragment:7", {}},
           HeaderCase{"missing_colon", "StartFragment 5", {}},
           HeaderCase{"key_not_at_line_start", " StartFragment:5", {}},
           HeaderCase{"key_mid_line", "X StartFragment:5", {}},
           HeaderCase{"case_sensitive", "startfragment:5", {}},
           HeaderCase{"line_begins_with_key", "StartFragmentX:9", 9},
           HeaderCase{"after_first_colon", "StartFragment:7:8", {}},
           HeaderCase{"no_line", "Version:0.9\r\nEndFragment:5\r\n", {}},
           HeaderCase{"empty_value", "StartFragment:", {}},
           HeaderCase{"only_plus", "StartFragment:+", {}},
           HeaderCase{"double_plus", "StartFragment:++5", {}},
           HeaderCase{"minus", "StartFragment:-5", {}},
           HeaderCase{"inner_space", "StartFragment:1 2", {}},
           HeaderCase{"hex", "StartFragment:0x10", {}},
           HeaderCase{"fullwidth_digit", "StartFragment:\uff15", {}},
           HeaderCase{"u64_max", "StartFragment:18446744073709551615",
                      std::numeric_limits<uint64_t>::max()},
           HeaderCase{"overflow", "StartFragment:18446744073709551616", {}},
           HeaderCase{"empty_header", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- HTML fragment ----------------------------------------------------------

std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes html_with_offsets(const std::string& start, const std::string& end,
                        const std::string& body = "<html><body>frag</body></html>") {
    // The offsets are passed as raw strings rather than computed, so tests can write equal,
    // reversed, oversized or non-numeric values.
    return bytes_of("Version:0.9\r\nStartFragment:" + start + "\r\nEndFragment:" + end + "\r\n" +
                    body);
}

TEST(HtmlFromBlock, TakesFragmentBetweenOffsets) {
    EXPECT_EQ(html_from_block(cf_html("<b>粗体</b>")), "<b>粗体</b>");
    // An empty fragment gives start == end, which counts as unusable, so the whole block comes
    // back instead of "".
    EXPECT_EQ(html_from_block(cf_html("")), as_string(cf_html("")));  // start == end

    // A fragment reaching exactly the end of the block is still in range.
    Bytes to_end = bytes_of("StartFragment:0000000050\r\nEndFragment:0000000053\r\n<i>");
    // The two header lines are 26 and 24 bytes, so "<i>" sits at 50..53 and EndFragment equals the
    // block size exactly.
    ASSERT_EQ(to_end.size(), 53u);
    EXPECT_EQ(html_from_block(to_end), "<i>");
}

TEST(HtmlFromBlock, KeepsWholeBlockWhenOffsetsAreUnusable) {
    const Bytes equal = html_with_offsets("60", "60");
    const Bytes reversed = html_with_offsets("70", "60");
    const Bytes past_end = html_with_offsets("60", std::to_string(equal.size() + 1));
    const Bytes missing_end = bytes_of("Version:0.9\r\nStartFragment:10\r\n<p>x</p>");
    const Bytes bad_number = html_with_offsets("10", "2x");
    // Each of these blocks is returned whole, decoded as text, instead of being cut.
    for (const Bytes& block : {equal, reversed, past_end, missing_end, bad_number}) {
        EXPECT_EQ(html_from_block(block), as_string(block));
    }
}

TEST(HtmlFromBlock, HeaderIsSearchedOnlyInFirst2048Bytes) {
    // This single header line is over 2100 bytes, so the StartFragment line begins past byte 2048
    // and is never seen.
    std::string padding = "Comment:" + std::string(2100, 'x') + "\r\n";
    Bytes block = bytes_of(padding + "StartFragment:0\r\nEndFragment:1\r\n");
    EXPECT_EQ(html_from_block(block), as_string(block));
}

TEST(HtmlFromBlock, InvalidUtf8BecomesReplacement) {
    Bytes block = cf_html("a\xff" "b");
    // The lone 0xFF byte is not valid UTF-8 and becomes U+FFFD, with the bytes around it kept.
    EXPECT_EQ(html_from_block(block), "a\uFFFD" "b");
}

// --- CF_UNICODETEXT ---------------------------------------------------------

TEST(TextFromUnicodeBlock, StopsAtFirstNulAndConvertsLeniently) {
    EXPECT_EQ(text_from_unicode_block(unicode_text("héllo 世界")), "héllo 世界");

    Bytes with_tail = unicode_text("ab");
    put_utf16(with_tail, u"ignored");
    // Units after the first NUL are dropped, even though they form valid text.
    EXPECT_EQ(text_from_unicode_block(with_tail), "ab");

    Bytes no_nul;
    put_utf16(no_nul, u"xyz");
    no_nul.push_back('!');  // odd trailing byte is not a unit
    // Without any NUL the text runs to the last whole 16-bit unit.
    EXPECT_EQ(text_from_unicode_block(no_nul), "xyz");

    Bytes lone_surrogate;
    put_utf16(lone_surrogate, u"a");
    put16(lone_surrogate, 0xD800);
    put_utf16(lone_surrogate, u"b");
    // An unpaired high surrogate becomes U+FFFD instead of failing the whole conversion.
    EXPECT_EQ(text_from_unicode_block(lone_surrogate), "a\uFFFD" "b");

    // The first two bytes form a whole unit 'a', yet the block still yields an empty string.
    EXPECT_EQ(text_from_unicode_block(Bytes{'a', 0, 'b'}), "");  // under 4 bytes
    EXPECT_EQ(text_from_unicode_block(Bytes{}), "");
}

// --- CF_HDROP ---------------------------------------------------------------

TEST(HdropPaths, WideListInOrder) {
    EXPECT_THAT(hdrop_paths(hdrop({"C:\\docs\\a.txt", "D:\\照片\\猫.png", "E:\\dir"})),
                ElementsAre("C:\\docs\\a.txt", "D:\\照片\\猫.png", "E:\\dir"));
}

TEST(HdropPaths, NarrowStringsAreUtf8OrLatin1) {
    using namespace std::string_literals;
    Bytes list = bytes_of("C:\\caf\xe9.txt\0C:\\\xc3\xa9t\xc3\xa9\0\0"s);
    // The first path holds a bare 0xE9, which is not valid UTF-8, so it is read as Latin-1; the
    // second is valid UTF-8 and is kept as such.
    EXPECT_THAT(hdrop_paths(dropfiles(false, list)), ElementsAre("C:\\café.txt", "C:\\été"));
}

TEST(HdropPaths, ListShapes) {
    Bytes lone;
    put_utf16(lone, u"C:\\a");
    put16(lone, 0xDC00);
    put16(lone, 0);
    put16(lone, 0);
    // A lone low surrogate inside a path becomes U+FFFD; the path itself is kept.
    EXPECT_THAT(hdrop_paths(dropfiles(true, lone)), ElementsAre("C:\\a\uFFFD"));

    // The first empty string ends the list.
    Bytes stops;
    put_utf16(stops, u"a");
    put16(stops, 0);
    put16(stops, 0);
    put_utf16(stops, u"b");
    put16(stops, 0);
    EXPECT_THAT(hdrop_paths(dropfiles(true, stops)), ElementsAre("a"));

    // A last string cut off by the end of the block counts as it stands.
    Bytes cut;
    put_utf16(cut, u"a");
    put16(cut, 0);
    put_utf16(cut, u"bc");
    // dropfiles adds no terminator, so "bc" runs into the end of the block without a NUL.
    EXPECT_THAT(hdrop_paths(dropfiles(true, cut)), ElementsAre("a", "bc"));

    // The list may start past the header.
    Bytes later;
    put_utf16(later, u"x");
    put16(later, 0);
    put16(later, 0);
    // dropfiles zero-fills bytes 20..27, and the list is read from the offset stored in the
    // header, not from byte 20.
    EXPECT_THAT(hdrop_paths(dropfiles(true, later, 28)), ElementsAre("x"));
}

TEST(HdropPaths, EmptyOrMalformedBlocksHoldNoPaths) {
    // hdrop({}) writes only the single closing NUL unit, which is an empty list.
    EXPECT_THAT(hdrop_paths(hdrop({})), IsEmpty());
    // 19 bytes is one short of the 20-byte DROPFILES header.
    EXPECT_THAT(hdrop_paths(Bytes(19, 0)), IsEmpty());
    Bytes beyond = hdrop({"C:\\a"});
    // The block is 20 + 10 + 2 = 32 bytes, so the low byte of the offset becomes 33, one past the
    // end.
    beyond[0] = static_cast<uint8_t>(beyond.size() + 1);
    EXPECT_THAT(hdrop_paths(beyond), IsEmpty());
    // The offset is 20 and so is the block size, so the list is empty.
    Bytes at_end = dropfiles(true, {});
    EXPECT_THAT(hdrop_paths(at_end), IsEmpty());
}

// --- file_names -------------------------------------------------------------

struct NameCase {
    std::string path;
    // An empty `want` means the path has no final name and must be skipped.
    std::optional<std::string> want;
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }
};

class FileNames : public TestWithParam<NameCase> {};

TEST_P(FileNames, FinalComponent) {
    std::vector<std::string> paths{GetParam().path};
    std::vector<std::string> got = file_names(paths);
    if (GetParam().want) {
        EXPECT_THAT(got, ElementsAre(*GetParam().want)) << GetParam().path;
    } else {
        EXPECT_THAT(got, IsEmpty()) << GetParam().path;
    }
}

// Both slash kinds separate components, except after a "\\?\" prefix, where "a/b" stays one name.
// Trailing separators and "." are skipped, while a final ".." gives no name. Drive roots, bare
// drives, UNC server\share roots and device paths give none. "C:foo" gives "foo" and a lone
// "\\server" gives "server".
INSTANTIATE_TEST_SUITE_P(
    Table, FileNames,
    Values(NameCase{"C:\\Users\\me\\a.txt", "a.txt"}, NameCase{"C:/Users/me/a.txt", "a.txt"},
           NameCase{"C:\\mixed/sep\\b.doc", "b.doc"}, NameCase{"C:\\dir\\", "dir"},
           NameCase{"C:\\dir\\\\", "dir"}, NameCase{"C:\\dir\\.", "dir"},
           NameCase{"C:\\dir\\.\\", "dir"}, NameCase{"C:\\dir\\..", {}},
           NameCase{"C:\\dir\\..\\", {}}, NameCase{"..\\x", "x"}, NameCase{"C:\\", {}},
           NameCase{"C:", {}}, NameCase{"C:/", {}}, NameCase{"\\", {}}, NameCase{"/", {}},
           NameCase{"", {}}, NameCase{".", {}}, NameCase{"C:foo", "foo"},
           NameCase{"a.txt", "a.txt"}, NameCase{"\\\\server\\share", {}},
           NameCase{"\\\\server\\share\\", {}}, NameCase{"\\\\server\\share\\x.txt", "x.txt"},
           NameCase{"//server/share/x", "x"}, NameCase{"\\\\server", "server"},
           NameCase{"\\\\?\\C:\\long\\name.txt", "name.txt"}, NameCase{"\\\\?\\C:\\", {}},
           NameCase{"\\\\?\\UNC\\srv\\shr\\f", "f"}, NameCase{"\\\\?\\UNC\\srv\\shr", {}},
           NameCase{"\\\\?\\C:\\a/b", "a/b"}, NameCase{"\\\\.\\COM1", {}},
           NameCase{"C:\\照片\\猫.png", "猫.png"}));

TEST(FileNames, KeepsOrderAndSkipsPathsWithoutName) {
    std::vector<std::string> paths{"C:\\b.txt", "C:\\", "D:\\a", "E:\\x\\.."};
    // Nameless paths leave no gap, and the order of the others is kept.
    EXPECT_THAT(file_names(paths), ElementsAre("b.txt", "a"));
}

TEST(FilesClip, JoinsNamesWithLineFeeds) {
    // The text holds only the names that exist, while files keeps every path exactly as given,
    // including "D:\".
    CapturedClip clip = files_clip({"C:\\a.txt", "D:\\", "E:\\dir\\"});
    EXPECT_EQ(clip.kind, "files");
    EXPECT_EQ(clip.text, "a.txt\ndir");
    EXPECT_THAT(clip.files, ElementsAre("C:\\a.txt", "D:\\", "E:\\dir\\"));
    EXPECT_EQ(clip.html, "");
    EXPECT_FALSE(clip.image);
    // "C:\" has no name, so the text is empty and the hash equals that of a hand-built clip with
    // no text.
    EXPECT_EQ(clip_content_hash(files_clip({"C:\\"})), clip_content_hash([] {
                  CapturedClip c;
                  c.kind = "files";
                  c.files = {"C:\\"};
                  return c;
              }()));
}

// --- CF_DIB -----------------------------------------------------------------

Bytes expected_rgba(const Picture& p) {
    Bytes out = p.rgba;
    // The converter does not keep alpha, so the expected alpha bytes (indexes 3, 7, 11, 15) are
    // all 255 whatever small_picture holds.
    for (size_t i = 3; i < out.size(); i += 4) out[i] = 255;
    return out;
}

TEST(DibToRgba, BottomUpAndTopDownGiveTheSameTopDownPixels) {
    const Picture pic = small_picture();
    for (bool top_down : {false, true}) {
        // A negative height marks top-down rows; both row orders must come out top-down with the
        // same pixels.
        std::optional<png::Rgba> rgba = dib_to_rgba(dib(pic, {.top_down = top_down}));
        ASSERT_TRUE(rgba) << top_down;
        EXPECT_EQ(rgba->width, 2u);
        EXPECT_EQ(rgba->height, 2u);
        EXPECT_EQ(rgba->pixels, expected_rgba(pic)) << top_down;
    }
}

TEST(DibToRgba, PixelsStartRightAfterALargerHeader) {
    const Picture pic = small_picture();
    // dib pads the header to 52 bytes with zeros, so the pixels must be read at the stated header
    // size, not at 40.
    std::optional<png::Rgba> rgba = dib_to_rgba(dib(pic, {.header_size = 52}));
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->pixels, expected_rgba(pic));
}

TEST(DibToRgba, ExactAndSurplusPixelBytesAreAccepted) {
    // 3 x 2 x 4 = 24 pixel bytes exactly; the second call has one byte to spare and a positive
    // height, and both pass.
    EXPECT_TRUE(dib_to_rgba(dib_header(40, 3, -2, 32, 0, 24)));
    EXPECT_TRUE(dib_to_rgba(dib_header(40, 3, 2, 32, 0, 25)));
}

struct DibReject {
    const char* name;
    Bytes block;
    friend void PrintTo(const DibReject& c, std::ostream* os) { *os << c.name; }
};

class DibToRgbaRejects : public TestWithParam<DibReject> {};

TEST_P(DibToRgbaRejects, Rejected) { EXPECT_FALSE(dib_to_rgba(GetParam().block)); }

// Refused: a header size under 40 or larger than the block (60 against 44 bytes), any bit count
// but 32, any compression but 0, width of zero or less, zero height, and pixel data one byte
// short. In wraps_32_bits, 0x40000000 x 1 x 4 = 2^32, which is 0 in 32 bits and would fit the 16
// bytes given. huge_dimensions uses the largest width with a height whose magnitude is 2^31.
INSTANTIATE_TEST_SUITE_P(
    Table, DibToRgbaRejects,
    Values(DibReject{"empty", {}}, DibReject{"shorter_than_header", Bytes(39, 0)},
           DibReject{"header_size_39", dib_header(39, 1, 1, 32, 0, 8)},
           DibReject{"header_size_beyond_block", dib_header(60, 1, 1, 32, 0, 4)},
           DibReject{"bits_24", dib_header(40, 1, 1, 24, 0, 8)},
           DibReject{"bits_16", dib_header(40, 1, 1, 16, 0, 8)},
           DibReject{"bitfields", dib(small_picture(), {.compression = 3})},
           DibReject{"rle", dib(small_picture(), {.compression = 1})},
           DibReject{"width_zero", dib_header(40, 0, 1, 32, 0, 8)},
           DibReject{"width_negative", dib_header(40, -1, 1, 32, 0, 8)},
           DibReject{"height_zero", dib_header(40, 1, 0, 32, 0, 8)},
           DibReject{"one_pixel_byte_short", dib_header(40, 3, 2, 32, 0, 23)},
           DibReject{"top_down_short", dib_header(40, 3, -2, 32, 0, 23)},
           // Products that overflow 32 bits must not wrap to something small.
           DibReject{"huge_dimensions", dib_header(40, 0x7fffffff, std::numeric_limits<int32_t>::min(),
                                                   32, 0, 16)},
           DibReject{"wraps_32_bits", dib_header(40, 0x40000000, 1, 32, 0, 16)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageClipFromDib, EncodesPngOfThePicture) {
    const Picture pic = small_picture();
    std::optional<CapturedClip> clip = image_clip_from_dib(dib(pic));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->kind, "image");
    EXPECT_EQ(clip->width, 2u);
    EXPECT_EQ(clip->height, 2u);
    EXPECT_EQ(clip->text, "");
    EXPECT_EQ(clip->html, "");
    EXPECT_THAT(clip->files, IsEmpty());
    ASSERT_TRUE(clip->image);
    // The PNG is decoded back so the check covers the stored pixels, not just the encoded length.
    Result<png::Rgba> back = png::decode_png(*clip->image);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->pixels, expected_rgba(pic));

    std::optional<CapturedClip> top_down = image_clip_from_dib(dib(pic, {.top_down = true}));
    ASSERT_TRUE(top_down);
    // Width and height are not hashed, so equal hashes mean both row orders produced the same PNG
    // bytes.
    EXPECT_EQ(clip_content_hash(*top_down), clip_content_hash(*clip));
}

TEST(ImageClipFromDib, PngLengthLimitIsInclusive) {
    const Bytes block = dib(small_picture());
    // The size of the PNG first encoded from this block is used as the limit below.
    const size_t len = image_clip_from_dib(block)->image->size();
    // A limit equal to the PNG size still passes, and one byte less refuses the clip.
    EXPECT_TRUE(image_clip_from_dib(block, len));
    EXPECT_FALSE(image_clip_from_dib(block, len - 1));
    // A 24-bit DIB fails pixel decoding, so no clip is made even with the default limit.
    EXPECT_FALSE(image_clip_from_dib(dib(small_picture(), {.bit_count = 24})));
}

}  // namespace
}  // namespace quorvel::winclip
