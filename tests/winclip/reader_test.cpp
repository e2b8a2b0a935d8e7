/*
 * Tests read_clipboard, which opens the clipboard, picks a single item by a fixed precedence, and
 * closes it again. A table of ReadCase rows puts formats on a FakeClipboard and compares the
 * result. A viewer-ignore or exclude marker yields nothing. Otherwise a file drop list beats a
 * 32-bit bitmap, which beats text with its HTML fragment, and empty or unusable blocks fall
 * through to the next rule. Further tests cover bitmap row order, reading only what the deciding
 * rule needs, the twelve-attempt open retry and its timing, and format registration that returns
 * zero when refused.
 */
#include "winclip/reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/clock.hpp"
#include "base/png.hpp"
#include "platform/fake/clipboard.hpp"
#include "winclip/blocks.hpp"
#include "winclip/formats.hpp"
#include "winclip/print.hpp"

namespace quorvel::winclip {
namespace {

using namespace blocks;
using platform::fake::FakeClipboard;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Expected item for the text rule; html stays empty unless the case supplies the fragment the
// reader should pull out.
CapturedClip text_item(std::string text, std::string html = "") {
    CapturedClip c;
    c.kind = "text";
    c.text = std::move(text);
    c.html = std::move(html);
    return c;
}

// Expected item for a drop list; the caller gives the text the reader derives from the paths, such
// as "a.txt\npics".
CapturedClip files_item(std::vector<std::string> files, std::string text) {
    CapturedClip c;
    c.kind = "files";
    c.files = std::move(files);
    c.text = std::move(text);
    return c;
}

// Builds the expected image with the converter the reader uses itself, so only blocks that
// converter accepts may be passed here.
CapturedClip image_item(const Bytes& dib_block) { return *image_clip_from_dib(dib_block); }

// Registration happens on the fake while a case is being set up, before read_clipboard looks the
// same name up.
uint32_t id_of(FakeClipboard& cb, std::string_view name) { return cb.register_format(name); }

// Puts a set of formats on the clipboard the way another program would.
using Put = std::function<void(FakeClipboard&)>;

// The three standard names map to their fixed ids, and every other name is registered when the
// lambda runs. The list is captured by value, so the Put can run after formats() has returned.
Put formats(std::vector<std::pair<std::string, Bytes>> named) {
    return [named](FakeClipboard& cb) {
        FakeClipboard::Formats f;
        for (const auto& [name, bytes] : named) {
            uint32_t id = name == "CF_UNICODETEXT" ? kCfUnicodeText
                          : name == "CF_DIB"       ? kCfDib
                          : name == "CF_HDROP"     ? kCfHdrop
                                                   : id_of(cb, name);
            // The listed order is kept, so rows can put a lower-ranked format first and still
            // check that precedence decides.
            f.emplace_back(id, bytes);
        }
        cb.set_contents(std::move(f));
    };
}

// A want of nullopt means the reader must record nothing for that clipboard.
struct ReadCase {
    const char* name;
    Put put;
    std::optional<CapturedClip> want;
    // Only the row name is printed, so a failing parameter is reported by its name and not as
    // bytes of the callable.
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class ReadClipboard : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadClipboard, OrderOfPrecedence) {
    FakeClipboard cb;
    FakeClock clock;
    // With auto-advance, any retry pause moves fake time forward at once instead of blocking the
    // test.
    clock.set_auto_advance(true);
    GetParam().put(cb);

    EXPECT_EQ(read_clipboard(cb, clock), GetParam().want);
    EXPECT_FALSE(cb.is_open());
    // Whichever rule decides, and even when nothing is recorded, the reader opens exactly once and
    // closes exactly once.
    EXPECT_EQ(cb.successful_opens(), 1);
    EXPECT_EQ(cb.closes(), 1);
    // The fake records misuse such as reading while the clipboard is closed; every row must leave
    // that list empty.
    EXPECT_THAT(cb.violations(), IsEmpty());
}

// The default dib options give a bitmap the reader accepts; rejected variants in the table change
// bit_count or compression.
const Bytes kPicture = dib(small_picture());
const Bytes kHtmlB = cf_html("<b>B</b>");

// Builds a block whose header has only StartFragment and EndFragment. With two-digit offsets the
// header is 13 + 18 + 16 = 47 bytes and the body is 30, so the block is 77 bytes. With 999 the
// header grows by one byte to 78 bytes in all, still far short of the stated end.
Bytes html_block_with(const std::string& start, const std::string& end) {
    return bytes_of("Version:0.9\r\nStartFragment:" + start + "\r\nEndFragment:" + end +
                    "\r\n<html><body>frag</body></html>");
}

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Refusal is set after the formats are placed, so the named format sits on the clipboard while the
// reader's own registration of that name yields 0 and it cannot look the format up.
Put with_refused(Put put, std::string name) {
    return [put, name](FakeClipboard& cb) {
        put(cb);
        cb.refuse_registration(name);
    };
}

// Rows cover the edges of each rule. A drive root alone gives empty text. An empty or malformed
// drop list falls through. 24-bit and compression-3 bitmaps are rejected, and a lone rejected
// bitmap gives nothing. Equal, reversed or out-of-range fragment offsets keep the whole HTML
// block. Text made only of spaces, tabs, line breaks, U+3000 or U+00A0 counts as blank, but U+200B
// does not. Text that is not blank is kept untrimmed, and a text block under 4 bytes counts as
// absent.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadClipboard,
    ::testing::Values(
        ReadCase{"empty_clipboard", formats({}), std::nullopt},
        ReadCase{"plain_text", formats({{"CF_UNICODETEXT", unicode_text("hello 世界")}}),
                 text_item("hello 世界")},
        ReadCase{"viewer_ignore_marker_wins",
                 formats({{"CF_UNICODETEXT", unicode_text("secret")},
                          {"Clipboard Viewer Ignore", {}}}),
                 std::nullopt},
        ReadCase{"exclude_marker_wins_over_files_and_image",
                 formats({{"CF_HDROP", hdrop({"C:\\a.txt"})},
                          {"CF_DIB", kPicture},
                          {"ExcludeClipboardContentFromMonitorProcessing", bytes_of("1")}}),
                 std::nullopt},
        ReadCase{"marker_without_format_id_is_not_honoured",
                 with_refused(formats({{"CF_UNICODETEXT", unicode_text("x")},
                                       {"Clipboard Viewer Ignore", {}}}),
                              "Clipboard Viewer Ignore"),
                 text_item("x")},
        ReadCase{"files_win_over_image_and_text",
                 formats({{"CF_DIB", kPicture},
                          {"CF_UNICODETEXT", unicode_text("t")},
                          {"CF_HDROP", hdrop({"C:\\docs\\a.txt", "D:\\pics\\"})}}),
                 files_item({"C:\\docs\\a.txt", "D:\\pics\\"}, "a.txt\npics")},
        ReadCase{"drive_root_alone_gives_files_with_empty_text",
                 formats({{"CF_HDROP", hdrop({"C:\\"})}}), files_item({"C:\\"}, "")},
        ReadCase{"empty_drop_list_falls_through_to_image",
                 formats({{"CF_HDROP", hdrop({})}, {"CF_DIB", kPicture}}), image_item(kPicture)},
        ReadCase{"malformed_drop_list_falls_through_to_text",
                 formats({{"CF_HDROP", Bytes(12, 0)}, {"CF_UNICODETEXT", unicode_text("t")}}),
                 text_item("t")},
        ReadCase{"image_wins_over_text",
                 formats({{"CF_UNICODETEXT", unicode_text("t")}, {"CF_DIB", kPicture}}),
                 image_item(kPicture)},
        ReadCase{"24_bit_bitmap_falls_through_to_text",
                 formats({{"CF_DIB", dib(small_picture(), {.bit_count = 24})},
                          {"CF_UNICODETEXT", unicode_text("t")}}),
                 text_item("t")},
        ReadCase{"bitfields_bitmap_falls_through_to_html",
                 formats({{"CF_DIB", dib(small_picture(), {.compression = 3})},
                          {"HTML Format", kHtmlB}}),
                 text_item("", "<b>B</b>")},
        ReadCase{"empty_bitmap_block_is_absent",
                 formats({{"CF_DIB", {}}, {"CF_UNICODETEXT", unicode_text("t")}}), text_item("t")},
        ReadCase{"rejected_bitmap_alone_records_nothing",
                 formats({{"CF_DIB", dib(small_picture(), {.bit_count = 24})}}), std::nullopt},
        ReadCase{"text_with_html_fragment",
                 formats({{"CF_UNICODETEXT", unicode_text("B")}, {"HTML Format", kHtmlB}}),
                 text_item("B", "<b>B</b>")},
        ReadCase{"html_alone_gives_empty_text",
                 formats({{"HTML Format", kHtmlB}}), text_item("", "<b>B</b>")},
        ReadCase{"fragment_offsets_equal_keep_whole_block",
                 formats({{"HTML Format", html_block_with("60", "60")}}),
                 text_item("", str(html_block_with("60", "60")))},
        ReadCase{"fragment_offsets_reversed_keep_whole_block",
                 formats({{"HTML Format", html_block_with("70", "60")}}),
                 text_item("", str(html_block_with("70", "60")))},
        ReadCase{"fragment_past_end_keeps_whole_block",
                 formats({{"HTML Format", html_block_with("60", "999")}}),
                 text_item("", str(html_block_with("60", "999")))},
        ReadCase{"html_without_format_id_is_left_out",
                 with_refused(formats({{"CF_UNICODETEXT", unicode_text("t")},
                                       {"HTML Format", kHtmlB}}),
                              "HTML Format"),
                 text_item("t")},
        ReadCase{"white_space_alone_records_nothing",
                 formats({{"CF_UNICODETEXT", unicode_text(" \t\r\n\u3000\u00a0")}}), std::nullopt},
        ReadCase{"white_space_text_and_html_record_nothing",
                 formats({{"CF_UNICODETEXT", unicode_text("  ")}, {"HTML Format", cf_html(" \n ")}}),
                 std::nullopt},
        ReadCase{"text_is_kept_untrimmed",
                 formats({{"CF_UNICODETEXT", unicode_text("  x \n")}}), text_item("  x \n")},
        ReadCase{"blank_text_kept_beside_html",
                 formats({{"CF_UNICODETEXT", unicode_text(" ")}, {"HTML Format", kHtmlB}}),
                 text_item(" ", "<b>B</b>")},
        ReadCase{"zero_width_space_is_not_blank",
                 formats({{"CF_UNICODETEXT", unicode_text("\u200b")}}), text_item("\u200b")},
        ReadCase{"text_block_under_4_bytes_is_absent",
                 formats({{"CF_UNICODETEXT", Bytes{'a', 0, 0}}}), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadClipboard, BottomUpAndTopDownBitmapsGiveTheSameItem) {
    FakeClock clock;
    FakeClipboard cb;
    // The same 2 x 2 picture is stored first with positive height (bottom-up rows) and then
    // top-down; the reader must undo either row order.
    cb.set_dib(dib(small_picture()));
    std::optional<CapturedClip> bottom_up = read_clipboard(cb, clock);
    cb.set_dib(dib(small_picture(), {.top_down = true}));
    std::optional<CapturedClip> top_down = read_clipboard(cb, clock);
    ASSERT_TRUE(bottom_up && top_down);
    EXPECT_EQ(*bottom_up, *top_down);
    // Equal hashes matter as well as equal items, since the content hash is what decides whether a
    // clip is a repeat.
    EXPECT_EQ(clip_content_hash(*bottom_up), clip_content_hash(*top_down));
    EXPECT_EQ(bottom_up->width, 2u);
    EXPECT_EQ(bottom_up->height, 2u);
    // The stored image is PNG; decoding it shows the rows are top-down and every alpha is 255,
    // whatever the source alphas were.
    Result<png::Rgba> pixels = png::decode_png(*bottom_up->image);
    ASSERT_TRUE(pixels.ok()) << pixels.error();
    EXPECT_EQ(pixels->pixels, (Bytes{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110,
                                     120, 255}));
}

TEST(ReadClipboard, StopsReadingOnceAnEarlierRuleDecides) {
    FakeClock clock;
    FakeClipboard cb;
    // Calls the Put directly on this clipboard instead of going through the parameterised fixture.
    formats({{"CF_HDROP", hdrop({"C:\\a"})}, {"CF_DIB", kPicture},
             {"CF_UNICODETEXT", unicode_text("t")}})(cb);
    ASSERT_TRUE(read_clipboard(cb, clock));
    // With files present, no call may mention format 8 (CF_DIB) at all, not just reads of it.
    EXPECT_THAT(cb.calls(), Not(Contains(HasSubstr("(8)"))));
    // 13 is CF_UNICODETEXT; its data must not be read once the drop list has decided.
    EXPECT_THAT(cb.calls(), Not(Contains(HasSubstr("read(13)"))));

    // A marker beside a drop list: the marker decides from its presence alone.
    formats({{"Clipboard Viewer Ignore", {}}, {"CF_HDROP", hdrop({"C:\\a"})}})(cb);
    // The log is cleared after set-up, so only the reader's own calls are checked.
    cb.clear_calls();
    EXPECT_FALSE(read_clipboard(cb, clock));
    // No format's data is read, yet the clipboard is still closed, as the last call shows.
    EXPECT_THAT(cb.calls(), Not(Contains(HasSubstr("read("))));
    EXPECT_EQ(cb.calls().back(), "close");
}

TEST(OpenClipboardWithRetry, TwelveAttemptsTenMillisecondsApart) {
    FakeClock clock;
    clock.set_auto_advance(true);
    FakeClipboard cb;
    const int64_t t0 = clock.now_ms();

    // Eleven failures then a success: a 10 ms pause follows each failed attempt, so 11 x 10 = 110
    // ms pass before the twelfth attempt opens.
    cb.fail_next_opens(11);
    ASSERT_TRUE(open_clipboard_with_retry(cb, clock));
    EXPECT_EQ(clock.now_ms() - t0, 110);
    // A successful open leaves the clipboard open for the caller, who must close it.
    cb.close();

    // Held by another program, every attempt fails: twelve attempts and twelve pauses give 120
    // more milliseconds.
    cb.set_held_by_other(true);
    cb.clear_calls();
    EXPECT_FALSE(open_clipboard_with_retry(cb, clock));
    EXPECT_EQ(clock.now_ms() - t0, 110 + 120);  // the pause after the twelfth too
    // No further call follows the twelfth failed attempt, and the failures never lead to a close.
    EXPECT_EQ(cb.calls(), std::vector<std::string>(12, "try_open -> false"));
}

TEST(ReadClipboard, BusyClipboardGivesNothingAndReadsNothing) {
    FakeClock clock;
    clock.set_auto_advance(true);
    FakeClipboard cb;
    cb.set_text("x");
    // Twelve failures use up every attempt, so nothing is read and no close is made, since the
    // clipboard was never opened.
    cb.fail_next_opens(12);
    EXPECT_FALSE(read_clipboard(cb, clock));
    EXPECT_THAT(cb.calls(), Not(Contains(HasSubstr("read("))));
    EXPECT_THAT(cb.calls(), Not(Contains("close")));

    // One failure fewer lets the final attempt succeed and the text be read.
    cb.fail_next_opens(11);
    EXPECT_EQ(read_clipboard(cb, clock), text_item("x"));
}

TEST(RegisterClipboardFormat, ZeroWhenRefused) {
    FakeClipboard cb;
    const uint32_t id = register_clipboard_format(cb, "HTML Format");
    EXPECT_NE(id, 0u);
    // A second registration of the same name returns the same id.
    EXPECT_EQ(register_clipboard_format(cb, "HTML Format"), id);
    cb.refuse_registration("Preferred DropEffect");
    // A refused registration gives 0, the value callers take as "no format".
    EXPECT_EQ(register_clipboard_format(cb, "Preferred DropEffect"), 0u);
}

}  // namespace
}  // namespace quorvel::winclip
