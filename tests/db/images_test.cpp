/*
 * Exercises the on-disk picture store. Names must be exactly 64 lowercase hex digits plus ".png",
 * or that form with a "t_" prefix for thumbnails, and thumbnail_size scales a size to fit inside
 * 360. store_clip_image writes the picture verbatim under images/ and its thumbnail under thumbs/.
 * clip_image_files_exist, remove_data_files and serve_clip_image look up or delete files by those
 * names alone. The store tests check what is left on disk after each success and each failure,
 * including concurrent writers, files already present and symbolic links. Small helpers build
 * PNGs, read and write raw files and count folder entries.
 */
#include "db/images.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/png.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using quorvel::testing::TempDir;

namespace {

// Both hashes have the accepted form; kHash2 mixes digits and letters, so both hex character
// ranges are exercised.
const std::string kHash(64, 'a');
const std::string kHash2 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Fills a w by h RGBA buffer with a varying pattern (byte i is i*7 + i/13, truncated to 8 bits)
// and encodes it, so decode and resize work on pixels that are not all the same.
std::vector<uint8_t> make_png(uint32_t w, uint32_t h) {
    png::Rgba img{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<uint8_t>(i * 7 + i / 13);
    auto bytes = png::encode_png(img);
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    return *bytes;
}

// Returns the whole file as bytes; a missing file yields an empty vector, because the failed
// stream ends the iteration at once.
std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first, so writing into images() also makes the images folder; the
// data is written as given, with no newline.
void write_all(const fs::path& p, std::string_view data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Bitwise CRC-32 as used by PNG chunks: 0u - (c & 1u) is all ones when the low bit is set and zero
// otherwise, so the polynomial is XORed in only on odd values. It is needed to make a patched
// header valid again.
uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Counts only direct entries, so a leftover temporary file raises the count; std::filesystem
// throws on a missing folder, which gtest reports as a failure.
size_t entries_in(const fs::path& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ImageNames, OnlyTheTwoExactFormsPass) {
    EXPECT_TRUE(db::is_image_file_name(kHash + ".png"));
    EXPECT_TRUE(db::is_thumb_file_name("t_" + kHash2 + ".png"));
    // Wrong length, upper case, a doubled or capitalised extension, a non-hex digit, a path prefix
    // and a percent escape must all be refused as they stand.
    const std::vector<std::string> refused = {
        "",
        kHash,                                  // no ".png"
        kHash.substr(1) + ".png",               // 63 digits
        kHash + "0.png",                        // 65 digits
        std::string(64, 'A') + ".png",          // upper case
        kHash + ".png.png",
        kHash + ".PNG",
        "t_" + kHash + ".png",                  // a thumbnail name is not a picture name
        "../" + kHash.substr(3) + ".png",
        std::string(63, 'a') + "g.png",
        kHash.substr(0, 62) + "%2e.png",
    };
    for (const auto& name : refused) EXPECT_FALSE(db::is_image_file_name(name)) << name;
    // A thumbnail name needs the exact lowercase "t_" prefix and the ".png" suffix.
    EXPECT_FALSE(db::is_thumb_file_name(kHash + ".png"));
    EXPECT_FALSE(db::is_thumb_file_name("t_" + kHash));
    EXPECT_FALSE(db::is_thumb_file_name("T_" + kHash + ".png"));
}

TEST(ThumbnailSize, FitsIn360KeepingAspectAndNeverZero) {
    struct Case {
        uint32_t w, h, tw, th;
    } cases[] = {
        {360, 200, 360, 200}, {720, 200, 360, 100}, {1000, 1, 360, 1},   {1, 1000, 1, 360},
        {360, 360, 360, 360}, {361, 361, 360, 360}, {1920, 1080, 360, 203}, {3840, 2160, 360, 203},
        {1, 1, 1, 1},         {1000, 3, 360, 1},    // 1.08 rounds to 1
        {500, 499, 360, 359},  // 359.28
        {1000, 125, 360, 45},  // exactly 45
        {800, 5, 360, 2},      // 2.25
        {80, 2000, 14, 360},   // 14.4
    };
    // The longer side becomes 360 and the other is scaled and rounded to nearest. 1920x1080 gives
    // 1080*360/1920 = 202.5, which becomes 203. 1000x1 gives 0.36, which is kept at 1 rather than
    // 0. Sizes that already fit, such as 1x1, stay unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(db::thumbnail_size(c.w, c.h), std::make_pair(c.tw, c.th)) << c.w << "x" << c.h;
    }
}

// Each test gets a fresh temporary base; images() and thumbs() are the two folders the store
// creates under it.
class StoreImageTest : public ::testing::Test {
protected:
    TempDir dir_;
    fs::path images() const { return dir_.path() / "images"; }
    fs::path thumbs() const { return dir_.path() / "thumbs"; }
};

TEST_F(StoreImageTest, WritesPictureVerbatimAndThumbnailsOfTheRightSize) {
    struct Case {
        uint32_t w, h, tw, th;
    } cases[] = {{360, 200, 360, 200}, {720, 200, 360, 100}, {1000, 1, 360, 1}};
    int n = 0;
    for (const auto& c : cases) {
        // Only the last character differs ('0', '1', '2'), so the three stores never share a file
        // name.
        const std::string hash = std::string(63, 'b') + static_cast<char>('0' + n++);
        const auto bytes = make_png(c.w, c.h);
        auto stored = db::store_clip_image(dir_.path(), hash, bytes);
        ASSERT_TRUE(stored.ok()) << stored.error();
        // The result holds both file names, the decoded width and height, and the byte count of
        // the input.
        EXPECT_EQ(*stored, (db::StoredImage{hash + ".png", "t_" + hash + ".png", c.w, c.h, bytes.size()}));
        // Compared byte for byte with the input: the picture is stored as given, not re-encoded.
        EXPECT_EQ(read_all(images() / (hash + ".png")), bytes);
        auto thumb = png::decode_png(read_all(thumbs() / ("t_" + hash + ".png")));
        ASSERT_TRUE(thumb.ok()) << thumb.error();
        EXPECT_EQ(thumb->width, c.tw);
        EXPECT_EQ(thumb->height, c.th);
    }
    // Nothing but the finished files is left behind.
    EXPECT_EQ(entries_in(images()), 3u);
    // One entry per store in each folder means no temporary file survives a successful call.
    EXPECT_EQ(entries_in(thumbs()), 3u);
}

TEST_F(StoreImageTest, ASmallPictureIsItsOwnThumbnail) {
    // A 3x2 picture already fits inside 360, so its thumbnail must decode to exactly the same 24
    // RGBA bytes.
    png::Rgba img{3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}};
    auto bytes = png::encode_png(img);
    ASSERT_TRUE(bytes.ok());
    ASSERT_TRUE(db::store_clip_image(dir_.path(), kHash, *bytes).ok());
    auto thumb = png::decode_png(read_all(thumbs() / ("t_" + kHash + ".png")));
    ASSERT_TRUE(thumb.ok());
    EXPECT_EQ(thumb->pixels, img.pixels);
}

TEST_F(StoreImageTest, ExistingFilesAreNeitherRewrittenNorComparedButStillDecoded) {
    const auto bytes = make_png(400, 10);
    auto first = db::store_clip_image(dir_.path(), kHash, bytes);
    ASSERT_TRUE(first.ok()) << first.error();
    // Replacing both files with markers lets the second call show that it neither rewrites nor
    // compares them.
    write_all(images() / (kHash + ".png"), "marker-image");
    write_all(thumbs() / ("t_" + kHash + ".png"), "marker-thumb");

    auto second = db::store_clip_image(dir_.path(), kHash, bytes);
    ASSERT_TRUE(second.ok()) << second.error();
    // The result still equals the first one, so the size comes from decoding the given bytes, not
    // from the files on disk.
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(read_all(images() / (kHash + ".png")), std::vector<uint8_t>({'m', 'a', 'r', 'k', 'e', 'r', '-', 'i', 'm', 'a', 'g', 'e'}));
    // Only the length is compared, which is enough to show the marker was not replaced by a real
    // thumbnail.
    EXPECT_EQ(read_all(thumbs() / ("t_" + kHash + ".png")).size(), std::string("marker-thumb").size());

    // The decode still runs: bytes that are not a PNG fail even though both files exist.
    auto bad = db::store_clip_image(dir_.path(), kHash, std::vector<uint8_t>{1, 2, 3});
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().starts_with("图片解析失败: ")) << bad.error();
}

TEST_F(StoreImageTest, ConcurrentWritersOfOneHashAgree) {
    // The watcher and the sync receiver may store the same content at once.
    const auto bytes = make_png(500, 300);
    // Each slot starts as an error, so a thread whose store never ran would fail the check below.
    std::vector<Result<db::StoredImage>> results(4, err("not run"));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        // Everything is captured by reference except i; each thread writes only its own slot, and
        // join completes before any slot is read.
        threads.emplace_back([&, i] { results[i] = db::store_clip_image(dir_.path(), kHash, bytes); });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_all(images() / (kHash + ".png")), bytes);
    EXPECT_TRUE(png::decode_png(read_all(thumbs() / ("t_" + kHash + ".png"))).ok());
    // Exactly one entry per folder after the race shows that no writer left a temporary file
    // behind.
    EXPECT_EQ(entries_in(images()), 1u);
    EXPECT_EQ(entries_in(thumbs()), 1u);
}

TEST_F(StoreImageTest, NotAPngFailsAndLeavesNoFile) {
    // A row is written only after a successful store: a file left here would
    // stay for ever, and a peer could fill the disk with them.
    const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
    auto r = db::store_clip_image(dir_.path(), kHash, junk);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("图片解析失败: ")) << r.error();
    // entries_in would throw on a missing folder, so these counts also show that both folders
    // exist, empty, after the decode fails.
    EXPECT_EQ(entries_in(images()), 0u);
    EXPECT_EQ(entries_in(thumbs()), 0u);
}

TEST_F(StoreImageTest, AThumbnailFailureTakesBackOnlyThePictureThisCallWrote) {
    // A folder under the thumbnail's name: the file cannot replace it, even for root.
    fs::create_directories(thumbs() / ("t_" + kHash + ".png"));
    const auto bytes = make_png(400, 10);

    auto r = db::store_clip_image(dir_.path(), kHash, bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("保存缩略图失败: ")) << r.error();
    // The picture this call had just written is removed again.
    EXPECT_EQ(entries_in(images()), 0u);

    // A picture that was there before stays.
    write_all(images() / (kHash + ".png"), "earlier");
    r = db::store_clip_image(dir_.path(), kHash, bytes);
    ASSERT_FALSE(r.ok());
    // The length of "earlier" shows that a picture present before the call is neither removed nor
    // replaced on failure.
    EXPECT_EQ(read_all(images() / (kHash + ".png")).size(), std::string("earlier").size());
}

TEST_F(StoreImageTest, FilesExistOnlyWhenBothAreThere) {
    auto stored = db::store_clip_image(dir_.path(), kHash, make_png(2, 2));
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_TRUE(db::clip_image_files_exist(dir_.path(), *stored));
    fs::remove(thumbs() / stored->thumb_file);
    EXPECT_FALSE(db::clip_image_files_exist(dir_.path(), *stored));
    // Storing again restores the removed thumbnail; the picture already there is left as it is.
    ASSERT_TRUE(db::store_clip_image(dir_.path(), kHash, make_png(2, 2)).ok());
    fs::remove(images() / stored->image_file);
    EXPECT_FALSE(db::clip_image_files_exist(dir_.path(), *stored));
    // Names of another form are never looked up.
    db::StoredImage odd = *stored;
    // A path prefix makes the name fail the form check, so the answer is false even though a file
    // by the plain name exists.
    odd.image_file = "../" + stored->image_file;
    EXPECT_FALSE(db::clip_image_files_exist(dir_.path(), odd));
}

TEST_F(StoreImageTest, OversizedHeaderIsRefusedBeforeDecoding) {
    // A valid 1x1 PNG whose header is patched to claim 100000 x 100000.
    auto bytes = make_png(1, 1);
    // In a PNG, bytes 16 to 19 and 20 to 23 are the IHDR width and height. They follow the 8-byte
    // signature, the 4-byte chunk length and the 4-byte chunk type.
    const uint8_t huge[4] = {0x00, 0x01, 0x86, 0xA0};
    std::copy(huge, huge + 4, bytes.begin() + 16);
    std::copy(huge, huge + 4, bytes.begin() + 20);
    // The chunk CRC covers the type at offset 12 and the 13 data bytes after it. It is stored
    // big-endian at offset 29, which is 8 + 4 + 4 + 13.
    const uint32_t crc = crc32(bytes.data() + 12, 4 + 13);  // "IHDR" and its data
    for (int i = 0; i < 4; ++i) bytes[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    ASSERT_TRUE(png::png_size(bytes).ok());  // the header itself is well formed
    // Because the header itself parses, the refusal comes from the size it claims.
    auto r = db::store_clip_image(dir_.path(), kHash, bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("图片解析失败: ")) << r.error();
}

TEST_F(StoreImageTest, ABadHashTouchesNothing) {
    const auto bytes = make_png(2, 2);
    // Traversal, upper case, a trailing segment and the empty hash are all refused.
    for (const std::string& hash : {std::string("../../x"), std::string(64, 'A'), kHash + "/..", std::string()}) {
        auto r = db::store_clip_image(dir_.path(), hash, bytes);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().starts_with("保存图片失败: ")) << r.error();
    }
    // The hash is checked before any folder is made, so neither folder appears.
    EXPECT_FALSE(fs::exists(images()));
    EXPECT_FALSE(fs::exists(thumbs()));
}

TEST_F(StoreImageTest, FolderFailuresNameTheFolder) {
    // A plain file named images stands where the folder must go, so the folder cannot be created.
    write_all(dir_.path() / "images", "a file where the folder belongs");
    auto r = db::store_clip_image(dir_.path(), kHash, make_png(1, 1));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("创建图片目录失败: ")) << r.error();

    fs::remove(dir_.path() / "images");
    // With images free again, a file named thumbs blocks the other folder, and the error prefix
    // changes to name it.
    write_all(dir_.path() / "thumbs", "x");
    r = db::store_clip_image(dir_.path(), kHash, make_png(1, 1));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("创建缩略图目录失败: ")) << r.error();
}

// No link is followed: a picture folder that is a link is refused, and a
// link at a file's name is replaced by the file, its target left alone.
TEST_F(StoreImageTest, LinksAreNeverWrittenThrough) {
    const fs::path elsewhere = dir_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    const auto png = make_png(2, 2);

    // A picture folder that is a link is refused at folder creation, and nothing reaches its
    // target.
    fs::create_directory_symlink(elsewhere, images());
    auto r = db::store_clip_image(dir_.path(), kHash, png);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("创建图片目录失败: ")) << r.error();
    EXPECT_EQ(entries_in(elsewhere), 0u);
    fs::remove(images());

    fs::create_directory_symlink(elsewhere, thumbs());
    r = db::store_clip_image(dir_.path(), kHash, png);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("创建缩略图目录失败: ")) << r.error();
    EXPECT_EQ(entries_in(elsewhere), 0u);
    // The two-field StoredImage leaves the remaining fields value-initialised; only the names
    // matter to the existence check.
    EXPECT_FALSE(db::clip_image_files_exist(dir_.path(), db::StoredImage{kHash + ".png", "t_" + kHash + ".png"}));
    fs::remove(thumbs());

    write_all(elsewhere / "secret", "SECRET");
    fs::create_directories(images());
    fs::create_directories(thumbs());
    // Links at both file names point outside the store, and the existence check does not count
    // them as files.
    fs::create_symlink(elsewhere / "secret", images() / (kHash + ".png"));
    fs::create_symlink(elsewhere / "secret", thumbs() / ("t_" + kHash + ".png"));
    EXPECT_FALSE(db::clip_image_files_exist(dir_.path(), db::StoredImage{kHash + ".png", "t_" + kHash + ".png"}));
    // The store puts a real file in place of each link rather than writing into its target, so
    // "secret" keeps its content.
    r = db::store_clip_image(dir_.path(), kHash, png);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(fs::is_symlink(images() / (kHash + ".png")));
    EXPECT_FALSE(fs::is_symlink(thumbs() / ("t_" + kHash + ".png")));
    EXPECT_EQ(read_all(images() / (kHash + ".png")), png);
    EXPECT_TRUE(db::clip_image_files_exist(dir_.path(), *r));
    const auto secret = read_all(elsewhere / "secret");
    EXPECT_EQ(std::string(secret.begin(), secret.end()), "SECRET");

    // Removing through a picture folder that is a link removes nothing.
    write_all(elsewhere / (kHash2 + ".png"), "keep");
    fs::remove_all(images());
    fs::create_directory_symlink(elsewhere, images());
    // Paths are relative to the base, in the form images/<name>; here images is a link, so nothing
    // is deleted.
    db::remove_data_files(dir_.path(), std::vector<std::string>{"images/" + kHash2 + ".png"});
    EXPECT_TRUE(fs::exists(elsewhere / (kHash2 + ".png")));
}

TEST_F(StoreImageTest, RemoveDataFilesRefusesHostilePaths) {
    const fs::path victim_dir = dir_.path() / "victim";
    write_all(victim_dir / (kHash + ".png"), "keep");
    write_all(dir_.path() / (kHash + ".png"), "keep");
    write_all(images() / (kHash2 + ".png"), "gone");
    write_all(thumbs() / ("t_" + kHash2 + ".png"), "gone");
    write_all(images() / ("t_" + kHash + ".png"), "keep");  // thumbnail name in the picture folder
    write_all(thumbs() / (kHash + ".png"), "keep");         // picture name in the thumbnail folder
    write_all(images() / "notes.txt", "keep");

    // Only images/<hash>.png and thumbs/t_<hash>.png are acted on. Traversal, absolute paths, a
    // name in the wrong folder, other files, bare folder names and the empty string are all passed
    // over.
    const std::vector<std::string> paths = {
        "images/../victim/" + kHash + ".png",
        "images/../" + kHash + ".png",
        "victim/" + kHash + ".png",
        (victim_dir / (kHash + ".png")).string(),  // absolute
        "images/t_" + kHash + ".png",
        "thumbs/" + kHash + ".png",
        "images/notes.txt",
        "images/",
        "images",
        "",
        "images/" + std::string(64, 'f') + ".png",  // well formed, missing: ignored
        "images/" + kHash2 + ".png",
        "thumbs/t_" + kHash2 + ".png",
    };
    // A well-formed name with no file behind it does not stop the loop, so the last two entries
    // are still removed.
    db::remove_data_files(dir_.path(), paths);

    EXPECT_TRUE(fs::exists(victim_dir / (kHash + ".png")));
    EXPECT_TRUE(fs::exists(dir_.path() / (kHash + ".png")));
    EXPECT_TRUE(fs::exists(images() / ("t_" + kHash + ".png")));
    EXPECT_TRUE(fs::exists(thumbs() / (kHash + ".png")));
    EXPECT_TRUE(fs::exists(images() / "notes.txt"));
    EXPECT_FALSE(fs::exists(images() / (kHash2 + ".png")));
    EXPECT_FALSE(fs::exists(thumbs() / ("t_" + kHash2 + ".png")));
}

class ServeImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_all(dir_.path() / "images" / (kHash + ".png"), "PICTURE");
        write_all(dir_.path() / "thumbs" / ("t_" + kHash + ".png"), "THUMB");
        // A folder under a well-formed name covers an entry that exists but is not a regular file.
        fs::create_directories(dir_.path() / "images" / (kHash2 + ".png"));  // a folder, not a file
    }
    TempDir dir_;
};

TEST_F(ServeImageTest, RequestTable) {
    const std::string missing = std::string(64, 'c') + ".png";
    struct Case {
        std::string uri;
        int status;
        std::string body;
    } cases[] = {
        {"/" + kHash + ".png", 200, "PICTURE"},
        {"/t_" + kHash + ".png", 200, "THUMB"},
        {kHash + ".png", 200, "PICTURE"},
        {"///" + kHash + ".png", 200, "PICTURE"},
        {"/thumbs/" + kHash + ".png", 200, "PICTURE"},  // the folder comes from the name alone
        {"/images/t_" + kHash + ".png", 200, "THUMB"},
        {"/" + kHash + ".png?v=1&x=/y", 200, "PICTURE"},
        {"quorvel://localhost/" + kHash + ".png", 200, "PICTURE"},
        {"quorvel://localhost/t_" + kHash + ".png?cache=0", 200, "THUMB"},
        {"/" + missing, 404, ""},
        {"/t_" + missing, 404, ""},
        {"/" + kHash2 + ".png", 404, ""},  // a folder under that name
        {"/" + kHash.substr(1) + ".png", 403, ""},
        {"/" + kHash, 403, ""},
        {"/" + kHash + ".png.png", 403, ""},
        {"/" + std::string(64, 'A') + ".png", 403, ""},
        {"/", 403, ""},
        {"", 403, ""},
        {"/images/", 403, ""},
        {"quorvel://localhost", 403, ""},
        {"/..", 403, ""},
        {"/../" + kHash + ".png/..", 403, ""},
        {"/" + kHash.substr(0, 61) + "%2e.png", 403, ""},
        {"/%2e%2e%2f" + kHash + ".png", 403, ""},
        {"/" + kHash + ".png#x", 403, ""},
        {"/t_.png", 403, ""},
        {"/t_" + kHash, 403, ""},
    };
    // The folder is chosen by whether the last path segment starts with "t_"; earlier segments and
    // anything after '?' are dropped. '#', percent escapes and ".." leave a name that fails the
    // form check and gets 403. A valid name with no regular file behind it gets 404.
    for (const auto& c : cases) {
        auto r = db::serve_clip_image(c.uri, dir_.path());
        EXPECT_EQ(r.status, c.status) << c.uri;
        EXPECT_EQ(std::string(r.body.begin(), r.body.end()), c.body) << c.uri;
        // Every non-200 answer also has an empty body and no headers.
        if (c.status != 200) {
            EXPECT_TRUE(r.headers.empty()) << c.uri;
        }
    }
}

TEST_F(ServeImageTest, SuccessCarriesExactlyTheTwoHeaders) {
    auto r = db::serve_clip_image("/" + kHash + ".png", dir_.path());
    ASSERT_EQ(r.status, 200);
    using H = std::vector<std::pair<std::string, std::string>>;
    // The headers are compared as an ordered list, so their order is fixed as well.
    EXPECT_EQ(r.headers, (H{{"Content-Type", "image/png"}, {"Cache-Control", "max-age=3600"}}));
}

// A page reads only what the program stored: a link, at the name or as the
// folder, is answered 404 whatever it points to.
TEST_F(ServeImageTest, LinksAreAnswered404) {
    write_all(dir_.path() / "secret", "SECRET");
    const std::string linked = std::string(64, 'b') + ".png";
    // A link at a picture name is answered 404, even though its target is a readable file.
    fs::create_symlink(dir_.path() / "secret", dir_.path() / "images" / linked);
    EXPECT_EQ(db::serve_clip_image("/" + linked, dir_.path()).status, 404);
    fs::create_symlink(dir_.path() / "images" / (kHash + ".png"), dir_.path() / "images" / ("t_" + kHash2 + ".png"));
    fs::remove_all(dir_.path() / "thumbs");
    // thumbs becomes a link to images, where a t_ link was placed; both the folder link and the
    // name link lead to 404.
    fs::create_directory_symlink(dir_.path() / "images", dir_.path() / "thumbs");
    EXPECT_EQ(db::serve_clip_image("/t_" + kHash2 + ".png", dir_.path()).status, 404);

    TempDir other;
    // A base whose images folder is itself a link answers 404, while the real base still answers
    // 200 for the same name.
    fs::create_directory_symlink(dir_.path() / "images", other.path() / "images");
    EXPECT_EQ(db::serve_clip_image("/" + kHash + ".png", other.path()).status, 404);
    EXPECT_EQ(db::serve_clip_image("/" + kHash + ".png", dir_.path()).status, 200);
}

TEST_F(ServeImageTest, ABaseWithoutTheFoldersAnswers404) {
    TempDir empty;
    // The name is well formed, so a base with neither folder gives 404, not 403.
    EXPECT_EQ(db::serve_clip_image("/" + kHash + ".png", empty.path()).status, 404);
}

}  // namespace
