/*
 * Tests store_received_clip, sync_clip_payload and mark_peer_seen against a FakeHost with a clips
 * table and a data directory. The store helper expects success and returns the new row id, or
 * nullopt when the hash was already known and no row was inserted. col reads one column of the row
 * with a given hash as text. The cases cover the columns of a new row, clamping of the creation
 * time, refreshes of a known hash for unpinned and pinned rows, when a picture is decoded and
 * written, repair of image rows lacking their files, database errors, the preview length and
 * liveness updates of configured peers.
 */
#include "sync/received.hpp"

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "base/png.hpp"
#include "base/text.hpp"
#include "sync/sync_fixture.hpp"

namespace quorvel::sync {
namespace {

using namespace testing;

class ReceivedTest : public ::testing::Test {
protected:
    std::optional<int64_t> store(const WireClip& c) {
        auto r = store_received_clip(host_, c);
        EXPECT_TRUE(r.ok()) << r.error();
        // A failed store both fails the test and returns nullopt. A test that must tell failure
        // from "already known" calls store_received_clip directly.
        return r.ok() ? *r : std::nullopt;
    }
    std::string col(const std::string& column, const std::string& hash) {
        return host_.text_of("SELECT " + column + " FROM clips WHERE hash = '" + hash + "'");
    }

    FakeHost host_;
};

TEST_F(ReceivedTest, NewItemIsInsertedWithTheCapturingDevice) {
    WireClip c = text_clip("正文");
    c.html = "<b>正文</b>";
    // One path has a space and one has a double quote, to check JSON quoting in the files column.
    c.files = {"/tmp/a b.txt", "/tmp/引号\".txt"};
    c.kind = "files";
    c.width = 999;  // never used: only a stored picture has a size
    auto id = store(c);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(col("kind", c.hash), "files");
    // The stored list is a JSON array with the quote escaped.
    EXPECT_EQ(col("files", c.hash), R"(["/tmp/a b.txt","/tmp/引号\".txt"])");
    EXPECT_EQ(col("img_w", c.hash), "0");
    // For an item with no picture, bytes is the text length plus the HTML length.
    EXPECT_EQ(col("bytes", c.hash), std::to_string(c.text.size() + c.html.size()));
    EXPECT_EQ(col("created_at", c.hash), "1700000000123");
    // The device id and name come from the item, not from the local host.
    EXPECT_EQ(col("device_id", c.hash), kPeerId);
    EXPECT_EQ(col("device_name", c.hash), "远端");
    EXPECT_EQ(col("pinned", c.hash), "0");
    EXPECT_EQ(col("image_file", c.hash), "");

    WireClip empty_files = text_clip("无文件");
    store(empty_files);
    // An item with no files stores an empty JSON array, not an empty string.
    EXPECT_EQ(col("files", empty_files.hash), "[]");
}

TEST_F(ReceivedTest, CreationTimeBelowOneBecomesOne) {
    // Both zero and a negative time are clamped to 1.
    for (int64_t t : {int64_t{0}, int64_t{-5}}) {
        WireClip c = text_clip("时间" + std::to_string(t));
        c.created_at = t;
        store(c);
        EXPECT_EQ(col("created_at", c.hash), "1");
    }
}

TEST_F(ReceivedTest, KnownHashRefreshesUnpinnedAndLeavesPinnedAlone) {
    WireClip c = text_clip("已有");
    ASSERT_TRUE(store(c).has_value());
    // Setting every row to 7 makes a refresh visible as a later time.
    host_.exec("UPDATE clips SET created_at = 7");
    WireClip changed = c;
    changed.text = "ignored";
    // Matching is by hash alone: the known row is refreshed, no id is returned and its text is not
    // overwritten.
    EXPECT_FALSE(store(changed).has_value());
    EXPECT_GT(std::stoll(col("created_at", c.hash)), 7);
    EXPECT_EQ(col("text", c.hash), "已有");

    host_.exec("UPDATE clips SET created_at = 7, pinned = 1");
    EXPECT_FALSE(store(c).has_value());
    // A pinned row keeps its time on a refresh.
    EXPECT_EQ(col("created_at", c.hash), "7");
    EXPECT_EQ(host_.scalar("SELECT COUNT(*) FROM clips"), 1);
}

TEST_F(ReceivedTest, PictureStepDependsOnlyOnImageData) {
    auto png = png::encode_png(png::Rgba{3, 2, std::vector<uint8_t>(24, 0x11)});
    ASSERT_TRUE(png.ok());

    WireClip no_data = text_clip("", "image without data");
    no_data.kind = "image";
    no_data.html = "<i>x</i>";
    store(no_data);
    EXPECT_EQ(col("image_file", no_data.hash), "");
    // The HTML "<i>x</i>" is 8 bytes and the text is empty, so bytes is 8. With no image data,
    // nothing is decoded.
    EXPECT_EQ(col("bytes", no_data.hash), "8");

    WireClip bad = text_clip("", "bad base64");
    bad.kind = "image";
    bad.image_b64 = "not base64!";
    // Data that is no Base64 is skipped: the row is still stored, without a picture.
    EXPECT_TRUE(store(bad).has_value());
    EXPECT_EQ(col("image_file", bad.hash), "");

    WireClip text_with_png = text_clip("文字", "text with png");
    text_with_png.image_b64 = base64::encode(*png);
    store(text_with_png);
    // A text item with valid PNG data still gets its picture files, named from the hash.
    EXPECT_EQ(col("image_file", text_with_png.hash), text_with_png.hash + ".png");
    EXPECT_EQ(col("thumb_file", text_with_png.hash), "t_" + text_with_png.hash + ".png");
    EXPECT_EQ(col("img_w", text_with_png.hash), "3");
    EXPECT_EQ(col("img_h", text_with_png.hash), "2");
    // With a picture stored, bytes is the PNG length instead of the text and HTML length.
    EXPECT_EQ(col("bytes", text_with_png.hash), std::to_string(png->size()));

    WireClip not_png = text_clip("", "not a png");
    not_png.kind = "image";
    // Valid Base64 whose bytes are no PNG is an error rather than a skip, and no row is written.
    not_png.image_b64 = base64::encode(std::string("plain bytes"));
    auto failed = store_received_clip(host_, not_png);
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().starts_with("图片解析失败: ")) << failed.error();
    EXPECT_EQ(host_.scalar("SELECT COUNT(*) FROM clips WHERE hash = '" + not_png.hash + "'"), 0);
}

TEST_F(ReceivedTest, APictureRemovedBeforeTheInsertIsWrittenAgain) {
    // The picture is on disk from a row that a remover is deleting: the
    // picture step writes nothing, then the remover takes the files away
    // before the insert gets the lock.
    auto png = png::encode_png(png::Rgba{400, 3, std::vector<uint8_t>(400 * 3 * 4, 0x22)});
    ASSERT_TRUE(png.ok());
    WireClip c = text_clip("", "picture");
    c.kind = "image";
    c.image_b64 = base64::encode(*png);
    // Writes the picture and thumbnail under this hash before the item arrives, as an earlier row
    // would have.
    auto earlier = db::store_clip_image(host_.data_dir(), c.hash, *png);
    ASSERT_TRUE(earlier.ok()) << earlier.error();
    const auto picture = host_.data_dir() / "images" / earlier->image_file;
    const auto thumb = host_.data_dir() / "thumbs" / earlier->thumb_file;

    // Counts entries into database work. The removal happens only at the second entry.
    int calls = 0;
    host_.before_database_work = [&](db::Database&) {
        if (++calls == 2) {  // the insert's hold
            std::filesystem::remove(picture);
            std::filesystem::remove(thumb);
        }
    };
    auto id = store(c);
    host_.before_database_work = nullptr;
    ASSERT_TRUE(id.has_value());
    // The row takes the names of the existing files.
    EXPECT_EQ(col("image_file", c.hash), earlier->image_file);
    // Both files exist again after the store, so they were written anew once found missing.
    EXPECT_TRUE(std::filesystem::exists(picture));
    EXPECT_TRUE(std::filesystem::exists(thumb));
}

// An image row that lacks its picture (it could not be stored when the row
// was written, or its files were lost) takes the picture of the item that
// arrives for it again, pinned or not; a row with its picture is left as it is.
TEST_F(ReceivedTest, AKnownImageRowWithoutItsPictureTakesTheArrivingOne) {
    auto png = png::encode_png(png::Rgba{400, 3, std::vector<uint8_t>(400 * 3 * 4, 0x33)});
    ASSERT_TRUE(png.ok());
    const auto images = host_.data_dir() / "images";
    const auto thumbs = host_.data_dir() / "thumbs";
    struct Case {
        const char* name;
        const char* row_files;  // the row's picture names: "" for none, else those of the hash
        bool pinned;
        // When true, the picture is written and the thumbnail removed, so only the thumbnail is
        // lost.
        bool files_on_disk;
    };
    int n = 0;
    for (const Case& k : {Case{"stored without picture", "", false, false},
                          Case{"pinned, without picture", "", true, false},
                          Case{"named, files lost", "named", false, false},
                          Case{"named, thumbnail lost", "named", false, true}}) {
        SCOPED_TRACE(k.name);
        WireClip c = text_clip("", "picture " + std::to_string(++n));
        c.kind = "image";
        c.image_b64 = base64::encode(*png);
        const std::string image_file = c.hash + ".png";
        const std::string thumb_file = "t_" + c.hash + ".png";
        const bool named = std::string(k.row_files) == "named";
        // Named rows carry the hash-based file names, the 400x3 size and the PNG length. Unnamed
        // rows carry empty names and zeros. All rows start at time 7.
        host_.exec("INSERT INTO clips (kind, image_file, thumb_file, img_w, img_h, bytes, hash, pinned, created_at) "
                   "VALUES ('image', '" + (named ? image_file : "") + "', '" + (named ? thumb_file : "") + "', " +
                   (named ? "400, 3, " + std::to_string(png->size()) : std::string("0, 0, 0")) + ", '" + c.hash +
                   "', " + (k.pinned ? "1" : "0") + ", 7)");
        if (k.files_on_disk) {
            ASSERT_TRUE(db::store_clip_image(host_.data_dir(), c.hash, *png).ok());
            std::filesystem::remove(thumbs / thumb_file);
        }

        EXPECT_FALSE(store(c).has_value()) << "still a known item: no new row";
        // In every case the row ends with the arriving picture's names, size and length, and the
        // pinned flag keeps its value.
        EXPECT_EQ(col("image_file", c.hash), image_file);
        EXPECT_EQ(col("thumb_file", c.hash), thumb_file);
        EXPECT_EQ(col("img_w", c.hash), "400");
        EXPECT_EQ(col("img_h", c.hash), "3");
        EXPECT_EQ(col("bytes", c.hash), std::to_string(png->size()));
        EXPECT_EQ(col("pinned", c.hash), k.pinned ? "1" : "0");
        EXPECT_TRUE(std::filesystem::is_regular_file(images / image_file));
        EXPECT_TRUE(std::filesystem::is_regular_file(thumbs / thumb_file));
    }
    // Four rows for four cases: no repair inserted a row.
    EXPECT_EQ(host_.scalar("SELECT COUNT(*) FROM clips"), 4);

    // A text row of the same hash never takes a picture on a refresh.
    WireClip text = text_clip("文字", "text row");
    ASSERT_TRUE(store(text).has_value());
    text.image_b64 = base64::encode(*png);
    // The second arrival is a refresh of a text row, so its image data is ignored. A new text item
    // with image data, by contrast, does get a picture.
    EXPECT_FALSE(store(text).has_value());
    EXPECT_EQ(col("image_file", text.hash), "");
}

TEST_F(ReceivedTest, DatabaseFailureIsTheDatabasesMessage) {
    host_.exec("DROP TABLE clips");
    auto r = store_received_clip(host_, text_clip("x"));
    ASSERT_FALSE(r.ok());
    // The database's own message is returned with no prefix.
    EXPECT_EQ(r.error(), "no such table: clips");
}

TEST_F(ReceivedTest, PreviewIsTheFirstSixtyCharacters) {
    std::string long_text;
    // Alternates a three-byte CJK character with a four-byte emoji outside the BMP. A cut at 60
    // bytes or 60 UTF-16 units would differ from a cut at 60 scalars.
    for (int i = 0; i < 100; ++i) long_text += (i % 2) ? "😀" : "字";
    const auto p = json::Json::parse(sync_clip_payload("设备", "text", long_text));
    EXPECT_EQ(p["preview"].get<std::string>(), text::take_scalars(long_text, 60));
    EXPECT_EQ(text::count_scalars(p["preview"].get<std::string>()), 60u);
    // Short text is kept whole, and the keys come out in the order deviceName, kind, preview.
    EXPECT_EQ(sync_clip_payload("A", "text", "short"), R"({"deviceName":"A","kind":"text","preview":"short"})");
}

TEST_F(ReceivedTest, MarkPeerSeenUpdatesEveryPeerOfTheHostAndNamesOnlyUnnamedOnes) {
    host_.configure([](SyncConfig& c) {
        c.peers = {
            PeerEntry{"10.0.0.5:1", "10.0.0.5", "10.0.0.5", 1, true, 0},    // named like its host
            PeerEntry{"10.0.0.5:2", "  ", "10.0.0.5", 2, false, 0},         // blank
            PeerEntry{"10.0.0.5:3", "书房", "10.0.0.5", 3, true, 0},         // its own name
            PeerEntry{"10.0.0.6:1", "", "10.0.0.6", 1, true, 0},            // another host
            PeerEntry{"x", "", " 10.0.0.5", 1, true, 0},                    // not the same text
        };
    });
    // The peer entries match by exact host text. Entries that are unnamed, blank, or named like
    // the host take the given name; an entry with its own name keeps it.
    mark_peer_seen(host_, "10.0.0.5", "客厅");
    const SyncConfig c = host_.sync_settings();
    EXPECT_EQ(c.peers[0].name, "客厅");
    EXPECT_EQ(c.peers[1].name, "客厅");
    EXPECT_EQ(c.peers[2].name, "书房");
    EXPECT_EQ(c.peers[3].name, "");
    EXPECT_EQ(c.peers[4].name, "");
    // Every matching entry gets a time, including the disabled one.
    for (int i : {0, 1, 2}) EXPECT_GT(c.peers[i].last_ok_ms, 0);
    EXPECT_EQ(c.peers[3].last_ok_ms, 0);
    EXPECT_EQ(c.peers[4].last_ok_ms, 0);
    EXPECT_EQ(host_.peer_last_seen().count("10.0.0.5"), 1u);
    // The entries change in memory without a settings write.
    EXPECT_EQ(host_.writes(), 0);
}

}  // namespace
}  // namespace quorvel::sync
