/*
 * Drives the clip action commands through the fixture's command path, using a fake clipboard, a
 * fake desktop key sender and a clock the test controls. The commands covered are copy and paste
 * of stored clips and plain text, pinning and pin reordering. ClipActionsTest installs the clip
 * bodies with a panel service that takes a snapshot when it is called: the time, the ignore
 * deadline, the clipboard text and the keys sent so far. Each test can then check the order of
 * steps: write, set the ignore deadline, hand back to the panel, wait, send Ctrl+V. Copy paths are
 * expected to set a 1200 ms ignore window, and paste paths 1600 ms with a 140 ms wait before the
 * keys. MovePinTest adds three pinned rows and one unpinned row, and reads back the pinned texts
 * in pinned_at order to check reordering.
 */
#include "commands/clip_actions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "base/png.hpp"
#include "commands/app_fixture.hpp"
#include "commands/bodies.hpp"
#include "commands/vault_crypto.hpp"
#include "platform/fake/desktop.hpp"

namespace quorvel::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using KeyEvent = platform::fake::KeyEvent;

// The whole key sequence a paste must produce: Control down, V down, V up, Control up. Tests
// compare the full fake desktop log against it, so an extra or reordered event fails.
const std::vector<KeyEvent> kCtrlV = {{"Control", true}, {"V", true}, {"V", false}, {"Control", false}};

// bodies_ and platform_ come from AppFixture. hides_ gets one entry for each call of the panel
// service installed here.
class ClipActionsTest : public testing::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // Installed after AppFixture::SetUp, so the bodies bind to this fixture's recording panel
        // service rather than to none.
        install_clip_action_bodies(bodies_, services());
        // A known prior text lets the failure tests show that the clipboard kept what it had.
        platform_.clipboard.set_text("before");
        // Clearing the call log keeps this setup write out of the checks that expect no clipboard
        // calls at all.
        platform_.clipboard.clear_calls();
    }

    // The panel's hand-back, recorded with what it found when it ran.
    ClipActionServices services() {
        return {.hide_panel_and_restore_focus = [this](app::App& a) {
            hides_.push_back({clock_->now_ms(), a.state().ignore_clipboard_until_ms.load(),
                              platform_.clipboard.text().value_or("<none>"), platform_.desktop.key_events().size()});
        }};
    }

    // Builds the argument object the clip commands read; 404 gives {"id":404}.
    std::string id_args(int64_t id) { return "{\"id\":" + std::to_string(id) + "}"; }

    // Absolute clock time in ms until which clipboard changes are to be ignored. It is 0 in a
    // fresh fixture, as the not-found and locked tests assert.
    int64_t ignore_until() { return state().ignore_clipboard_until_ms.load(); }

    // Setting a key in the locked vault key slot is what the sealed-item test treats as unlocking.
    void unlock(const crypto::Key32& key) { state().vault_key.lock()->set(key); }

    // One snapshot per hand-back, taken inside the panel service rather than after the command
    // returns.
    struct Hide {
        int64_t at_ms;
        int64_t ignore_until_ms;
        std::string clipboard_text;
        size_t keys_sent;
    };
    std::vector<Hide> hides_;
};

TEST_F(ClipActionsTest, CopyClipWritesTheItemAndIgnoresTheClipboardFor1200Ms) {
    // Both text and HTML are given, so the write puts two formats on the clipboard.
    const int64_t id = insert_clip({.text = "hello", .html = "<b>hello</b>"});
    const int64_t t0 = clock_->now_ms();
    EXPECT_EQ(answer("copy_clip", id_args(id)), "null");
    EXPECT_EQ(platform_.clipboard.text(), "hello");
    EXPECT_EQ(platform_.clipboard.contents().size(), 2u);  // with "HTML Format"
    // The window is measured from the clock at the call; if t0 were 1000, the deadline would be
    // 2200.
    EXPECT_EQ(ignore_until(), t0 + 1200);
    // Copying neither hands back to the panel nor sends keys.
    EXPECT_TRUE(hides_.empty());
    EXPECT_THAT(platform_.desktop.key_events(), IsEmpty());
}

TEST_F(ClipActionsTest, PasteClipWritesThenIgnoresThenHandsBackThenWaitsThenSendsCtrlV) {
    const int64_t id = insert_clip({.text = "paste me"});
    const int64_t t0 = clock_->now_ms();
    // The paste's wait is the only thing that moves the fake clock during the call, which is what
    // lets the 140 ms be read off below.
    EXPECT_EQ(answer("paste_clip", id_args(id)), "null");

    // At the hand-back the item is on the clipboard, the watcher is already
    // told to look away for 1600 ms, and no key has been sent yet.
    ASSERT_EQ(hides_.size(), 1u);
    // The hand-back happens before the wait, at the unchanged time t0.
    EXPECT_EQ(hides_[0].at_ms, t0);
    EXPECT_EQ(hides_[0].ignore_until_ms, t0 + 1600);
    EXPECT_EQ(hides_[0].clipboard_text, "paste me");
    EXPECT_EQ(hides_[0].keys_sent, 0u);
    // Then 140 ms through the clock, then Ctrl+V as four key events.
    EXPECT_EQ(clock_->now_ms(), t0 + 140);
    EXPECT_EQ(platform_.desktop.key_events(), kCtrlV);
    // The wait does not renew the deadline: it stays at the value set before the hand-back.
    EXPECT_EQ(ignore_until(), t0 + 1600);
}

TEST_F(ClipActionsTest, PasteTextAndCopyTextUseTheSameRoad) {
    const int64_t t0 = clock_->now_ms();
    EXPECT_EQ(answer("copy_text", R"({"text":""})"), "null");  // an empty text is written too
    EXPECT_EQ(platform_.clipboard.text(), "");
    EXPECT_EQ(ignore_until(), t0 + 1200);
    EXPECT_TRUE(hides_.empty());

    // Leading spaces, non-ASCII text and a trailing newline come back unchanged, so paste_text
    // writes its argument as given.
    EXPECT_EQ(answer("paste_text", R"({"text":"  片段\n"})"), "null");
    EXPECT_EQ(platform_.clipboard.text(), "  片段\n");
    ASSERT_EQ(hides_.size(), 1u);
    // Still measured from t0, because copy_text did not advance the clock.
    EXPECT_EQ(hides_[0].ignore_until_ms, t0 + 1600);
    EXPECT_EQ(clock_->now_ms(), t0 + 140);
    EXPECT_EQ(platform_.desktop.key_events(), kCtrlV);
}

TEST_F(ClipActionsTest, ImageItemIsReadFromTheDataDirectory) {
    // A name of 64 characters plus .png, written under data_dir()/images, where the command is
    // expected to look.
    const std::string name = std::string(64, 'a') + ".png";
    // A 1x1 picture with one RGBA pixel. The same value is fed to dib_block below, so the
    // clipboard block can be compared exactly.
    auto png_bytes = png::encode_png(png::Rgba{1, 1, {1, 2, 3, 4}});
    ASSERT_TRUE(png_bytes.ok());
    std::filesystem::create_directories(data_dir() / "images");
    std::ofstream(data_dir() / "images" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png_bytes->data()), static_cast<std::streamsize>(png_bytes->size()));
    const int64_t id = insert_clip({.kind = "image", .image_file = name});

    EXPECT_EQ(answer("copy_clip", id_args(id)), "null");
    // The block placed on the clipboard must equal dib_block built from the same pixel.
    EXPECT_EQ(platform_.clipboard.data(8), winclip::dib_block(png::Rgba{1, 1, {1, 2, 3, 4}}));
    // Copying an image also leaves a PNG copy at temp/clip-paste.png under the data directory.
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "temp" / "clip-paste.png"));

    // The picture was cleaned away since: the clipboard keeps what it had.
    std::filesystem::remove(data_dir() / "images" / name);
    // Reset so the next check shows that the failed paste wrote nothing.
    platform_.clipboard.set_text("before");
    // When the file is gone, the command answers with an error, leaves the clipboard text alone
    // and does not hand back.
    EXPECT_EQ(answer("paste_clip", id_args(id)), "error: 图片文件已被清理，无法粘贴");
    EXPECT_EQ(platform_.clipboard.text(), "before");
    EXPECT_TRUE(hides_.empty());
    // And a row without a stored picture.
    const int64_t bare = insert_clip({.kind = "image"});
    // A row with no image_file gets a different error from a row whose file was removed.
    EXPECT_EQ(answer("copy_clip", id_args(bare)), "error: 图片文件缺失");
}

TEST_F(ClipActionsTest, MissingItemAnswersNotFoundAndTouchesNothing) {
    for (const char* name : {"copy_clip", "paste_clip"}) {
        // Id 404 is never inserted, so both commands must give the not-found error.
        EXPECT_EQ(answer(name, id_args(404)), "error: 片段不存在") << name;
    }
    // No clipboard call at all and a deadline still at 0: a failed lookup neither opens the
    // clipboard nor blinds the watcher.
    EXPECT_THAT(platform_.clipboard.calls(), IsEmpty());
    EXPECT_EQ(ignore_until(), 0);
    EXPECT_TRUE(hides_.empty());
}

TEST_F(ClipActionsTest, SealedItemWhileLockedGivesVaultLockedBeforeAnythingIsWritten) {
    crypto::Key32 key{};
    // A 32-byte key of all 7s; the row's text column holds the sealed form, not the plain text.
    key.fill(7);
    auto sealed = vault_encrypt(key, "秘密");
    ASSERT_TRUE(sealed.ok());
    const int64_t id = insert_clip({.text = *sealed, .encrypted = true});

    for (const char* name : {"paste_clip", "copy_clip"}) {
        // Both commands answer VAULT_LOCKED while no key is set, and they are checked before any
        // state can change.
        EXPECT_EQ(answer(name, id_args(id)), "error: VAULT_LOCKED") << name;
    }
    EXPECT_THAT(platform_.clipboard.calls(), IsEmpty());  // not even opened
    EXPECT_EQ(platform_.clipboard.text(), "before");
    EXPECT_EQ(ignore_until(), 0);
    EXPECT_TRUE(hides_.empty());
    EXPECT_THAT(platform_.desktop.key_events(), IsEmpty());

    // Unlocked, the same item is pasted as its plain text alone.
    unlock(key);
    EXPECT_EQ(answer("paste_clip", id_args(id)), "null");
    EXPECT_EQ(platform_.clipboard.text(), "秘密");
    // Only one format is written for a decrypted item, against two for the text-and-HTML item.
    EXPECT_EQ(platform_.clipboard.contents().size(), 1u);
    EXPECT_EQ(platform_.desktop.key_events(), kCtrlV);

    // Under another key the opener's own text comes back.
    key.fill(8);
    unlock(key);
    // A key of all 8s fails decryption, so the command returns the decrypt error instead of
    // writing.
    EXPECT_EQ(answer("copy_clip", id_args(id)), "error: 解密失败：主密码不正确或数据已损坏");
}

TEST_F(ClipActionsTest, FailedWriteKeepsThePanelAndSendsNoKeys) {
    const int64_t id = insert_clip({.text = "t", .html = "<b>t</b>"});

    // Busy: the clipboard was never emptied, so nothing is ignored.
    platform_.clipboard.set_held_by_other(true);
    // Both paste commands answer the busy error when another holder has the clipboard.
    EXPECT_EQ(answer("paste_clip", id_args(id)), "error: 打开剪贴板失败（被其他程序占用）");
    EXPECT_EQ(answer("paste_text", R"({"text":"x"})"), "error: 打开剪贴板失败（被其他程序占用）");
    // The deadline is still 0, since nothing on the clipboard changed.
    EXPECT_EQ(ignore_until(), 0);
    platform_.clipboard.set_held_by_other(false);

    // A refused format after the clipboard was emptied: part of the item is
    // there, and the watcher must not record it.
    platform_.clipboard.refuse_format(platform_.clipboard.register_format("HTML Format"));
    const int64_t t0 = clock_->now_ms();
    EXPECT_EQ(answer("paste_clip", id_args(id)), "error: 写入剪贴板失败");
    EXPECT_EQ(platform_.clipboard.text(), "t");
    // The deadline is set even though the write failed, because the text did change; paste uses
    // 1600.
    EXPECT_EQ(ignore_until(), t0 + 1600);
    EXPECT_EQ(answer("copy_clip", id_args(id)), "error: 写入剪贴板失败");
    // copy_clip overwrites the deadline with t0 + 1200, lower than before, so the latest command's
    // window replaces the earlier one rather than the larger being kept.
    EXPECT_EQ(ignore_until(), t0 + 1200);

    // A failed write hands back nothing and sends no keys.
    EXPECT_TRUE(hides_.empty());
    EXPECT_THAT(platform_.desktop.key_events(), IsEmpty());
}

TEST_F(ClipActionsTest, PasteWithoutThePanelServiceIsNotAvailableYet) {
    // Empty services give the bodies no panel hand-back.
    install_clip_action_bodies(bodies_, {});
    const int64_t id = insert_clip({.text = "t"});
    // Without the hand-back, both paste commands answer not-implemented with their own name,
    // before any clipboard call.
    EXPECT_EQ(answer("paste_clip", id_args(id)), "error: 尚未实现: paste_clip");
    EXPECT_EQ(answer("paste_text", R"({"text":"x"})"), "error: 尚未实现: paste_text");
    EXPECT_THAT(platform_.clipboard.calls(), IsEmpty());
    EXPECT_EQ(answer("copy_clip", id_args(id)), "null");  // copying needs no panel
}

TEST_F(ClipActionsTest, SnippetPasteTakesTheSameWriter) {
    // Rebuilds the full set of own bodies, with snippet paste wired to this fixture's recording
    // panel service and the test KDF.
    bodies_ = own_command_bodies({.paste = snippet_paste_services(services()), .vault_kdf = testing::kTestKdf});
    auto saved = run("save_snippet", R"({"abbr":"sig","title":"","content":"Best regards"})");
    ASSERT_TRUE(saved.ok()) << saved.error();
    const int64_t t0 = clock_->now_ms();
    // save_snippet answers the new id as JSON text, which stoll turns back into a number.
    EXPECT_EQ(answer("paste_snippet", id_args(std::stoll(saved->text))), "null");
    EXPECT_EQ(platform_.clipboard.text(), "Best regards");
    EXPECT_EQ(ignore_until(), t0 + 1600);
    EXPECT_EQ(platform_.desktop.key_events(), kCtrlV);

    // A partial write still raises the window, then fails the paste.
    platform_.desktop.clear_key_events();
    // Refuses one clipboard format, so the snippet write is only partial.
    platform_.clipboard.refuse_format(13);
    // Moving the clock makes the second deadline clearly different from the first.
    clock_->advance_ms(5000);
    EXPECT_EQ(answer("paste_snippet", id_args(std::stoll(saved->text))), "error: 写入剪贴板失败");
    // Worked: the first paste ended at t0 + 140, plus the 5000 ms advance, plus the 1600 ms paste
    // window.
    EXPECT_EQ(ignore_until(), t0 + 140 + 5000 + 1600);
    // The failed paste sends no keys, so the log cleared above stays empty.
    EXPECT_THAT(platform_.desktop.key_events(), IsEmpty());
}

TEST_F(ClipActionsTest, TogglePinSetsRenewsAndClears) {
    const int64_t id = insert_clip({.text = "a"});
    const int64_t t0 = clock_->now_ms();
    EXPECT_EQ(answer("toggle_pin", "{\"id\":" + std::to_string(id) + ",\"pinned\":true}"), "null");
    EXPECT_EQ(column(id, "pinned"), "1");
    // pinned_at takes the clock time in ms at the call.
    EXPECT_EQ(column(id, "pinned_at"), std::to_string(t0));

    clock_->advance_ms(25);  // pinning again renews the time
    EXPECT_EQ(answer("toggle_pin", "{\"id\":" + std::to_string(id) + ",\"pinned\":true}"), "null");
    EXPECT_EQ(column(id, "pinned_at"), std::to_string(t0 + 25));

    EXPECT_EQ(answer("toggle_pin", "{\"id\":" + std::to_string(id) + ",\"pinned\":false}"), "null");
    EXPECT_EQ(column(id, "pinned"), "0");
    // Unpinning zeroes pinned_at as well as the flag.
    EXPECT_EQ(column(id, "pinned_at"), "0");

    EXPECT_EQ(answer("toggle_pin", R"({"id":999,"pinned":true})"), "null");  // no such row: still null
}

// Pinned items in list order (newest pinned_at first), by their text.
class MovePinTest : public ClipActionsTest {
protected:
    void SetUp() override {
        ClipActionsTest::SetUp();
        // pinned_at values of 300, 200 and 100 give the list order A, B, C. D stays unpinned with
        // pinned_at 0.
        ids_["A"] = insert_clip({.text = "A", .pinned = true, .pinned_at = 300});
        ids_["B"] = insert_clip({.text = "B", .pinned = true, .pinned_at = 200});
        ids_["C"] = insert_clip({.text = "C", .pinned = true, .pinned_at = 100});
        ids_["D"] = insert_clip({.text = "D"});  // not pinned
    }

    std::string pinned_order() {
        std::string order;
        auto db = state().database.lock();
        // Reads only the pinned rows, newest pinned_at first, and joins their texts into one
        // string such as "ABC".
        auto st = db->prepare("SELECT text FROM clips WHERE pinned = 1 ORDER BY pinned_at DESC");
        EXPECT_TRUE(st.ok());
        while (*st->step()) order += st->column_text(0);
        return order;
    }

    // Maps each text to its row id, so cases can name items by their letter.
    std::map<std::string, int64_t> ids_;
};

TEST_F(MovePinTest, ExchangesWithTheNeighbourAndLeavesTheRestInPlace) {
    struct Case {
        std::string item;
        int64_t dir;
        std::string order;
    };
    // The item trades places with the one dir positions away, negative meaning toward the top, and
    // the others stay put. A with 2 swaps with C to give CBA, not BCA. A target outside the list,
    // 0, the int64 extremes, an unpinned row and an unknown id all leave ABC.
    for (const Case& c : {
             Case{"B", -1, "BAC"},
             Case{"B", 1, "ACB"},  // moving down must not jump to the top
             Case{"A", 2, "CBA"},
             Case{"C", -2, "CBA"},
             Case{"A", -1, "ABC"},  // first item up
             Case{"C", 1, "ABC"},   // last item down
             Case{"B", 0, "ABC"},
             Case{"A", INT64_MAX, "ABC"},
             Case{"C", INT64_MIN, "ABC"},
             Case{"D", 1, "ABC"},  // not pinned
             Case{"?", 1, "ABC"},  // no such row
         }) {
        SCOPED_TRACE(c.item + " " + std::to_string(c.dir));
        // Each case restores the same pinned_at values first, so cases do not depend on one
        // another.
        exec("UPDATE clips SET pinned_at = CASE text WHEN 'A' THEN 300 WHEN 'B' THEN 200 WHEN 'C' THEN 100 "
             "ELSE 0 END");
        // Items missing from ids_ are sent with a fixed id that no row in the setup uses.
        const int64_t id = ids_.count(c.item) ? ids_[c.item] : 12345;
        EXPECT_EQ(answer("move_pin", "{\"id\":" + std::to_string(id) + ",\"dir\":" + std::to_string(c.dir) + "}"),
                  "null");
        EXPECT_EQ(pinned_order(), c.order);
        // D's pinned_at stays 0: moving never touches unpinned rows.
        EXPECT_EQ(column(ids_["D"], "pinned_at"), "0");
    }
}

TEST_F(MovePinTest, DatabaseFailureIsTheCommandsError) {
    // Without the table, every statement fails, and the database's message becomes the command's
    // error unchanged.
    exec("DROP TABLE clips");
    EXPECT_EQ(answer("move_pin", R"({"id":1,"dir":1})"), "error: no such table: clips");
    EXPECT_EQ(answer("toggle_pin", R"({"id":1,"pinned":true})"), "error: no such table: clips");
    EXPECT_EQ(answer("copy_clip", R"({"id":1})"), "error: no such table: clips");
}

}  // namespace
}  // namespace quorvel::commands
