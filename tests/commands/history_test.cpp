/*
 * Exercises the history commands through the app fixture: list_clips with its query, kind and
 * limit arguments, get_clip, get_stats, clear_history and delete_clip. Listing tests seed ten rows
 * and map the answered ids back to names, so an expected order reads as names. Pinned rows come
 * first by later pinned_at, and the rest follow newest created_at first. A second fixture writes
 * image and thumbnail files under the data directory, so the deleting commands can be checked for
 * which files they remove and which a failed delete keeps. One test holds the database lock inside
 * an open transaction to show the list does not wait on it.
 */
#include "commands/history.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "commands/app_fixture.hpp"

namespace quorvel::commands {
namespace {

namespace fs = std::filesystem;

// Sixty-four copies of one character give a file name in the shape the image rows use, with ".png"
// appended and "t_" before thumbnails.
std::string hex_name(char c) { return std::string(64, c); }

class HistoryTest : public testing::AppFixture {
protected:
    // One database for the whole listing table.
    void seed() {
        using testing::SeedClip;
        // Created times rise from 100 to 107, so newest-first order has no ties. The two pinned
        // rows have the oldest times yet still lead, pin_new (pinned_at 20) before pin_old (10).
        ids_["hello"] = insert_clip({.text = "hello world", .created_at = 100});
        ids_["percent"] = insert_clip({.text = "50% off", .created_at = 101});
        ids_["abc"] = insert_clip({.text = "abc", .created_at = 102});
        ids_["readme"] = insert_clip({.text = "README.txt", .created_at = 103});
        ids_["files"] = insert_clip({.kind = "files",
                                     .text = "report.pdf",
                                     .files = R"(["C:\\Users\\me\\report.pdf"])",
                                     .created_at = 104});
        ids_["image"] = insert_clip({.kind = "image",
                                     .image_file = hex_name('a') + ".png",
                                     .thumb_file = "t_" + hex_name('a') + ".png",
                                     .bytes = 500,
                                     .created_at = 105});
        ids_["sealed"] = insert_clip({.text = "c2VhbGVkIHRleHQ=", .created_at = 106, .encrypted = true});
        ids_["chinese"] = insert_clip({.text = "中文内容", .html = "<b>needle</b>", .created_at = 107});
        ids_["pin_old"] = insert_clip({.text = "pinned long ago", .pinned = true, .pinned_at = 10, .created_at = 1});
        ids_["pin_new"] = insert_clip({.text = "pinned later", .pinned = true, .pinned_at = 20, .created_at = 2});
    }

    // Names of the listed rows, in order.
    std::vector<std::string> listed(const json::Json& args) {
        auto r = run("list_clips", args.dump());
        EXPECT_TRUE(r.ok()) << r.error();
        // A failed command is reported by the EXPECT and answers an empty list, so the test fails
        // on the comparison instead of reading r->text from an error.
        if (!r.ok()) return {};
        std::vector<std::string> names;
        for (const auto& clip : json::Json::parse(r->text)) {
            std::string name = "?";
            // A linear search over the few seeded ids. An id that was not seeded shows as "?", so
            // an unexpected row still fails the comparison visibly.
            for (const auto& [n, id] : ids_) {
                if (id == clip["id"].get<int64_t>()) name = n;
            }
            names.push_back(name);
        }
        return names;
    }

    std::map<std::string, int64_t> ids_;
};

using Names = std::vector<std::string>;

// Sealed rows match every non-blank query, so "50%" lists sealed (created 106) before percent
// (101). % and _ act as wildcards, so "a_c" finds "abc". The stored path escapes each backslash as
// two, so a query holding one backslash finds nothing. Limits of 0 and -3 both give one row.
// "Text" matches no kind because kinds compare exactly.
TEST_F(HistoryTest, ListClipsTable) {
    seed();
    const Names everything = {"pin_new", "pin_old", "chinese", "sealed",  "image",
                              "files",   "readme",  "abc",     "percent", "hello"};
    struct Case {
        const char* name;
        json::Json args;
        Names expected;
    };
    const std::vector<Case> cases = {
        {"empty query lists all, pinned first", {{"query", ""}, {"kind", "all"}}, everything},
        {"blank query lists all", {{"query", " \t "}, {"kind", "all"}, {"limit", nullptr}}, everything},
        {"ideographic space is blank", {{"query", "\u3000"}, {"kind", "all"}}, everything},
        {"empty kind equals all", {{"query", ""}, {"kind", ""}}, everything},
        {"% is a wildcard", {{"query", "50%"}, {"kind", "all"}}, {"sealed", "percent"}},
        {"_ is a wildcard", {{"query", "a_c"}, {"kind", "all"}}, {"sealed", "abc"}},
        {"ASCII case ignored", {{"query", "readme"}, {"kind", "all"}}, {"sealed", "readme"}},
        {"trimmed before matching", {{"query", "\u3000readme "}, {"kind", "all"}}, {"sealed", "readme"}},
        {"files by name", {{"query", "report"}, {"kind", "all"}}, {"sealed", "files"}},
        {"files by path", {{"query", "Users"}, {"kind", "all"}}, {"sealed", "files"}},
        {"a single backslash is not in the stored path", {{"query", "me\\report"}, {"kind", "files"}}, {}},
        {"Chinese matches itself", {{"query", "中文"}, {"kind", "all"}}, {"chinese", "sealed"}},
        {"html is not searched", {{"query", "needle"}, {"kind", "all"}}, {"sealed"}},
        {"sealed rows in every search", {{"query", "zzz"}, {"kind", "text"}}, {"sealed"}},
        {"no sealed row under image", {{"query", "zzz"}, {"kind", "image"}}, {}},
        {"kind image", {{"query", ""}, {"kind", "image"}}, {"image"}},
        {"kind is exact", {{"query", ""}, {"kind", "Text"}}, {}},
        {"limit 0 gives one", {{"query", ""}, {"kind", "all"}, {"limit", 0}}, {"pin_new"}},
        {"limit -3 gives one", {{"query", ""}, {"kind", "all"}, {"limit", -3}}, {"pin_new"}},
        {"limit 1000 gives all of these", {{"query", ""}, {"kind", "all"}, {"limit", 1000}}, everything},
        {"limit 3", {{"query", ""}, {"kind", "text"}, {"limit", 3}}, {"pin_new", "pin_old", "chinese"}},
    };
    // Every case runs twice: first with the history reader the fixture set up, then on the main
    // connection. Both runs must give the same names.
    for (const Case& c : cases) EXPECT_EQ(listed(c.args), c.expected) << c.name;
    // Without its own reader the list reads on the main connection, alike.
    state().history_reader.set(db::Database{});
    for (const Case& c : cases) EXPECT_EQ(listed(c.args), c.expected) << "main connection: " << c.name;
}

TEST_F(HistoryTest, TheListIsAnsweredWhileAStoreHoldsTheDatabase) {
    seed();
    // Declared before the lock so that, should the list wait for it, the lock
    // goes first and the test fails instead of hanging.
    std::future<json::Json> list;
    // A capture mid-way: its row is written but not committed, under the lock.
    auto db = state().database.lock();
    // BEGIN is never committed here. The lock and the open transaction outlast the list call, so
    // the list must answer without the store's connection.
    ASSERT_TRUE(db->exec("BEGIN; INSERT INTO clips (kind, text, hash, created_at) VALUES ('text', 'half', 'h-half', 999)").ok());
    // The list runs on another thread. If it needed the lock, it would block until this test gave
    // it up.
    list = std::async(std::launch::async, [this] { return answer_json("list_clips", R"({"query":"","kind":"all"})"); });
    // The 60 s bound turns a waiting list into a failure instead of a hang.
    ASSERT_EQ(list.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the list waited for the store";
    const json::Json rows = list.get();
    ASSERT_EQ(rows.size(), 10u);  // the seeded rows, without the uncommitted one
    EXPECT_EQ(rows[0]["id"], ids_["pin_new"]);
    // The transaction is committed while the lock is still held, before the guard is released at
    // the end of the test.
    ASSERT_TRUE(db->exec("COMMIT").ok());
}

TEST_F(HistoryTest, ListedRecordsAreCompleteClipDtos) {
    seed();
    const json::Json list = answer_json("list_clips", R"({"query":"","kind":"all"})");
    ASSERT_EQ(list.size(), 10u);
    const std::vector<std::string> keys = {"id",    "kind",   "preview", "text",      "html",      "files",
                                           "imageUrl", "thumbUrl", "width", "height", "bytes",  "pinned",
                                           "createdAt", "deviceName", "encrypted", "isImage"};
    // Key order is part of the answer: read it from the text, not a map.
    auto r = run("list_clips", R"({"query":"","kind":"image"})");
    ASSERT_TRUE(r.ok());
    size_t pos = 0;
    for (const auto& k : keys) {
        // Each search starts at the previous key's position, so a key that is missing or out of
        // order fails.
        const size_t at = r->text.find("\"" + k + "\":", pos);
        ASSERT_NE(at, std::string::npos) << k << " in " << r->text;
        pos = at;
    }
    for (const auto& clip : list) {
        if (clip["id"] == ids_["sealed"]) {
            // The sealed row's preview is a fixed text, not its stored text.
            EXPECT_EQ(clip["preview"], "加密片段");
            EXPECT_EQ(clip["encrypted"], true);
        }
        if (clip["id"] == ids_["image"]) {
            EXPECT_EQ(clip["isImage"], true);
        }
    }
}

TEST_F(HistoryTest, LimitIsClampedTo500AndDefaultsTo200) {
    // The recursive statement inserts 520 rows with created_at equal to their number, so "row 520"
    // is the newest.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 520) "
         "INSERT INTO clips (kind, text, hash, created_at) SELECT 'text', 'row ' || i, 'h' || i, i FROM n");
    const auto count = [&](const char* args) { return answer_json("list_clips", args).size(); };
    // 1000 clamps to 500, while null or an absent limit gives 200. These are 520 rows, so each
    // count shows the limit and not the table size.
    EXPECT_EQ(count(R"({"query":"","kind":"all","limit":1000})"), 500u);
    EXPECT_EQ(count(R"({"query":"","kind":"all","limit":null})"), 200u);
    EXPECT_EQ(count(R"({"query":"","kind":"all"})"), 200u);
    EXPECT_EQ(count(R"({"query":"","kind":"all","limit":500})"), 500u);
    // Newest first.
    EXPECT_EQ(answer_json("list_clips", R"({"query":"","kind":"all","limit":1})")[0]["text"], "row 520");
}

TEST_F(HistoryTest, ListFailureIsTheDatabaseMessage) {
    exec("DROP TABLE clips");
    // The database message follows "error: " for both commands.
    EXPECT_EQ(answer("list_clips", R"({"query":"","kind":"all"})"), "error: no such table: clips");
    EXPECT_EQ(answer("get_clip", R"({"id":1})"), "error: no such table: clips");
}

TEST_F(HistoryTest, StatsOnAnEmptyHistory) {
    // With no rows, maxItems still shows the setting's default of 200.
    EXPECT_EQ(answer("get_stats"), R"({"imageBytes":0,"maxItems":200,"pinned":0,"total":0})");
    state().live_settings.lock()->general.max_items = 37;
    insert_clip({.kind = "image", .bytes = 300, .pinned = true});
    insert_clip({.kind = "image", .bytes = 200});
    insert_clip({.text = "x", .bytes = 999});
    // imageBytes sums only image rows (300 + 200 = 500), so the text row's 999 is left out. pinned
    // counts the one pinned row and total counts all three.
    EXPECT_EQ(answer("get_stats"), R"({"imageBytes":500,"maxItems":37,"pinned":1,"total":3})");
    // A failing count is 0, never an error.
    exec("DROP TABLE clips");
    // After the table is gone, the counts fall to zero while maxItems still follows the settings.
    EXPECT_EQ(answer("get_stats"), R"({"imageBytes":0,"maxItems":37,"pinned":0,"total":0})");
}

TEST_F(HistoryTest, GetClipAnswersTheRecordOrNull) {
    const int64_t id = insert_clip({.text = "one", .created_at = 5});
    const json::Json clip = answer_json("get_clip", "{\"id\":" + std::to_string(id) + "}");
    EXPECT_EQ(clip["text"], "one");
    EXPECT_EQ(clip["createdAt"], 5);
    // An unknown id answers null rather than an error.
    EXPECT_EQ(answer("get_clip", R"({"id":999})"), "null");
}

class HistoryFilesTest : public HistoryTest {
protected:
    // An image row with its picture and (optionally) its thumbnail on disk.
    int64_t image_row(char c, bool pinned, bool with_thumb) {
        const std::string image = hex_name(c) + ".png";
        // Without a thumbnail the row records an empty thumb name and no thumb file is written.
        const std::string thumb = with_thumb ? "t_" + hex_name(c) + ".png" : "";
        fs::create_directories(data_dir() / "images");
        fs::create_directories(data_dir() / "thumbs");
        // The file content does not matter; the tests check only whether each file exists.
        std::ofstream(data_dir() / "images" / image) << "png";
        if (with_thumb) std::ofstream(data_dir() / "thumbs" / thumb) << "png";
        return insert_clip({.kind = "image", .image_file = image, .thumb_file = thumb, .bytes = 3, .pinned = pinned});
    }
    bool image_exists(char c) { return fs::exists(data_dir() / "images" / (hex_name(c) + ".png")); }
    bool thumb_exists(char c) { return fs::exists(data_dir() / "thumbs" / ("t_" + hex_name(c) + ".png")); }
};

TEST_F(HistoryFilesTest, ClearHistoryAnswersTheNumberOfFilesOfTheDeletedRows) {
    image_row('a', false, true);
    image_row('b', false, false);
    image_row('c', true, true);
    insert_clip({.text = "plain"});
    const int64_t pinned_text = insert_clip({.text = "kept", .pinned = true});

    // keepPinned true deletes a (image and thumb, 2 files), b (image only, 1) and the plain text
    // row (0), answering 3. The pinned image c and the pinned text stay, leaving 2 rows.
    EXPECT_EQ(answer("clear_history", R"({"keepPinned":true})"), "3");
    EXPECT_FALSE(image_exists('a') || thumb_exists('a') || image_exists('b'));
    EXPECT_TRUE(image_exists('c') && thumb_exists('c'));
    EXPECT_EQ(column(pinned_text, "text"), "kept");
    EXPECT_EQ(answer_json("get_stats")["total"], 2);

    // Now c's two files and the pinned text row go, answering 2. A further clear finds no rows and
    // answers 0.
    EXPECT_EQ(answer("clear_history", R"({"keepPinned":false})"), "2");
    EXPECT_FALSE(image_exists('c') || thumb_exists('c'));
    EXPECT_EQ(answer_json("get_stats")["total"], 0);
    EXPECT_EQ(answer("clear_history", R"({"keepPinned":false})"), "0");
}

TEST_F(HistoryFilesTest, DeleteClipRemovesAPinnedRowAndItsFiles) {
    const int64_t id = image_row('d', true, true);
    const std::string args = "{\"id\":" + std::to_string(id) + "}";
    // Being pinned does not protect a row from delete_clip.
    EXPECT_EQ(answer("delete_clip", args), "null");
    EXPECT_FALSE(image_exists('d') || thumb_exists('d'));
    EXPECT_EQ(answer("get_clip", args), "null");
    // A second delete finds no row and still answers null.
    EXPECT_EQ(answer("delete_clip", args), "null");  // no row: nothing, no error
}

TEST_F(HistoryFilesTest, FailedDeleteKeepsTheFiles) {
    const int64_t id = image_row('e', false, true);
    // The trigger aborts every delete with its own message, which both commands pass on after
    // "error: ".
    exec("CREATE TRIGGER no_delete BEFORE DELETE ON clips BEGIN SELECT RAISE(ABORT, 'kept by trigger'); END");
    EXPECT_EQ(answer("delete_clip", "{\"id\":" + std::to_string(id) + "}"), "error: kept by trigger");
    // The files are still there after each failed delete, for delete_clip and for clear_history
    // alike.
    EXPECT_TRUE(image_exists('e') && thumb_exists('e'));
    EXPECT_EQ(answer("clear_history", R"({"keepPinned":false})"), "error: kept by trigger");
    EXPECT_TRUE(image_exists('e') && thumb_exists('e'));
}

}  // namespace
}  // namespace quorvel::commands
