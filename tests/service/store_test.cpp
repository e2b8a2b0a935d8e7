/*
 * Tests service::add_clip as driven through FakeStoreHost: the columns of a new row, repeats that
 * refresh an existing row, pruning by item count and by image bytes along with the deletion of
 * picture files, races on picture files, failure handling, and the choice to push. make_wire_clip
 * and store_clip_row are also called directly. StoreTest owns one host and reads results back with
 * plain SQL. Table tests build a new host for each case so that cases cannot see each other's
 * rows. The host fails the test if an event or a push is sent while the database lock is held.
 */
#include "service/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/png.hpp"
#include "service/fake_store_host.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using quorvel::testing::FakeStoreHost;
using winclip::CapturedClip;

namespace {

// 1,048,576 bytes. The budget cases below are consistent with a 50 MiB image budget: 30 MiB plus
// 20 MiB is kept, and one byte more is not.
constexpr int64_t kMiB = 1024 * 1024;

// html stays empty unless given, which adds 0 to the row's byte count.
CapturedClip text_clip(std::string text, std::string html = "") {
    CapturedClip c;
    c.kind = "text";
    c.text = std::move(text);
    c.html = std::move(html);
    return c;
}

// Every RGBA byte equals seed. For example, 400×300 gives 480,000 pixel bytes before encoding. A
// different seed gives different PNG bytes, so the two clips get different content hashes.
CapturedClip image_clip(uint32_t w, uint32_t h, uint8_t seed = 1) {
    png::Rgba img{w, h, std::vector<uint8_t>(size_t{w} * h * 4, seed)};
    auto bytes = png::encode_png(img);
    EXPECT_TRUE(bytes.ok());
    CapturedClip c;
    c.kind = "image";
    c.image = *bytes;
    c.width = w;
    c.height = h;
    return c;
}

// Binary mode, so the PNG bytes compare exactly with CapturedClip::image.
std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Field order matches the column order of the SELECT in row().
struct StoredRow {
    std::string kind, text, html, files, image_file, thumb_file;
    int64_t img_w, img_h, bytes;
    std::string hash;
    int64_t pinned, created_at;
    std::string device_id, device_name;
};

class StoreTest : public ::testing::Test {
protected:
    // Stores the item one millisecond after the previous one.
    void add(CapturedClip c) {
        // Advancing first gives each stored item a created_at exactly 1 ms later than the one
        // before, so refresh times can be predicted.
        host_.fake_clock.advance_ms(1);
        service::add_clip(std::move(c), host_);
    }

    // Reports a test failure when the id has no row, but still reads the columns from the
    // statement.
    StoredRow row(int64_t id) {
        auto st = host_.database.prepare(
            "SELECT kind, text, html, files, image_file, thumb_file, img_w, img_h, bytes, hash, pinned, "
            "created_at, device_id, device_name FROM clips WHERE id = ?1");
        EXPECT_TRUE(st.ok()) << st.error();
        EXPECT_TRUE(st->bind_int64(1, id).ok());
        auto has = st->step();
        EXPECT_TRUE(has.ok() && *has) << "no row " << id;
        return {st->column_text(0),  st->column_text(1),  st->column_text(2),  st->column_text(3),
                st->column_text(4),  st->column_text(5),  st->column_int64(6), st->column_int64(7),
                st->column_int64(8), st->column_text(9),  st->column_int64(10), st->column_int64(11),
                st->column_text(12), st->column_text(13)};
    }

    // The where text is spliced into the SQL unescaped. The default 1=1 selects every row, and the
    // ids come back in ascending order.
    std::vector<int64_t> ids(const std::string& where = "1=1") {
        auto st = host_.database.prepare("SELECT id FROM clips WHERE " + where + " ORDER BY id");
        EXPECT_TRUE(st.ok()) << st.error();
        std::vector<int64_t> out;
        while (*st->step()) out.push_back(st->column_int64(0));
        return out;
    }

    // Pins directly in the table, with no call to add_clip, so no event or push is recorded.
    void pin(int64_t id) { ASSERT_TRUE(host_.database.exec("UPDATE clips SET pinned = 1 WHERE id = " + std::to_string(id)).ok()); }

    // An image row put straight into the table, with real files on disk.
    int64_t image_row(int64_t bytes, bool pinned, int64_t created_at) {
        // The row gets a distinct placeholder hash, and its file names are built from it the same
        // way add_clip names real pictures.
        const std::string hash = crypto_like_hash(++rows_);
        auto st = host_.database.prepare(
            "INSERT INTO clips (kind, image_file, thumb_file, bytes, hash, pinned, created_at) "
            "VALUES ('image', ?1, ?2, ?3, ?4, ?5, ?6)");
        EXPECT_TRUE(st.ok());
        EXPECT_TRUE(st->bind_text(1, hash + ".png").ok());
        EXPECT_TRUE(st->bind_text(2, "t_" + hash + ".png").ok());
        EXPECT_TRUE(st->bind_int64(3, bytes).ok());
        EXPECT_TRUE(st->bind_text(4, hash).ok());
        EXPECT_TRUE(st->bind_int64(5, pinned ? 1 : 0).ok());
        EXPECT_TRUE(st->bind_int64(6, created_at).ok());
        EXPECT_TRUE(st->run().ok());
        // Real files are created so that the tests can check that pruning deleted them.
        fs::create_directories(host_.dir.path() / "images");
        fs::create_directories(host_.dir.path() / "thumbs");
        std::ofstream(host_.dir.path() / "images" / (hash + ".png")) << "p";
        std::ofstream(host_.dir.path() / "thumbs" / ("t_" + hash + ".png")) << "t";
        return host_.database.last_insert_rowid();
    }

    // Zero-pads n on the left to 64 characters. For example, 7 becomes 63 zeros followed by 7. It
    // is unique for each row counter.
    static std::string crypto_like_hash(int n) {
        std::string h(64, '0');
        std::string digits = std::to_string(n);
        h.replace(64 - digits.size(), digits.size(), digits);
        return h;
    }

    // Reads the row's recorded file names and checks that both files exist under images and
    // thumbs.
    bool files_exist_for(int64_t id) {
        StoredRow r = row(id);
        return fs::exists(host_.dir.path() / "images" / r.image_file) &&
               fs::exists(host_.dir.path() / "thumbs" / r.thumb_file);
    }

    // Three peers, two of them enabled, with a non-blank token, which is enough for a new item to
    // be pushed.
    void enable_sync() {
        host_.settings.sync_enabled = true;
        host_.settings.token = "tok";
        host_.settings.peers = {{"10.0.0.2:47421", "a", "10.0.0.2", 47421, true},
                                {"10.0.0.3:47421", "b", "10.0.0.3", 47421, false},
                                {"10.0.0.4:1", "c", "10.0.0.4", 1, true}};
    }

    FakeStoreHost host_;
    int rows_ = 0;
};

TEST_F(StoreTest, NewItemIsInsertedWithEveryColumn) {
    add(text_clip(" 你好\n", "<i>你好</i>"));
    // The first row gets id 1, and the event carries that row id.
    ASSERT_EQ(host_.events, std::vector<int64_t>{1});
    StoredRow r = row(1);
    EXPECT_EQ(r.kind, "text");
    EXPECT_EQ(r.text, " 你好\n");
    EXPECT_EQ(r.html, "<i>你好</i>");
    // A text clip still stores an empty JSON array for files.
    EXPECT_EQ(r.files, "[]");
    EXPECT_EQ(r.image_file, "");
    EXPECT_EQ(r.thumb_file, "");
    EXPECT_EQ(r.img_w, 0);
    // The space and the newline are 1 byte each and each of the two CJK characters is 3, giving 8.
    // The tags add 7 more to the html, giving 13.
    EXPECT_EQ(r.bytes, 8 + 13);  // UTF-8 lengths of text and html
    EXPECT_EQ(r.hash, winclip::clip_content_hash(text_clip(" 你好\n", "<i>你好</i>")));
    EXPECT_EQ(r.pinned, 0);
    // created_at is the clock value after add() advanced it.
    EXPECT_EQ(r.created_at, host_.fake_clock.now_ms());
    EXPECT_EQ(r.device_id, std::string(64, 'd'));
    EXPECT_EQ(r.device_name, "书房");
    EXPECT_TRUE(host_.warnings.empty());
}

TEST_F(StoreTest, FilesItemStoresPathsAsJsonAndTextLengthAsBytes) {
    CapturedClip c;
    c.kind = "files";
    c.files = {"C:\\a\\x.txt", "C:\\b\\\"q\".md"};
    c.text = "x.txt\n\"q\".md";
    add(c);
    StoredRow r = row(1);
    // The JSON escapes both backslashes and quotes in the paths.
    EXPECT_EQ(r.files, R"(["C:\\a\\x.txt","C:\\b\\\"q\".md"])");
    // For a files item the byte count is the length of its text: 5 + 1 + 6 = 12.
    EXPECT_EQ(r.bytes, static_cast<int64_t>(c.text.size()));
}

TEST_F(StoreTest, RepeatRefreshesUnpinnedAndLeavesPinnedAlone) {
    add(text_clip("A"));
    add(text_clip("B"));
    // add() will advance the clock by 1 before storing, so this is the time the repeat will
    // record.
    const int64_t refreshed_at = host_.fake_clock.now_ms() + 1;
    add(text_clip("A"));
    // A repeat announces the existing row's id and creates no new row.
    EXPECT_EQ(host_.events, (std::vector<int64_t>{1, 2, 1}));
    EXPECT_EQ(ids(), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(row(1).created_at, refreshed_at);

    pin(1);
    // A pinned match is still announced, but keeps its old created_at.
    add(text_clip("A"));
    EXPECT_EQ(host_.events, (std::vector<int64_t>{1, 2, 1, 1}));
    EXPECT_EQ(row(1).created_at, refreshed_at);
    EXPECT_EQ(ids(), (std::vector<int64_t>{1, 2}));
}

// max_items 0 or negative still keeps one unpinned row. Pinned rows are never deleted and do not
// count toward the limit; for example, 2 pinned rows, 3 unpinned rows and max_items 1 leave 2
// pinned rows and 1 unpinned row.
TEST_F(StoreTest, PruneKeepsTheNewestUnpinnedAndNeverCountsPinned) {
    struct Case {
        int64_t max_items;
        int pinned;    // stored first, then pinned
        int unpinned;  // stored after them
        size_t unpinned_left;
    } cases[] = {
        {3, 0, 5, 3}, {0, 0, 4, 1}, {-5, 0, 4, 1}, {1, 2, 3, 1}, {2, 3, 2, 2}, {200, 1, 5, 5},
    };
    for (const auto& c : cases) {
        FakeStoreHost host;
        host.settings.max_items = c.max_items;
        int n = 0;
        for (int i = 0; i < c.pinned; ++i) {
            host.fake_clock.advance_ms(1);
            service::add_clip(text_clip("p" + std::to_string(i)), host);
            // ++n follows the row id, because each add inserts one new row with the next id.
            ASSERT_TRUE(host.database.exec("UPDATE clips SET pinned = 1 WHERE id = " + std::to_string(++n)).ok());
        }
        for (int i = 0; i < c.unpinned; ++i) {
            host.fake_clock.advance_ms(1);
            service::add_clip(text_clip("u" + std::to_string(i)), host);
            ++n;
        }
        auto st = host.database.prepare("SELECT id, pinned FROM clips ORDER BY id");
        std::vector<int64_t> unpinned;
        int pinned = 0;
        while (*st->step()) {
            if (st->column_int64(1)) ++pinned;
            else unpinned.push_back(st->column_int64(0));
        }
        SCOPED_TRACE("maxItems " + std::to_string(c.max_items));
        EXPECT_EQ(pinned, c.pinned);
        ASSERT_EQ(unpinned.size(), c.unpinned_left);
        EXPECT_EQ(unpinned.back(), n);  // the newest survive
        // Case {3,0,5,3}: n is 5 and three are left, so the oldest survivor is 5 - 3 + 1 = 3.
        EXPECT_EQ(unpinned.front(), n - static_cast<int64_t>(c.unpinned_left) + 1);
    }
}

TEST_F(StoreTest, PruningRemovesThePictureFilesOfDeletedRows) {
    // With a limit of one, storing the second image prunes the first row.
    host_.settings.max_items = 1;
    add(image_clip(400, 300, 1));
    ASSERT_TRUE(files_exist_for(1));
    const StoredRow first = row(1);
    add(image_clip(10, 10, 2));
    EXPECT_EQ(ids(), std::vector<int64_t>{2});
    EXPECT_FALSE(fs::exists(host_.dir.path() / "images" / first.image_file));
    EXPECT_FALSE(fs::exists(host_.dir.path() / "thumbs" / first.thumb_file));
    EXPECT_TRUE(files_exist_for(2));
}

TEST_F(StoreTest, APictureRemovedBeforeTheLockIsWrittenAgain) {
    // The item is copied again while its earlier row is being deleted: the
    // picture step finds the files and writes nothing, then, before this
    // writer gets the lock, the remover deletes the row and the files.
    const CapturedClip img = image_clip(400, 300, 7);
    add(img);
    const StoredRow first = row(1);
    ASSERT_TRUE(files_exist_for(1));
    // Runs under the lock right before add_clip's own database work, standing in for a remover
    // that ran between the file step and the lock.
    host_.before_database_work = [&](db::Database& db) {
        ASSERT_TRUE(db.exec("DELETE FROM clips").ok());
        fs::remove(host_.dir.path() / "images" / first.image_file);
        fs::remove(host_.dir.path() / "thumbs" / first.thumb_file);
    };
    add(img);
    host_.before_database_work = nullptr;
    ASSERT_EQ(ids(), std::vector<int64_t>{2});
    // File names come from the content hash, so the new row reuses the old name.
    EXPECT_EQ(row(2).image_file, first.image_file);
    EXPECT_TRUE(files_exist_for(2));
    // The file is rewritten with exactly the clip's PNG bytes.
    EXPECT_EQ(read_file(host_.dir.path() / "images" / first.image_file), *img.image);

    // When it cannot be written again, the item is kept without its picture
    // rather than naming files that are gone.
    host_.before_database_work = [&](db::Database& db) {
        ASSERT_TRUE(db.exec("DELETE FROM clips").ok());
        fs::remove_all(host_.dir.path() / "thumbs");
        fs::create_directory_symlink("/proc/self", host_.dir.path() / "thumbs");  // a link: refused as a folder
    };
    add(img);
    ASSERT_EQ(ids(), std::vector<int64_t>{3});
    // The row names no files and records 0 bytes instead of naming files that could not be
    // written.
    EXPECT_EQ(row(3).image_file, "");
    EXPECT_EQ(row(3).thumb_file, "");
    EXPECT_EQ(row(3).bytes, 0);
}

// The budget check deletes whole unpinned image rows, oldest first, until the total is at or under
// the budget. For example, with 1 + 45 + 4 + 2 = 52 MiB, dropping 1 MiB leaves 51 MiB, and
// dropping 45 MiB leaves 6 MiB, so the deletions stop there.
TEST_F(StoreTest, ImageBudgetTable) {
    struct Img {
        int64_t bytes;
        bool pinned;
    };
    struct Case {
        const char* name;
        std::vector<Img> rows;  // oldest first
        std::vector<bool> kept;
    } cases[] = {
        {"exactly the budget deletes nothing", {{30 * kMiB, false}, {20 * kMiB, false}}, {true, true}},
        {"one byte over deletes the oldest", {{30 * kMiB, false}, {20 * kMiB + 1, false}}, {false, true}},
        {"whole rows, oldest first, may go well below",
         {{1 * kMiB, false}, {45 * kMiB, false}, {4 * kMiB, false}, {2 * kMiB, false}},
         {false, false, true, true}},
        {"pinned count but stay", {{40 * kMiB, true}, {8 * kMiB, false}, {8 * kMiB, false}}, {true, false, true}},
        {"pinned alone over budget empties the unpinned",
         {{60 * kMiB, true}, {1, false}, {1, false}},
         {true, false, false}},
        {"landing exactly on the budget stops", {{1, false}, {50 * kMiB, false}}, {false, true}},
        {"negative sizes take nothing off",
         {{50 * kMiB, true}, {-5, false}, {6, false}, {4, false}},
         {true, false, false, true}},
    };
    for (const auto& c : cases) {
        FakeStoreHost host;
        // created_at increases with each insert, so insertion order is age order.
        int64_t t = 1000;
        std::vector<int64_t> row_ids;
        std::vector<std::string> names;
        for (const Img& img : c.rows) {
            auto st = host.database.prepare(
                "INSERT INTO clips (kind, image_file, bytes, hash, pinned, created_at) VALUES ('image', ?1, ?2, ?3, ?4, ?5)");
            // Row index plus one gives a distinct placeholder hash, and the hash also names the
            // file.
            const std::string hash = crypto_like_hash(static_cast<int>(row_ids.size()) + 1);
            ASSERT_TRUE(st->bind_text(1, hash + ".png").ok() && st->bind_int64(2, img.bytes).ok() &&
                        st->bind_text(3, hash).ok() && st->bind_int64(4, img.pinned).ok() &&
                        st->bind_int64(5, ++t).ok() && st->run().ok());
            row_ids.push_back(host.database.last_insert_rowid());
            names.push_back(hash + ".png");
            fs::create_directories(host.dir.path() / "images");
            std::ofstream(host.dir.path() / "images" / names.back()) << "x";
        }
        service::add_clip(text_clip("trigger"), host);  // not an image: only the budget check runs
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < row_ids.size(); ++i) {
            auto st = host.database.prepare("SELECT COUNT(*) FROM clips WHERE id = ?1");
            ASSERT_TRUE(st->bind_int64(1, row_ids[i]).ok() && *st->step());
            // Both the row and its file must be present exactly when the case marks the row as
            // kept.
            EXPECT_EQ(st->column_int64(0) == 1, c.kept[i]) << "row " << i;
            EXPECT_EQ(fs::exists(host.dir.path() / "images" / names[i]), c.kept[i]) << "file " << i;
        }
    }
}

// The pinned 60 MiB row alone exceeds the budget, so the new unpinned image is pruned right after
// it is stored.
TEST_F(StoreTest, AnImageOverThePinnedBudgetIsDeletedButStillAnnouncedAndPushed) {
    enable_sync();
    image_row(60 * kMiB, true, 1);
    CapturedClip img = image_clip(20, 20);
    add(img);
    EXPECT_EQ(ids(), std::vector<int64_t>{1});
    // The event still carries id 2, although that row is already gone.
    EXPECT_EQ(host_.events, std::vector<int64_t>{2});
    const std::string hash = winclip::clip_content_hash(img);
    EXPECT_FALSE(fs::exists(host_.dir.path() / "images" / (hash + ".png")));
    EXPECT_FALSE(fs::exists(host_.dir.path() / "thumbs" / ("t_" + hash + ".png")));
    ASSERT_EQ(host_.pushes.size(), 1u);
    // The push still carries the pruned image's hash.
    EXPECT_EQ(host_.pushes[0].clip.hash, hash);
}

TEST_F(StoreTest, ImageItemStoresItsFilesAndSize) {
    CapturedClip img = image_clip(720, 200);
    const std::string hash = winclip::clip_content_hash(img);
    add(img);
    StoredRow r = row(1);
    // The picture is named by its content hash and the thumbnail gets a t_ prefix.
    EXPECT_EQ(r.image_file, hash + ".png");
    EXPECT_EQ(r.thumb_file, "t_" + hash + ".png");
    EXPECT_EQ(r.img_w, 720);
    EXPECT_EQ(r.img_h, 200);
    // For an image the byte count is the PNG size.
    EXPECT_EQ(r.bytes, static_cast<int64_t>(img.image->size()));
    EXPECT_TRUE(files_exist_for(1));

    // Stored again: the picture step runs, the row only gets its time renewed.
    add(img);
    EXPECT_EQ(ids(), std::vector<int64_t>{1});
    EXPECT_EQ(row(1).image_file, hash + ".png");
}

// A picture that could not be stored (the disk was full) comes back with the
// next copy of the same picture: its files are written and its row, pinned
// or not, names them.
TEST_F(StoreTest, ARowWithoutItsPictureGetsItWhenTheSamePictureComesAgain) {
    // Each pass uses a new host and a different seed, so the two passes never share a hash.
    for (bool pinned : {false, true}) {
        SCOPED_TRACE(pinned);
        FakeStoreHost host;
        const CapturedClip img = image_clip(400, 300, pinned ? 5 : 6);
        const std::string hash = winclip::clip_content_hash(img);
        // A plain file where the images folder should be makes the picture write fail.
        std::ofstream(host.dir.path() / "images") << "no room for a folder";
        service::add_clip(img, host);
        auto picture_columns = [&] {
            auto st = host.database.prepare("SELECT image_file || ',' || thumb_file || ',' || img_w || ',' || "
                                            "img_h || ',' || bytes || ',' || pinned FROM clips");
            EXPECT_TRUE(st.ok() && *st->step());
            return st->column_text(0);
        };
        // The row exists, but its picture columns are empty or zero and it is unpinned.
        ASSERT_EQ(picture_columns(), ",,0,0,0,0");
        if (pinned) {
            ASSERT_TRUE(host.database.exec("UPDATE clips SET pinned = 1").ok());
        }

        // Removing the blocking file lets the next copy write the folder and the files.
        fs::remove(host.dir.path() / "images");
        host.fake_clock.advance_ms(1);
        service::add_clip(img, host);
        // The same row now names both files with the real size, and its pinned flag is unchanged.
        EXPECT_EQ(picture_columns(), hash + ".png,t_" + hash + ".png,400,300," + std::to_string(img.image->size()) +
                                    (pinned ? ",1" : ",0"));
        EXPECT_EQ(read_file(host.dir.path() / "images" / (hash + ".png")), *img.image);
        EXPECT_TRUE(fs::is_regular_file(host.dir.path() / "thumbs" / ("t_" + hash + ".png")));
        // Both copies announce row 1, and no warning is logged.
        EXPECT_EQ(host.events, (std::vector<int64_t>{1, 1}));
        EXPECT_TRUE(host.warnings.empty());
    }
}

TEST_F(StoreTest, AnImageThatCannotBeStoredIsKeptWithoutPicture) {
    CapturedClip c;
    c.kind = "image";
    // These bytes are not a PNG, so the picture cannot be stored.
    c.image = std::vector<uint8_t>{'n', 'o', 'p', 'e'};
    c.width = 3;
    c.height = 4;
    add(c);
    StoredRow r = row(1);
    EXPECT_EQ(r.image_file, "");
    EXPECT_EQ(r.thumb_file, "");
    EXPECT_EQ(r.img_w, 0);
    EXPECT_EQ(r.img_h, 0);
    EXPECT_EQ(r.bytes, 0);
    EXPECT_EQ(host_.events, std::vector<int64_t>{1});
    // A picture that cannot be stored is not treated as a failure: the row is still announced and
    // nothing is logged.
    EXPECT_TRUE(host_.warnings.empty());
}

TEST_F(StoreTest, AFailedStatementLogsOnceAndStopsEverything) {
    enable_sync();
    // With the table gone, the first statement fails inside the locked work.
    ASSERT_TRUE(host_.database.exec("DROP TABLE clips").ok());
    add(image_clip(4, 4));
    // Exactly one warning is logged, with the service target prefixed and the database's own
    // message appended.
    EXPECT_EQ(host_.warnings, std::vector<std::string>{"quorvel_lib::service: 片段入库失败: no such table: clips"});
    EXPECT_TRUE(host_.events.empty());
    EXPECT_TRUE(host_.pushes.empty());
    // The picture written before the lock stays.
    EXPECT_EQ(std::distance(fs::directory_iterator(host_.dir.path() / "images"), fs::directory_iterator()), 1);
}

// Only a new item is pushed, and only when sync is on, the token is not blank, and at least one
// peer is enabled.
TEST_F(StoreTest, PushDecisionTable) {
    struct Case {
        const char* name;
        bool enabled;
        std::string token;
        std::vector<bool> peers_enabled;
        bool seen_before;
        bool pushed;
    } cases[] = {
        {"new item, one enabled peer", true, "tok", {false, true}, false, true},
        {"repeat of an unpinned item", true, "tok", {true}, true, false},
        {"sync off", false, "tok", {true}, false, false},
        {"no peers", true, "tok", {}, false, false},
        {"every peer disabled", true, "tok", {false, false}, false, false},
        {"blank token", true, " \t\u3000", {true}, false, false},
    };
    for (const auto& c : cases) {
        FakeStoreHost host;
        host.settings.sync_enabled = c.enabled;
        host.settings.token = c.token;
        for (size_t i = 0; i < c.peers_enabled.size(); ++i) {
            host.settings.peers.push_back({"h" + std::to_string(i) + ":1", "", "h" + std::to_string(i), 1,
                                           static_cast<bool>(c.peers_enabled[i])});
        }
        // When set, an earlier copy of the same text makes the second add a repeat. The pushes are
        // cleared so that only the second add is counted.
        if (c.seen_before) service::add_clip(text_clip("x"), host);
        host.pushes.clear();
        service::add_clip(text_clip("x"), host);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(host.pushes.size(), c.pushed ? 1u : 0u);
    }
}

TEST_F(StoreTest, PinnedMatchIsNotPushed) {
    enable_sync();
    add(text_clip("x"));
    pin(1);
    host_.pushes.clear();
    add(text_clip("x"));
    EXPECT_TRUE(host_.pushes.empty());
    // The pinned match is still announced twice, but nothing is pushed.
    EXPECT_EQ(host_.events, (std::vector<int64_t>{1, 1}));
}

TEST_F(StoreTest, PushTakesTokenNameAndPeersFromTheSecondCopy) {
    enable_sync();
    service::StoreSettings second = host_.settings;
    second.token = "new-token";
    second.device_name = "客厅";
    // Peer b is already disabled, so disabling peer a here leaves only 10.0.0.4.
    second.peers[0].enabled = false;
    host_.second_settings = second;
    add(text_clip("hello", "<p>hello</p>"));

    ASSERT_EQ(host_.pushes.size(), 1u);
    const service::SyncPush& p = host_.pushes[0];
    EXPECT_EQ(p.token, "new-token");
    EXPECT_EQ(p.device_name, "客厅");
    ASSERT_EQ(p.peers.size(), 1u);
    EXPECT_EQ(p.peers[0].host, "10.0.0.4");
    // The wire clip still carries the device name from the first snapshot. Only the push's token,
    // name and peers come from the second one.
    EXPECT_EQ(p.clip, (service::WireClip{winclip::clip_content_hash(text_clip("hello", "<p>hello</p>")), "text",
                                         "hello", "<p>hello</p>", {}, "", 0, 0, host_.fake_clock.now_ms(),
                                         std::string(64, 'd'), "书房"}));
}

// The second snapshot decides the push: turning sync off there cancels it.
TEST_F(StoreTest, SecondCopyCanCancelThePush) {
    enable_sync();
    service::StoreSettings second = host_.settings;
    second.sync_enabled = false;
    host_.second_settings = second;
    add(text_clip("x"));
    EXPECT_TRUE(host_.pushes.empty());
}

TEST(WireClip, PictureTravelsOnlyWhenAllowedAndSmallEnough) {
    CapturedClip img;
    img.kind = "image";
    img.width = 7;
    img.height = 9;
    struct Case {
        size_t png_size;
        bool sync_images;
        int64_t max_kb;
        bool carried;
    } cases[] = {
        {2048, true, 2, true},  {2049, true, 2, false}, {10, false, 8192, false},
        {10, true, 0, false},   {10, true, -3, false},  {10, true, INT64_MAX, true},
    };
    for (const auto& c : cases) {
        img.image = std::vector<uint8_t>(c.png_size, 0xAB);
        service::StoreSettings s;
        s.sync_images = c.sync_images;
        s.max_image_kb = c.max_kb;
        s.device_name = "n";
        auto w = service::make_wire_clip(img, std::string(64, 'a'), s, "dev", 42);
        EXPECT_EQ(w.image_b64, c.carried ? base64::encode(*img.image) : "") << c.png_size << " " << c.max_kb;
        // Width, height and created_at are copied whether or not the picture travels.
        EXPECT_EQ(w.width, 7u);
        EXPECT_EQ(w.height, 9u);
        EXPECT_EQ(w.created_at, 42);
    }
    // Only image items carry a picture.
    CapturedClip text = img;
    text.kind = "text";
    EXPECT_EQ(service::make_wire_clip(text, "h", {}, "d", 1).image_b64, "");
}

TEST(StoreClipRow, RunsInOneTransactionAndLeavesNoneOpen) {
    FakeStoreHost host;
    service::NewClipRow r;
    r.kind = "text";
    r.text = "a";
    r.files_json = "[]";
    r.hash = std::string(64, '1');
    r.created_at = 5;
    // The third argument is the item limit. The first store of a hash reports it as unknown and
    // returns the new row id.
    auto out = service::store_clip_row(host.database, r, 10, 5);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_FALSE(out->hash_known);
    EXPECT_EQ(out->id, 1);
    // The same hash again is reported as known.
    out = service::store_clip_row(host.database, r, 10, 6);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_TRUE(out->hash_known);
    // The limit never drops below one unpinned row.
    r.hash = std::string(64, '3');
    // With a limit of 0, the newest row (hash 3) is kept and the hash-1 row is pruned, leaving one
    // row.
    out = service::store_clip_row(host.database, r, 0, 7);
    ASSERT_TRUE(out.ok()) << out.error();
    auto left = host.database.prepare("SELECT COUNT(*) FROM clips");
    ASSERT_TRUE(*left->step());
    EXPECT_EQ(left->column_int64(0), 1);
    // No transaction is left open: another BEGIN succeeds.
    EXPECT_TRUE(host.database.exec("BEGIN IMMEDIATE; COMMIT").ok());

    // A failed insert rolls back and leaves no transaction behind either.
    ASSERT_TRUE(host.database.exec("CREATE TRIGGER no_insert BEFORE INSERT ON clips BEGIN SELECT RAISE(ABORT, 'refused'); END").ok());
    r.hash = std::string(64, '2');
    out = service::store_clip_row(host.database, r, 10, 8);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "refused");
    EXPECT_TRUE(host.database.exec("BEGIN IMMEDIATE; COMMIT").ok());
}

TEST(StoreClipRow, PruneStatementsOfOneItemAreAtomic) {
    // A delete that fails halfway through the pruning keeps the rows already
    // deleted and still commits the stored item.
    FakeStoreHost host;
    service::NewClipRow r;
    r.kind = "text";
    r.files_json = "[]";
    for (int i = 0; i < 4; ++i) {
        // Each hash differs in its last character, so the four stores insert rows 1 to 4.
        r.hash = std::string(63, 'a') + static_cast<char>('0' + i);
        r.created_at = i;
        ASSERT_TRUE(service::store_clip_row(host.database, r, 100, i).ok());
    }
    ASSERT_TRUE(host.database.exec("CREATE TRIGGER no_delete_2 BEFORE DELETE ON clips WHEN old.id = 2 "
                                   "BEGIN SELECT RAISE(ABORT, 'kept'); END").ok());
    r.hash = std::string(64, 'f');
    r.created_at = 10;
    // A limit of one means rows 4 down to 1 should all be pruned, but the trigger refuses to
    // delete row 2.
    auto out = service::store_clip_row(host.database, r, 1, 10);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->id, 5);
    // group_concat over an id-ordered subquery gives the ids in ascending order.
    auto st = host.database.prepare("SELECT group_concat(id) FROM (SELECT id FROM clips ORDER BY id)");
    ASSERT_TRUE(*st->step());
    // Newest first: 4 and 3 were deleted, 2 refused, so 2 and 1 stay.
    EXPECT_EQ(st->column_text(0), "1,2,5");
}

}  // namespace
