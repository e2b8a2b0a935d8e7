/*
 * Tests the clip store: its schema, loading one clip into a record, and two JSON writers that must
 * agree byte for byte. serialize_clip_json writes from a loaded record, and append_clip_json
 * writes straight from a stepped statement. clip_preview builds the short display text, while
 * parse_files_column and files_column turn the files column into a list of paths and back. Each
 * test gets a fresh database with the schema created, so ids start at 1 in insert order.
 */
#include "db/clips.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_strict.hpp"
#include "db/schema.hpp"
#include "support/temp_dir.hpp"

using namespace quorvel;
using quorvel::testing::TempDir;

namespace {

// Defaults for one inserted row. An empty hash is replaced in insert(), because the schema keeps
// hashes unique.
struct Row {
    std::string kind = "text";
    std::string text = "";
    std::string html = "";
    std::string files = "[]";
    std::string image_file = "";
    std::string thumb_file = "";
    int64_t img_w = 0, img_h = 0, bytes = 0;
    std::string hash = "";
    int64_t pinned = 0, pinned_at = 0, created_at = 1000;
    std::string device_id = "dev", device_name = "";
    int64_t encrypted = 0;
};

class ClipsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto db = db::Database::open(dir_.path() / "quorvel.db");
        ASSERT_TRUE(db.ok()) << db.error();
        db_ = std::move(*db);
        auto st = db::create_clips_schema(db_);
        ASSERT_TRUE(st.ok()) << st.error();
    }

    // Binds the sixteen columns in VALUES order: six texts, three integers, the hash, three
    // integers, two device texts, then the flag, so i runs from 1 to 16. Generated hashes go "h0",
    // "h1" and so on, which SchemaIsIdempotentAndKeepsRows relies on.
    int64_t insert(Row r) {
        if (r.hash.empty()) r.hash = "h" + std::to_string(next_hash_++);
        auto st = db_.prepare(
            "INSERT INTO clips (kind, text, html, files, image_file, thumb_file, img_w, img_h, bytes, hash, "
            "pinned, pinned_at, created_at, device_id, device_name, encrypted) "
            "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16)");
        EXPECT_TRUE(st.ok()) << st.error();
        int i = 1;
        for (const std::string* s : {&r.kind, &r.text, &r.html, &r.files, &r.image_file, &r.thumb_file}) {
            EXPECT_TRUE(st->bind_text(i++, *s).ok());
        }
        for (int64_t v : {r.img_w, r.img_h, r.bytes}) EXPECT_TRUE(st->bind_int64(i++, v).ok());
        EXPECT_TRUE(st->bind_text(i++, r.hash).ok());
        for (int64_t v : {r.pinned, r.pinned_at, r.created_at}) EXPECT_TRUE(st->bind_int64(i++, v).ok());
        EXPECT_TRUE(st->bind_text(i++, r.device_id).ok());
        EXPECT_TRUE(st->bind_text(i++, r.device_name).ok());
        EXPECT_TRUE(st->bind_int64(i++, r.encrypted).ok());
        auto run = st->run();
        EXPECT_TRUE(run.ok()) << run.error();
        return db_.last_insert_rowid();
    }

    // The JSON of one row, as the record gives it and as the list writes it
    // straight from the row; the two must agree byte for byte.
    std::string json_of(int64_t id) {
        auto c = db::load_clip_by_id(db_, id);
        EXPECT_TRUE(c.ok()) << c.error();
        if (!c.ok() || !c->has_value()) return "<none>";
        const std::string from_record = db::serialize_clip_json(**c);
        auto st = db_.prepare("SELECT * FROM clips WHERE id = ?1");
        EXPECT_TRUE(st.ok() && st->bind_int64(1, id).ok() && st->step().value());
        // The buffer starts with "[", so the comparison also proves append_clip_json appends after
        // existing text rather than replacing it.
        std::string from_row = "[";
        const Status written = db::append_clip_json(from_row, *st);
        EXPECT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(from_row, "[" + from_record) << "id " << id;
        return from_record;
    }

    int64_t count() {
        auto st = db_.prepare("SELECT COUNT(*) FROM clips");
        EXPECT_TRUE(st.ok() && st->step().ok());
        return st->column_int64(0);
    }

    TempDir dir_;
    db::Database db_;
    int next_hash_ = 0;
};

// Text previews collapse each white-space run, including U+3000, U+00A0, U+0085, U+2028, U+202F
// and U+205F, to one space and trim both ends, but U+200B and U+FEFF stay. The text is cut at 280
// code points, and "…" is added when more follows.
TEST(ClipPreview, TextAndOtherKinds) {
    // Examples at the limit: 280 x with outer white space trimmed stays whole. 279 x, a space and
    // y make 281 characters, so the space is kept before "…". 278 x, a space and y make exactly
    // 280 and stay whole.
    const std::string x280(280, 'x');
    // 281 three-byte characters: the cut counts characters rather than bytes, leaving 280 of them
    // plus "…".
    std::string han281;
    for (int i = 0; i < 281; ++i) han281 += "中";
    std::string han280;
    for (int i = 0; i < 280; ++i) han280 += "中";
    struct Case {
        // Other kinds are collapsed the same way, except image, whose preview is a fixed label
        // whatever the text.
        std::string kind, text, preview;
    } cases[] = {
        {"text", "  hello \n\tworld  ", "hello world"},
        {"text", "\u3000甲\u3000\u3000乙\u3000", "甲 乙"},
        {"text", "a\u00A0b\u0085c\u2028d\u202Fe\u205Ff", "a b c d e f"},
        {"text", "a\u200Bb\uFEFFc", "a\u200Bb\uFEFFc"},  // not white space
        {"text", "", ""},
        {"text", " \t\r\n\u3000 ", ""},
        {"text", " " + x280 + "\n", x280},
        {"text", x280 + "y", x280 + "…"},
        {"text", std::string(279, 'x') + " \n y", std::string(279, 'x') + " …"},
        {"text", std::string(278, 'x') + " \n y", std::string(278, 'x') + " y"},
        {"text", han281, han280 + "…"},
        {"html", "  any   other kind ", "any other kind"},
        {"image", "ignored", "图片"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db::clip_preview(c.kind, c.text, {}), c.preview) << c.text;
    }
}

// Joins each path's last non-empty component with "、", for backslash and slash alike. A trailing
// separator is skipped to give "trip", a bare drive root adds nothing, and an empty list gives "".
TEST(ClipPreview, FilesUseFinalComponents) {
    const std::vector<std::string> files = {"C:\\Users\\me\\a.txt", "D:\\photos\\trip\\", "C:\\", "/home/me/b.md"};
    EXPECT_EQ(db::clip_preview("files", "ignored", files), "a.txt、trip、b.md");
    EXPECT_EQ(db::clip_preview("files", "x", {}), "");
}

// Parsing is all or nothing: white space around the array is fine, but a non-array, a non-string
// element, trailing text or truncation yields an empty list. files_column escapes backslashes and
// quotes, writes non-ASCII as is, and round-trips.
TEST(FilesColumn, OnlyAnArrayOfStringsIsRead) {
    using V = std::vector<std::string>;
    EXPECT_EQ(db::parse_files_column(R"([ "C:\\a.txt" , "b" ] )"), (V{"C:\\a.txt", "b"}));
    EXPECT_EQ(db::parse_files_column("[]"), V{});
    for (const char* bad : {"", "{}", "\"a\"", "[1]", "[\"a\",null]", "[\"a\"] x", "[\"a\"", "not json"}) {
        EXPECT_EQ(db::parse_files_column(bad), V{}) << bad;
    }
    const V paths = {"C:\\dir\\a \"b\".txt", "/x/中.png"};
    EXPECT_EQ(db::files_column(paths), R"(["C:\\dir\\a \"b\".txt","/x/中.png"])");
    EXPECT_EQ(db::files_column({}), "[]");
    EXPECT_EQ(db::parse_files_column(db::files_column(paths)), paths);
}

TEST_F(ClipsTest, JsonOfEachKind) {
    const std::string h(64, 'e');
    const int64_t text = insert({.kind = "text", .text = " Hi\n\"there\" ", .html = "<b>Hi</b>", .bytes = 21,
                                 .created_at = 1700000000123, .device_name = "书房"});
    const int64_t files = insert({.kind = "files", .text = "a.txt\nb", .files = R"(["C:\\x\\a.txt","C:\\b\\"])",
                                  .bytes = 7, .pinned = 1, .pinned_at = 5, .created_at = 2});
    const int64_t image = insert({.kind = "image", .image_file = h + ".png", .thumb_file = "t_" + h + ".png",
                                  .img_w = 1920, .img_h = 1080, .bytes = 123456, .created_at = 3});
    const int64_t bare_image = insert({.kind = "image", .created_at = 4});
    // An encrypted row keeps its stored text, but its preview becomes a fixed sealed label.
    const int64_t sealed = insert({.kind = "text", .text = "c2VhbGVk", .created_at = 5, .encrypted = 1});
    // A files column that fails to parse gives an empty files array and an empty preview rather
    // than an error.
    const int64_t bad_files = insert({.kind = "files", .text = "a", .files = "{oops", .created_at = 6});

    EXPECT_EQ(json_of(text),
              R"({"id":1,"kind":"text","preview":"Hi \"there\"","text":" Hi\n\"there\" ","html":"<b>Hi</b>",)"
              R"("files":[],"imageUrl":"","thumbUrl":"","width":0,"height":0,"bytes":21,"pinned":false,)"
              R"("createdAt":1700000000123,"deviceName":"书房","encrypted":false,"isImage":false})");
    EXPECT_EQ(json_of(files),
              R"({"id":2,"kind":"files","preview":"a.txt、b","text":"a.txt\nb","html":"",)"
              R"("files":["C:\\x\\a.txt","C:\\b\\"],"imageUrl":"","thumbUrl":"","width":0,"height":0,)"
              R"("bytes":7,"pinned":true,"createdAt":2,"deviceName":"","encrypted":false,"isImage":false})");
    EXPECT_EQ(json_of(image),
              R"({"id":3,"kind":"image","preview":"图片","text":"","html":"","files":[],)"
              R"("imageUrl":"quorvel://localhost/)" + h + R"(.png","thumbUrl":"quorvel://localhost/t_)" + h +
                  R"(.png","width":1920,"height":1080,"bytes":123456,"pinned":false,"createdAt":3,)"
                  R"("deviceName":"","encrypted":false,"isImage":true})");
    EXPECT_EQ(json_of(bare_image),
              R"({"id":4,"kind":"image","preview":"图片","text":"","html":"","files":[],"imageUrl":"",)"
              R"("thumbUrl":"","width":0,"height":0,"bytes":0,"pinned":false,"createdAt":4,"deviceName":"",)"
              R"("encrypted":false,"isImage":true})");
    EXPECT_EQ(json_of(sealed),
              R"({"id":5,"kind":"text","preview":"加密片段","text":"c2VhbGVk","html":"","files":[],)"
              R"("imageUrl":"","thumbUrl":"","width":0,"height":0,"bytes":0,"pinned":false,"createdAt":5,)"
              R"("deviceName":"","encrypted":true,"isImage":false})");
    EXPECT_EQ(json_of(bad_files),
              R"({"id":6,"kind":"files","preview":"","text":"a","html":"","files":[],"imageUrl":"",)"
              R"("thumbUrl":"","width":0,"height":0,"bytes":0,"pinned":false,"createdAt":6,"deviceName":"",)"
              R"("encrypted":false,"isImage":false})");
}

// Texts the fast path must write exactly as the record does: escapes,
// ill-formed UTF-8 (each maximal subpart one U+FFFD), NUL and the control
// characters, long runs past the preview's cut, file lists with odd names.
TEST_F(ClipsTest, RowWriterMatchesTheRecordOnOddTexts) {
    std::string long_mixed;
    for (int i = 0; i < 5000; ++i) long_mixed += "line \"" + std::to_string(i) + "\"\t会议\r\n";
    const struct {
        std::string kind, text, html, files;
    } cases[] = {
        {"text", std::string("a\0b\x01\x1f\x7f", 6), "", "[]"},
        {"text", "\xC3\x28 \xE2\x82 \xF0\x9F\x98 \xFF\xFE end \xED\xA0\x80", "<p>\xC0\xAF</p>", "[]"},
        {"text", long_mixed, long_mixed, "[]"},
        {"text", "\u2028\u2029 </script> \\ \"", "", "[]"},
        {"files", "x", "", R"(["C:\\a\"b.txt","/tmp/\u0001","中"])"},
    };
    // Each odd text must come out the same from both writers and pass the strict JSON parser.
    for (const auto& c : cases) {
        const int64_t id = insert({.kind = c.kind, .text = c.text, .html = c.html, .files = c.files});
        const std::string json = json_of(id);
        EXPECT_TRUE(json::parse_strict(json).ok()) << json.substr(0, 200);
    }
}

TEST_F(ClipsTest, SealedRowOfAnyKindPreviewsAsSealed) {
    // The sealed label wins over the files preview, yet the files list is still parsed.
    const int64_t id = insert({.kind = "files", .files = R"(["C:\\a.txt"])", .encrypted = 1});
    auto c = db::load_clip_by_id(db_, id);
    ASSERT_TRUE(c.ok() && c->has_value());
    EXPECT_EQ((*c)->preview, "加密片段");
    EXPECT_EQ((*c)->files, std::vector<std::string>{"C:\\a.txt"});
}

TEST_F(ClipsTest, WidthAndHeightKeepTheLow32Bits) {
    // A stored 2^32 + 7 reads back as 7, and -1 as 0xFFFFFFFF: only the low 32 bits are kept,
    // unsigned.
    const int64_t id = insert({.kind = "image", .img_w = (int64_t{1} << 32) + 7, .img_h = -1});
    auto c = db::load_clip_by_id(db_, id);
    ASSERT_TRUE(c.ok() && c->has_value());
    EXPECT_EQ((*c)->width, 7u);
    EXPECT_EQ((*c)->height, 0xFFFFFFFFu);
}

TEST_F(ClipsTest, LoadingAMissingIdIsEmptyNotAnError) {
    insert({});
    // An id with no row is ok with an empty optional; a dropped table, in the next test, gives
    // SQLite's own message as the error.
    auto c = db::load_clip_by_id(db_, 99);
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_FALSE(c->has_value());
}

TEST_F(ClipsTest, LoadingFromABrokenTableGivesSqlitesMessage) {
    ASSERT_TRUE(db_.exec("DROP TABLE clips").ok());
    auto c = db::load_clip_by_id(db_, 1);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error(), "no such table: clips");
}

TEST_F(ClipsTest, ImageFilesOfClipsInIdOrder) {
    const std::string a(64, 'a'), b(64, 'b');
    const int64_t one = insert({.kind = "image", .image_file = a + ".png", .thumb_file = "t_" + a + ".png"});
    const int64_t two = insert({.kind = "text"});
    const int64_t three = insert({.kind = "image", .image_file = b + ".png"});
    // Files follow the order of the given ids, each image before its thumbnail, under "images/"
    // and "thumbs/". Id 77 does not exist, the text clip has no files and clip three has no
    // thumbnail, so none of them adds anything.
    const std::vector<int64_t> ids = {three, 77, two, one};
    EXPECT_EQ(db::image_files_of_clips(db_, ids),
              (std::vector<std::string>{"images/" + b + ".png", "images/" + a + ".png", "thumbs/t_" + a + ".png"}));
    EXPECT_TRUE(db::image_files_of_clips(db_, {}).empty());
}

TEST_F(ClipsTest, ClearKeepingPinnedDeletesOnlyUnpinnedAndReportsTheirFiles) {
    const std::string a(64, 'a'), b(64, 'b');
    insert({.kind = "image", .image_file = a + ".png", .thumb_file = "t_" + a + ".png"});
    const int64_t pinned = insert({.kind = "image", .image_file = b + ".png", .thumb_file = "t_" + b + ".png",
                                   .pinned = 1});
    insert({.kind = "text"});

    // With keep-pinned set, only unpinned rows go and only their files are returned. A second call
    // then finds nothing to delete.
    auto files = db::clear_clips(db_, true);
    ASSERT_TRUE(files.ok()) << files.error();
    EXPECT_EQ(*files, (std::vector<std::string>{"images/" + a + ".png", "thumbs/t_" + a + ".png"}));
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(db::load_clip_by_id(db_, pinned)->has_value());

    // Only pinned rows left: nothing to delete.
    files = db::clear_clips(db_, true);
    ASSERT_TRUE(files.ok());
    EXPECT_TRUE(files->empty());
    EXPECT_EQ(count(), 1);
}

TEST_F(ClipsTest, ClearAllDeletesPinnedTooAndIdsAreNeverReused) {
    const std::string b(64, 'b');
    insert({});
    insert({.kind = "image", .image_file = b + ".png", .pinned = 1});
    const int64_t last = insert({});

    // Clearing everything removes pinned rows too, and the next insert gets an id above the last
    // one deleted.
    auto files = db::clear_clips(db_, false);
    ASSERT_TRUE(files.ok()) << files.error();
    EXPECT_EQ(*files, std::vector<std::string>{"images/" + b + ".png"});
    EXPECT_EQ(count(), 0);
    EXPECT_GT(insert({}), last);
}

TEST_F(ClipsTest, ClearOnABrokenTableIsAnError) {
    ASSERT_TRUE(db_.exec("DROP TABLE clips").ok());
    auto files = db::clear_clips(db_, false);
    ASSERT_FALSE(files.ok());
    EXPECT_EQ(files.error(), "no such table: clips");
}

TEST_F(ClipsTest, SchemaIsIdempotentAndKeepsRows) {
    insert({});
    ASSERT_TRUE(db::create_clips_schema(db_).ok());
    EXPECT_EQ(count(), 1);
    // The hash is unique.
    auto st = db_.prepare("INSERT INTO clips (kind, hash, created_at) VALUES ('text', 'h0', 1)");
    ASSERT_TRUE(st.ok());
    EXPECT_FALSE(st->run().ok());
}

TEST_F(ClipsTest, DefaultsFillEveryOmittedColumn) {
    // Given only kind, hash and created_at, every other field reads back at its empty or zero
    // default.
    auto st = db_.prepare("INSERT INTO clips (kind, hash, created_at) VALUES ('text', 'x', 9)");
    ASSERT_TRUE(st.ok() && st->run().ok());
    EXPECT_EQ(json_of(db_.last_insert_rowid()),
              R"({"id":1,"kind":"text","preview":"","text":"","html":"","files":[],"imageUrl":"","thumbUrl":"",)"
              R"("width":0,"height":0,"bytes":0,"pinned":false,"createdAt":9,"deviceName":"","encrypted":false,)"
              R"("isImage":false})");
}

}  // namespace
