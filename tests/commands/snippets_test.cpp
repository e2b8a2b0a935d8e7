/*
 * Runs the snippet commands through the app fixture's dispatcher, with the paste services replaced
 * by recording fakes. The fake clipboard writer logs each write, checks that the watcher pause is
 * still unset when it runs, and can be made to fail. The fake panel hider logs the clock time it
 * ran at. The paste sequence under test is: count the use, write the clipboard, raise the watcher
 * pause, hide the panel, wait, then send Ctrl+V.
 */
#include "commands/snippets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/app_fixture.hpp"
#include "commands/bodies.hpp"

namespace quorvel::commands {
namespace {

class SnippetCommandsTest : public testing::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        PasteServices paste;
        paste.set_clipboard_text = [this](app::App& a, std::string_view text) -> Status {
            events_.push_back("clipboard:" + std::string(text));
            // The watcher pause must be raised only after the write.
            EXPECT_EQ(a.state().ignore_clipboard_until_ms.load(), 0);
            // Setting clipboard_busy_ makes the write fail with the message that paste_snippet
            // must pass back unchanged.
            if (clipboard_busy_) return err("打开剪贴板失败（被其他程序占用）");
            return {};
        };
        paste.hide_panel_and_restore_focus = [this](app::App&) {
            events_.push_back("hide@" + std::to_string(clock_->now_ms()));
        };
        // Replaces the fixture's command bodies, so every run and answer call here goes through
        // these fakes.
        bodies_ = own_command_bodies({.paste = std::move(paste), .vault_kdf = testing::kTestKdf});
    }

    int64_t save(const std::string& args) {
        auto r = run("save_snippet", args);
        EXPECT_TRUE(r.ok()) << r.error();
        // The command's text answer is the saved id.
        return r.ok() ? std::stoll(r->text) : -1;
    }

    // Returns -1 when the id is not listed.
    int64_t used(int64_t id) {
        for (const auto& s : answer_json("list_snippets", R"({"query":""})")) {
            if (s["id"] == id) return s["usedCount"].get<int64_t>();
        }
        return -1;
    }

    std::vector<std::string> events_;
    bool clipboard_busy_ = false;
};

TEST_F(SnippetCommandsTest, SaveListDeleteThroughTheDispatcher) {
    const int64_t id = save(R"({"id":null,"abbr":" sig ","title":" T ","content":"Best\nregards"})");
    // The omitted id acts like null, and the trimmed abbreviation matches the first save.
    EXPECT_EQ(save(R"({"abbr":"sig","title":"T2","content":"x"})"), id);  // by abbreviation
    EXPECT_EQ(answer("save_snippet", R"({"abbr":"e","title":"","content":""})"), "error: 缩写和内容不能为空");
    // Upper case and a leading ideographic space still find "sig"; updatedAt is the fixture
    // clock's time.
    EXPECT_EQ(answer("list_snippets", R"({"query":"\u3000SIG"})"),
              "[{\"id\":" + std::to_string(id) +
                  R"(,"abbr":"sig","title":"T2","content":"x","usedCount":0,"updatedAt":1700000000000}])");
    EXPECT_EQ(answer("delete_snippet", "{\"id\":" + std::to_string(id) + "}"), "null");
    // Deleting an id that is already gone still answers null.
    EXPECT_EQ(answer("delete_snippet", "{\"id\":" + std::to_string(id) + "}"), "null");
    EXPECT_EQ(answer("list_snippets", R"({"query":""})"), "[]");
}

TEST_F(SnippetCommandsTest, PasteCountsWritesHidesWaitsAndSendsCtrlV) {
    const int64_t id = save(R"({"abbr":"addr","title":"","content":"Street 1"})");
    const int64_t t0 = clock_->now_ms();
    EXPECT_EQ(answer("paste_snippet", "{\"id\":" + std::to_string(id) + "}"), "null");

    EXPECT_EQ(used(id), 1);
    // The watcher pause ends 1600 ms after the paste began.
    EXPECT_EQ(state().ignore_clipboard_until_ms.load(), t0 + 1600);
    // The write comes before the hide, and the hide runs at t0, before the wait moves the clock.
    EXPECT_EQ(events_, (std::vector<std::string>{"clipboard:Street 1", "hide@" + std::to_string(t0)}));
    EXPECT_EQ(clock_->now_ms(), t0 + 140);  // the pause before the keys
    const auto keys = platform_.desktop.calls();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "send_ctrl_v"), 1) << ::testing::PrintToString(keys);
    // A paste is not a save.
    EXPECT_EQ(answer_json("list_snippets", R"({"query":""})")[0]["updatedAt"], t0);
}

TEST_F(SnippetCommandsTest, PasteWithABusyClipboardKeepsTheCountAndSendsNothing) {
    const int64_t id = save(R"({"abbr":"a","title":"","content":"x"})");
    clipboard_busy_ = true;
    EXPECT_EQ(answer("paste_snippet", "{\"id\":" + std::to_string(id) + "}"),
              "error: 打开剪贴板失败（被其他程序占用）");
    // The use is counted before the write, so a failed write still leaves the count at 1.
    EXPECT_EQ(used(id), 1);
    // The pause is not raised, the panel is not hidden and no keys are sent.
    EXPECT_EQ(state().ignore_clipboard_until_ms.load(), 0);
    EXPECT_EQ(events_, (std::vector<std::string>{"clipboard:x"}));
    EXPECT_TRUE(platform_.desktop.calls().empty());
}

TEST_F(SnippetCommandsTest, PasteOfAnUnknownIdTouchesNothing) {
    // An unknown id fails before any clipboard write or hide.
    EXPECT_EQ(answer("paste_snippet", R"({"id":42})"), "error: 短语不存在");
    EXPECT_TRUE(events_.empty());
}

TEST_F(SnippetCommandsTest, PasteWithoutTheClipboardWriterIsNotAvailableYet) {
    // With no paste services the command answers not-implemented and the count stays 0, so nothing
    // is counted before that check.
    bodies_ = own_command_bodies({.paste = {}, .vault_kdf = testing::kTestKdf});
    const int64_t id = save(R"({"abbr":"a","title":"","content":"x"})");
    EXPECT_EQ(answer("paste_snippet", "{\"id\":" + std::to_string(id) + "}"), "error: 尚未实现: paste_snippet");
    EXPECT_EQ(used(id), 0);
}

}  // namespace
}  // namespace quorvel::commands
