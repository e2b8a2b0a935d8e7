/*
 * Checks how embedded UI files are stored and served. Each file is kept brotli-compressed along
 * with its key, content type and expanded size. load_page_file turns a request path into a key,
 * falls back to the page document on a miss, and expands the stored bytes; serve_page_request
 * wraps that result in a response with type and policy headers, or a bare 404. A fixture builds a
 * small table from compressed test texts. The last test checks the table built into the program
 * against its own page document and hash records.
 */
#include "config/embedded_files.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "config/content_types.hpp"

namespace quorvel::config {
namespace {

std::vector<uint8_t> brotli(std::string_view text) {
    // The buffer is sized to the library's worst-case bound plus slack. On success, size is
    // overwritten with the bytes actually written, and the vector is trimmed to it.
    size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

std::string as_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A small table over buffers the fixture owns.
class PageTable : public ::testing::Test {
protected:
    // Keys and compressed bytes sit behind unique_ptr, so their addresses stay fixed as the
    // vectors grow and the entries built from them stay valid. texts_ keeps the plain text,
    // index-aligned with entries_.
    void add(std::string key, std::string text) {
        keys_.push_back(std::make_unique<std::string>(std::move(key)));
        texts_.push_back(text);
        blobs_.push_back(std::make_unique<std::vector<uint8_t>>(brotli(text)));
        entries_.push_back(EmbeddedFile{*keys_.back(), content_type_for_path(*keys_.back()), *blobs_.back(),
                                        text.size()});
    }
    // A fresh table is built on each call, so tests that edit entries_ see their edits.
    EmbeddedFiles table() const { return EmbeddedFiles(entries_); }

    // Order matters: tests treat entries_[0] as the page document and entries_[1] as the SVG. The
    // space and CJK names exercise percent decoding.
    void SetUp() override {
        add("/index.html", "<!doctype html><div id=app></div>");
        add("/icon.svg", "<svg/>");
        add("/assets/index-abc.js", "console.log(1)");
        add("/assets/index-abc.css", "body{}");
        add("/a b.txt", "space");
        add("/中.txt", "han");
    }

    std::vector<std::unique_ptr<std::string>> keys_;
    std::vector<std::string> texts_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> blobs_;
    std::vector<EmbeddedFile> entries_;
};

TEST(RequestPathToKey, NormalisesTheRequestPath) {
    // Empty and root paths give the page document. Escapes are decoded before splitting, so %2F
    // and %5C act as separators, and ".." is kept as an ordinary component.
    const std::pair<std::string, std::string> cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"//", "/index.html"},
        {"/index.html", "/index.html"},
        {"index.html", "/index.html"},
        {"/assets/index-abc.js", "/assets/index-abc.js"},
        {"/assets/index-abc.js/", "/assets/index-abc.js"},  // one trailing "/" dropped
        {"/assets//index-abc.js", "/assets/index-abc.js"},  // empty components vanish
        {"/./assets/./x.js", "/assets/x.js"},
        {"/assets\\index-abc.js", "/assets/index-abc.js"},  // backslash separates
        {"/assets%2Findex-abc.js", "/assets/index-abc.js"},
        {"/assets%5Cindex-abc.js", "/assets/index-abc.js"},
        {"/a%20b.txt", "/a b.txt"},
        {"/%e4%b8%ad.txt", "/\xE4\xB8\xAD.txt"},
        {"/%FF.txt", "/\xEF\xBF\xBD.txt"},  // invalid UTF-8 -> U+FFFD
        {"/%zz%4", "/%zz%4"},               // not an escape: kept
        {"/Index.HTML", "/Index.HTML"},      // case kept
        {"/../secret", "/../secret"},        // nothing is resolved against a disk
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(request_path_to_key(path), key) << "path " << path;
}

TEST_F(PageTable, FindsEveryFileAndExpandsItExactly) {
    const EmbeddedFiles files = table();
    for (size_t i = 0; i < entries_.size(); ++i) {
        // Looking up each stored key returns that same key and the original text, byte for byte.
        auto got = load_page_file(files, std::string(entries_[i].key));
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got->key, entries_[i].key);
        EXPECT_EQ(as_text(got->bytes), texts_[i]);
    }
    // Upper-case escapes decode the same as lower-case ones.
    auto han = load_page_file(files, "/%E4%B8%AD.txt");
    ASSERT_TRUE(han.ok());
    EXPECT_EQ(as_text(han->bytes), "han");
}

TEST_F(PageTable, EveryOtherAddressGetsThePageDocument) {
    const EmbeddedFiles files = table();
    // Every miss, including a case change in the extension, a trailing '/' or a ".." component,
    // serves the page document as text/html.
    for (const char* path : {"/", "", "/missing.js", "/assets/", "/assets/index-abc.JS", "/index.html/",
                             "/settings", "/../index.html"}) {
        auto got = load_page_file(files, path);
        ASSERT_TRUE(got.ok()) << path;
        EXPECT_EQ(got->key, "/index.html") << path;
        EXPECT_EQ(got->content_type, "text/html") << path;
        EXPECT_EQ(as_text(got->bytes), texts_[0]) << path;
    }
}

TEST_F(PageTable, ServesWithContentTypeAndPolicy) {
    const EmbeddedFiles files = table();
    const std::string policy = content_security_policy();
    const std::pair<const char*, const char*> cases[] = {
        {"/", "text/html"},
        {"/icon.svg", "image/svg+xml"},
        {"/assets/index-abc.js", "text/javascript"},
        {"/assets/index-abc.css", "text/css"},
    };
    for (const auto& [path, type] : cases) {
        const platform::SchemeResponse r = serve_page_request(files, policy, path);
        EXPECT_EQ(r.status, 200) << path;
        const std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", type},
                                                                       {"Content-Security-Policy", policy}};
        EXPECT_EQ(r.headers, headers) << path;
        EXPECT_FALSE(r.body.empty()) << path;
    }
}

TEST_F(PageTable, WithoutThePageDocumentAnUnknownPathFails) {
    // With the page document gone there is no fallback, so misses fail and serving returns a 404
    // with no headers and no body.
    entries_.erase(entries_.begin());  // drop "/index.html"
    const EmbeddedFiles files = table();
    EXPECT_TRUE(load_page_file(files, "/icon.svg").ok());
    EXPECT_FALSE(load_page_file(files, "/").ok());
    EXPECT_FALSE(load_page_file(files, "/missing").ok());
    const platform::SchemeResponse r = serve_page_request(files, "x", "/missing");
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(r.headers.empty());
    EXPECT_TRUE(r.body.empty());
}

TEST_F(PageTable, ADamagedStoredFileIsAnErrorNotGarbage) {
    std::vector<uint8_t> bad = {0x1b, 0x03, 0x00, 0xff, 0xff};
    // Replaced stored bytes must make expansion fail rather than return wrong text.
    entries_[1].brotli = bad;  // "/icon.svg"
    EXPECT_FALSE(load_page_file(table(), "/icon.svg").ok());

    entries_[1].brotli = *blobs_[1];
    entries_[1].expanded_size += 1;  // the table promises more than the data holds
    EXPECT_FALSE(load_page_file(table(), "/icon.svg").ok());
    // After -= 2 the size is one less than the real length; sizes both above and below must fail.
    entries_[1].expanded_size -= 2;
    EXPECT_FALSE(load_page_file(table(), "/icon.svg").ok());
}

TEST(BrotliExpand, EmptyFileRoundTrips) {
    const auto packed = brotli("");
    // An empty text expands back to zero bytes when the expected size is 0.
    auto out = brotli_expand(packed, 0);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_TRUE(out->empty());
}

TEST(ContentTypes, ByExtension) {
    // The extension match ignores case (".MJS"). Names with no extension, or starting with a dot,
    // get octet-stream, and only the last path component counts.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/icon.svg", "image/svg+xml"},
        {"/assets/index-B0jKbBez.js", "text/javascript"},
        {"/assets/index-NeSspHgC.css", "text/css"},
        {"/assets/chunk.MJS", "text/javascript"},
        {"/logo.png", "image/png"},
        {"/fonts/a.woff2", "font/woff2"},
        {"/data.json", "application/json"},
        {"/README", "application/octet-stream"},
        {"/.hidden", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for_path(path), type) << path;
}

TEST(CspHashSource, IsTheQuotedBase64OfTheSha256) {
    const std::string empty = csp_hash_source({});
    EXPECT_EQ(empty, "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    // Two quotes, plus "sha256-" (7 characters), plus 44 base64 characters for the 32-byte digest,
    // make 53.
    EXPECT_EQ(empty.size(), 53u);
}

// ---- the table built into this program -----------------------------------

TEST(BuiltInTable, HoldsAPageThatNamesOnlyFilesOfTheTableUnderThePolicy) {
    const EmbeddedFiles files = embedded_ui_files();
    ASSERT_NE(files.find("/index.html"), nullptr);

    std::set<std::string> keys;
    for (const EmbeddedFile& f : files.files()) {
        keys.insert(std::string(f.key));
        EXPECT_TRUE(f.key.starts_with("/")) << f.key;
        // The stored type must match what the path would give, and every stored file must expand
        // at its recorded size.
        EXPECT_EQ(f.content_type, content_type_for_path(f.key)) << f.key;
        auto bytes = brotli_expand(f.brotli, f.expanded_size);
        EXPECT_TRUE(bytes.ok()) << f.key;
    }

    auto page = load_page_file(files, "/");
    ASSERT_TRUE(page.ok()) << page.error();
    const std::string html = as_text(page->bytes);
    // The page document must repeat the page policy inside a content attribute.
    EXPECT_NE(html.find("content=\"" + page_content_security_policy() + "\""), std::string::npos)
        << "the page must repeat the page policy";

    // Local references, absolute ("/assets/x.js") or relative to the page at the root ("./assets/x.js").
    const std::regex ref(R"re((?:src|href)="\.?(/[^"#?]*)")re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), ref); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(keys.contains((*it)[1].str())) << (*it)[1].str() << " is named by the page";

    // The table records one page, index.html, with an empty hash list, and an empty global script
    // hash.
    ASSERT_EQ(files.csp_hashes().pages.size(), 1u);
    EXPECT_EQ(files.csp_hashes().pages[0].first, "/index.html");
    EXPECT_TRUE(files.csp_hashes().pages[0].second.empty());
    EXPECT_TRUE(files.csp_hashes().global_script.empty());
}

}  // namespace
}  // namespace quorvel::config
