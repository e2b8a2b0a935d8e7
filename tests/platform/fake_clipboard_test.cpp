#include "platform/fake/clipboard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace quorvel::platform::fake {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Runs `f` on a thread of its own and waits for it, so that it plays a second
// party (the watcher against the main thread).
template <typename F>
auto on_other_thread(F f) {
    decltype(f()) result{};
    std::thread t([&] { result = f(); });
    t.join();
    return result;
}

TEST(FakeClipboard, OneHolderAtATimeAcrossThreads) {
    FakeClipboard cb;
    ASSERT_TRUE(cb.try_open());
    EXPECT_FALSE(on_other_thread([&] { return cb.try_open(); }));
    // The other thread may not use or release what it does not hold.
    EXPECT_FALSE(on_other_thread([&] { return cb.read(kCfUnicodeText).has_value(); }));
    on_other_thread([&] {
        cb.close();
        return 0;
    });
    EXPECT_TRUE(cb.is_open());

    cb.close();
    EXPECT_TRUE(on_other_thread([&] {
        bool ok = cb.try_open();
        cb.close();
        return ok;
    }));
    EXPECT_THAT(cb.violations(), ElementsAre("read without holding the clipboard",
                                             "close without holding the clipboard"));
}

TEST(FakeClipboard, MisuseIsListedNotFatal) {
    FakeClipboard cb;
    cb.set_text("x");
    EXPECT_FALSE(cb.read(kCfUnicodeText));  // not open
    EXPECT_FALSE(cb.is_format_available(kCfUnicodeText));
    EXPECT_FALSE(cb.empty().ok());
    cb.close();  // never opened

    ASSERT_TRUE(cb.try_open());
    EXPECT_FALSE(cb.try_open());  // a second open by the holder
    Status s = cb.write(kCfUnicodeText, unicode_text_block("y"));
    EXPECT_FALSE(s.ok());  // without empty()
    cb.close();
    cb.close();

    EXPECT_EQ(cb.text(), "x");  // the failed write changed nothing
    EXPECT_THAT(cb.violations(),
                ElementsAre("read without holding the clipboard",
                            "is_format_available without holding the clipboard",
                            "empty without holding the clipboard", "close without holding the clipboard",
                            "try_open while this thread holds the clipboard", "write without empty",
                            "close without holding the clipboard"));
}

TEST(FakeClipboard, SequenceMovesOncePerChangeAndOnlyForChanges) {
    FakeClipboard cb;
    const uint32_t start = cb.sequence_number();
    EXPECT_NE(start, 0u);

    cb.set_text("a");  // another program
    const uint32_t after_other = cb.sequence_number();
    EXPECT_NE(after_other, start);

    // Reading changes nothing.
    ASSERT_TRUE(cb.try_open());
    EXPECT_TRUE(cb.read(kCfUnicodeText));
    cb.close();
    EXPECT_EQ(cb.sequence_number(), after_other);

    // A write bracket is one change, seen at close, however many formats it holds.
    ASSERT_TRUE(cb.try_open());
    ASSERT_TRUE(cb.empty().ok());
    ASSERT_TRUE(cb.write(kCfUnicodeText, unicode_text_block("b")).ok());
    ASSERT_TRUE(cb.write(cb.register_format(kHtmlFormatName), {1, 2, 3}).ok());
    EXPECT_EQ(cb.sequence_number(), after_other);
    cb.close();
    const uint32_t after_write = cb.sequence_number();
    EXPECT_NE(after_write, after_other);

    cb.set_unreachable(true);
    EXPECT_EQ(cb.sequence_number(), 0u);
    cb.set_unreachable(false);
    EXPECT_EQ(cb.sequence_number(), after_write);
}

TEST(FakeClipboard, RegisteredIdsAreStableByNameAndCaseInsensitive) {
    FakeClipboard cb;
    const uint32_t html = cb.register_format(kHtmlFormatName);
    const uint32_t drop = cb.register_format(kPreferredDropEffectName);
    const uint32_t ignore = cb.register_format(kClipboardViewerIgnoreName);
    const uint32_t exclude = cb.register_format(kExcludeFromMonitorName);

    for (uint32_t id : {html, drop, ignore, exclude}) EXPECT_GE(id, 0xC000u);
    EXPECT_EQ(std::set<uint32_t>({html, drop, ignore, exclude}).size(), 4u);
    EXPECT_EQ(cb.register_format("HTML Format"), html);
    EXPECT_EQ(cb.register_format("html format"), html);
    EXPECT_EQ(cb.register_format(""), 0u);

    cb.refuse_registration("Preferred DropEffect");
    EXPECT_EQ(cb.register_format(kPreferredDropEffectName), 0u);
    EXPECT_EQ(cb.register_format(kHtmlFormatName), html);

    // Content put by name is found under the same id.
    cb.add_named_format(kClipboardViewerIgnoreName, {});
    ASSERT_TRUE(cb.try_open());
    EXPECT_TRUE(cb.is_format_available(ignore));
    EXPECT_FALSE(cb.is_format_available(exclude));
    cb.close();
}

TEST(FakeClipboard, ScriptedOpenAndWriteFailures) {
    FakeClipboard cb;
    cb.fail_next_opens(3);
    EXPECT_FALSE(cb.try_open());
    EXPECT_FALSE(cb.try_open());
    EXPECT_FALSE(cb.try_open());
    ASSERT_TRUE(cb.try_open());
    cb.close();

    cb.set_held_by_other(true);
    EXPECT_FALSE(cb.try_open());
    cb.set_held_by_other(false);

    // A refused format fails alone; the formats around it stay offered.
    cb.refuse_format(kCfHdrop);
    ASSERT_TRUE(cb.try_open());
    ASSERT_TRUE(cb.empty().ok());
    EXPECT_TRUE(cb.write(kCfDib, {1}).ok());
    EXPECT_FALSE(cb.write(kCfHdrop, {2}).ok());
    EXPECT_TRUE(cb.write(kCfUnicodeText, {3, 0}).ok());
    cb.close();
    EXPECT_THAT(cb.contents(), ElementsAre(Pair(kCfDib, Bytes{1}), Pair(kCfUnicodeText, Bytes{3, 0})));

    cb.fail_next_writes(1);
    ASSERT_TRUE(cb.try_open());
    ASSERT_TRUE(cb.empty().ok());
    EXPECT_FALSE(cb.write(kCfDib, {4}).ok());
    EXPECT_TRUE(cb.write(kCfDib, {5}).ok());
    cb.close();
    EXPECT_THAT(cb.contents(), ElementsAre(Pair(kCfDib, Bytes{5})));
    EXPECT_EQ(cb.successful_opens(), cb.closes());
    EXPECT_THAT(cb.violations(), IsEmpty());
}

TEST(FakeClipboard, UnicodeTextBlockRoundTrips) {
    // "A", "中" (one unit) and U+1F600 (a surrogate pair), then the NUL unit.
    EXPECT_EQ(unicode_text_block("A中😀"),
              (Bytes{0x41, 0x00, 0x2D, 0x4E, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00}));
    EXPECT_EQ(unicode_text_block(""), (Bytes{0, 0}));

    FakeClipboard cb;
    cb.set_text("拾墨台 Quorvel\r\n");
    EXPECT_EQ(cb.text(), "拾墨台 Quorvel\r\n");
    // Text stops at the first NUL unit, as a reader of the block would.
    cb.set_contents({{kCfUnicodeText, Bytes{'a', 0, 0, 0, 'b', 0, 0, 0}}});
    EXPECT_EQ(cb.text(), "a");
}

TEST(FakeClipboard, DibBlockIsBottomUpBgrUnlessTopDown) {
    // 2 × 2, top row red then green, bottom row blue then white.
    const Bytes rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128, 255, 255, 255, 0};
    const Bytes dib = dib32_block(2, 2, rgba);
    ASSERT_EQ(dib.size(), 40u + 16u);
    EXPECT_EQ(dib[0], 40);                // header size
    EXPECT_EQ(dib[4], 2);                 // width
    EXPECT_EQ(dib[8], 2);                 // height, positive: bottom-up
    EXPECT_EQ(dib[14], 32);               // bits per pixel
    EXPECT_EQ(dib[16], 0);                // BI_RGB
    EXPECT_EQ(dib[20], 16);               // image size
    const Bytes first_row(dib.begin() + 40, dib.begin() + 48);
    EXPECT_EQ(first_row, (Bytes{255, 0, 0, 128, 255, 255, 255, 0}));  // bottom row, BGRA

    const Bytes top_down = dib32_block(2, 2, rgba, true);
    EXPECT_EQ(top_down[8], 0xFE);  // -2
    EXPECT_EQ(Bytes(top_down.begin() + 40, top_down.begin() + 48),
              (Bytes{0, 0, 255, 255, 0, 255, 0, 255}));  // top row first
}

}  // namespace
}  // namespace quorvel::platform::fake
