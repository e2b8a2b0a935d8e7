/*
 * Pins the application's fixed setup: the two content-security policies and the image origin they
 * must admit, page addresses, the app and window settings and their mapping to a platform window
 * spec, the updater plugin entry, product info, and strict version parsing. It also checks the
 * generated default window icon and its failure text. The last test checks that build_app_context
 * joins config, product info, icon, embedded files and permissions, and that page_request_handler
 * answers from that context's files. Each test calls the builders afresh, so no state passes
 * between tests.
 */
#include "config/app_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.hpp"

namespace quorvel::config {
namespace {

TEST(Policy, ConfiguredPolicyIsExact) {
    EXPECT_EQ(content_security_policy(),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data: blob: quorvel: quorvel://localhost; connect-src 'self' ipc: ipc://localhost");
}

// The page policy is the configured policy with "script-src 'self'" inserted as the second
// directive; every other byte must match.
TEST(Policy, PageDocumentPolicyAddsScriptSrcSecond) {
    EXPECT_EQ(page_content_security_policy(),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data: blob: quorvel: quorvel://localhost; connect-src 'self' ipc: ipc://localhost");
}

TEST(Policy, AdmitsTheOriginOfTheImageAddressesOfClipRecords) {
    // A clip's imageUrl must load under the policy: its origin is a source of img-src.
    const std::string url = image_url("abc.png");
    // Cutting at the last '/' drops the file name, so a URL ending in "/abc.png" leaves the prefix
    // that img-src has to list.
    const std::string origin = url.substr(0, url.rfind('/'));
    const std::string policy = content_security_policy();
    const size_t img = policy.find("img-src ");
    // Takes the text from "img-src " up to the next ';'. If img-src were the last directive, find
    // returns npos and substr simply takes the rest.
    const std::string directive = policy.substr(img, policy.find(';', img) - img);
    // A space is added after the directive and on both sides of the origin, so only a whole source
    // token matches, not one that merely begins with the origin.
    EXPECT_NE((directive + " ").find(" " + origin + " "), std::string::npos) << directive;
}

TEST(Origins, PageAddresses) {
    EXPECT_EQ(page_url("index.html"), "app://localhost/index.html");
    EXPECT_EQ(page_url("index.html#settings/sync"), "app://localhost/index.html#settings/sync");
}

TEST(AppConfig, IdentityAndBuildTimeEntries) {
    const AppConfig c = build_app_config();
    EXPECT_EQ(c.product_name, "Quorvel");
    EXPECT_EQ(c.version, "1.0.14");
    EXPECT_EQ(c.identifier, "com.ravisk.quorvel");
    EXPECT_EQ(c.security_policy, content_security_policy());
    EXPECT_EQ(c.frontend_dist, "../dist");
    // Only the port is fixed; the host part of the development URL is not pinned.
    EXPECT_TRUE(c.dev_url.ends_with(":1420"));
    EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                       "icons/128x128@2x.png", "icons/icon.ico"}));
}

TEST(AppConfig, PanelWindowIsTheOnlyDeclaredWindow) {
    const AppConfig c = build_app_config();
    // ASSERT ends the test on a wrong count, so windows[0] below is always in range.
    ASSERT_EQ(c.windows.size(), 1u);
    const WindowDef& w = c.windows[0];
    EXPECT_EQ(w.label, "panel");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "拾墨台 Quorvel");
    EXPECT_EQ(w.width, 780);
    EXPECT_EQ(w.height, 560);
    EXPECT_EQ(w.min_width, 620);
    EXPECT_EQ(w.min_height, 420);
    EXPECT_FALSE(w.resizable);
    EXPECT_FALSE(w.focus);
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.always_on_top);
    EXPECT_TRUE(w.skip_taskbar);
    // The keys it leaves alone keep the defaults.
    EXPECT_TRUE(w.create);
    EXPECT_FALSE(w.center || w.fullscreen || w.maximized || w.transparent || w.always_on_bottom ||
                 w.visible_on_all_workspaces || w.content_protected || w.zoom_hotkeys_enabled);
    EXPECT_TRUE(w.maximizable && w.minimizable && w.closable && w.focusable && w.shadow && w.drag_drop_enabled &&
                w.browser_accelerator_keys);
    // A false result means each of these is zero or absent.
    EXPECT_FALSE(w.x || w.y || w.max_width || w.max_height);

    // The conversion renames fields: width and height become inner_size, min sizes become
    // min_inner_size, focus becomes focused, and center becomes centred.
    const platform::WindowSpec s = to_window_spec(w);
    EXPECT_EQ(s.label, "panel");
    EXPECT_EQ(s.url, "index.html");
    EXPECT_EQ(s.title, "拾墨台 Quorvel");
    EXPECT_EQ(s.inner_size, (platform::LogicalSize{780, 560}));
    EXPECT_EQ(s.min_inner_size, (platform::LogicalSize{620, 420}));
    EXPECT_FALSE(s.resizable || s.decorations || s.visible || s.focused || s.centred);
    EXPECT_TRUE(s.always_on_top && s.skip_taskbar);
}

TEST(AppConfig, UpdaterSectionHoldsAnEndpointAndAMinisignKey) {
    const AppConfig c = build_app_config();
    ASSERT_EQ(c.plugins.size(), 1u);
    const auto& updater = c.plugins.at("updater");
    // The updater section holds exactly two keys, endpoints and pubkey, and endpoints holds one
    // address.
    ASSERT_EQ(updater.size(), 2u);
    ASSERT_EQ(updater.at("endpoints").size(), 1u);
    const std::string endpoint = updater.at("endpoints")[0];
    EXPECT_TRUE(endpoint.starts_with("https://"));
    EXPECT_TRUE(endpoint.ends_with("/downloads/quorvel/latest.json"));

    const std::string pubkey = updater.at("pubkey");
    // 152 base64 characters decode to 114 bytes (152 / 4 * 3), which form a two-line text: a
    // comment line and a key line.
    ASSERT_EQ(pubkey.size(), 152u);
    auto file = base64::decode(pubkey);
    ASSERT_TRUE(file.ok());
    const std::string text(file->begin(), file->end());
    const size_t nl = text.find('\n');
    ASSERT_NE(nl, std::string::npos);
    const std::string comment = text.substr(0, nl);
    ASSERT_TRUE(comment.starts_with("untrusted comment: minisign public key: "));
    // The key line must end in its own newline, which is removed before the second decode.
    std::string line = text.substr(nl + 1);
    ASSERT_TRUE(line.ends_with("\n"));
    line.pop_back();
    auto key = base64::decode(line);
    ASSERT_TRUE(key.ok());
    // 42 bytes: two algorithm bytes 'E','d', then eight key-id bytes at offsets 2 to 9, then the
    // remaining 32 key bytes.
    ASSERT_EQ(key->size(), 42u);
    EXPECT_EQ((*key)[0], 'E');
    EXPECT_EQ((*key)[1], 'd');
    // The comment names the key id as minisign prints it: little-endian, upper-case hex.
    std::string id;
    // Walks the id bytes from offset 9 down to 2, so the last stored byte prints first. For
    // example, id bytes 01..08 give "0807060504030201".
    for (int i = 9; i >= 2; --i) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02X", (*key)[i]);
        id += buf;
    }
    // The comment's last 16 characters are the 8 id bytes as hex.
    EXPECT_EQ(comment.substr(comment.size() - 16), id);
}

TEST(ProductInfo, CarriesTheVersionConstant) {
    const ProductInfo p = build_product_info();
    EXPECT_EQ(p.name, "Quorvel");
    // The fields are major, minor, patch, pre-release and build; empty strings mean neither suffix
    // is present.
    EXPECT_EQ(p.version, (SemVer{1, 0, 14, "", ""}));
    EXPECT_EQ(p.description, "拾墨台 Quorvel - Windows 剪贴板历史与跨设备同步工具");
    EXPECT_EQ(p.short_name, "quorvel");
    EXPECT_FALSE(p.authors.empty());
    EXPECT_EQ(kAppVersion, "1.0.14");
}

TEST(SemVer, StrictParse) {
    // Leading zeros are allowed in build identifiers ("007") but not in numeric pre-release ones
    // ("1.0.0-01" fails below).
    auto full = parse_semver("2.10.0-rc.1+build.007");
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(*full, (SemVer{2, 10, 0, "rc.1", "build.007"}));
    // Only the first '-' starts the pre-release; later hyphens belong to it.
    auto pre = parse_semver("1.0.0-alpha-2.0");
    ASSERT_TRUE(pre.ok());
    EXPECT_EQ(pre->pre, "alpha-2.0");

    // Rejects missing or extra core parts, leading zeros in the core, a 'v' prefix, an empty
    // suffix or identifier, '_', non-digits, surrounding space, and a major number too large to
    // store.
    for (const char* bad : {"", "1", "1.0", "1.0.14.0", "01.0.0", "1.00.0", "v1.0.0", "1.0.0-", "1.0.0+",
                            "1.0.0-01", "1.0.0-a..b", "1.0.0+a_b", "1.0.x", " 1.0.0", "1..0",
                            "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse_semver(bad).ok()) << bad;
    }
}

// ---- the default window icon ---------------------------------------------

uint8_t alpha_at(const png::Rgba& img, uint32_t x, uint32_t y) { return img.pixels[(y * img.width + x) * 4 + 3]; }

// Any size below 1 falls back to a 32 by 32 RGBA image, at 4 bytes per pixel.
TEST(WindowIcon, SizeBelowOneMeans32) {
    for (int size : {0, -5}) {
        auto icon = load_default_window_icon(size);
        ASSERT_TRUE(icon.ok()) << icon.error();
        EXPECT_EQ(icon->width, 32u);
        EXPECT_EQ(icon->height, 32u);
        EXPECT_EQ(icon->pixels.size(), 32u * 32u * 4u);
    }
}

TEST(WindowIcon, IsARoundedDarkTileAtAnySize) {
    for (int size : {16, 32, 48}) {
        auto icon = load_default_window_icon(size);
        ASSERT_TRUE(icon.ok());
        const auto n = static_cast<uint32_t>(size);
        ASSERT_EQ(icon->width, n);
        // Rounded corners: the very corner is clear, the middle of each edge is not.
        EXPECT_LT(alpha_at(*icon, 0, 0), 40) << size;
        EXPECT_LT(alpha_at(*icon, n - 1, n - 1), 40) << size;
        EXPECT_GT(alpha_at(*icon, n / 2, 1), 128) << size;
        // Between the tile's edge and the clipboard the tile's dark fill shows.
        const uint8_t* px = &icon->pixels[(static_cast<size_t>(n / 2) * n + n / 8 + 1) * 4];
        EXPECT_LT(px[0] + px[1] + px[2], 3 * 60) << size;
        EXPECT_EQ(px[3], 255) << size;
    }
}

TEST(WindowIcon, DrawsTheCyanOutline) {
    auto icon = load_default_window_icon(32);
    ASSERT_TRUE(icon.ok());
    int cyanish = 0;
    for (size_t i = 0; i < icon->pixels.size(); i += 4) {
        const uint8_t* px = &icon->pixels[i];
        // Bytes are RGBA, so cyan means opaque with high blue and green and low red. More than 40
        // such pixels must appear at 32 by 32.
        if (px[3] > 200 && px[2] > 150 && px[1] > 120 && px[0] < 80) ++cyanish;
    }
    EXPECT_GT(cyanish, 40);
}

TEST(WindowIcon, BadImageDataIsAFailureWithTheWarningText) {
    const std::vector<uint8_t> junk{'n', 'o', 't', ' ', 'p', 'n', 'g'};
    // Seven bytes of text are not PNG data, so decoding fails.
    auto icon = load_window_icon_png(junk, 0);
    ASSERT_FALSE(icon.ok());
    // The warning is a fixed prefix followed by the decoder's error text, unchanged.
    EXPECT_EQ(icon_warning_text(icon.error()),
              "failed to load the default window icon from the application icon resource: " + icon.error());
}

TEST(AppContextBuild, AssemblesEveryPart) {
    EmbeddedFiles files = embedded_ui_files();
    // The count is taken before the move, because files is moved into the context.
    const size_t count = files.files().size();
    const AppContext ctx = build_app_context(std::move(files));
    EXPECT_EQ(ctx.config.identifier, "com.ravisk.quorvel");
    EXPECT_EQ(ctx.product.version.patch, 14u);
    ASSERT_TRUE(ctx.default_window_icon.has_value());
    EXPECT_EQ(ctx.default_window_icon->width, 32u);
    EXPECT_TRUE(ctx.icon_warning.empty());
    EXPECT_EQ(ctx.files.files().size(), count);
    EXPECT_NE(ctx.files.find("/index.html"), nullptr);
    // The panel window is allowed to call event listen.
    EXPECT_TRUE(ctx.permissions.check("plugin:event|listen", CallSite{"panel", "panel", true}).ok());

    // The page origin's handler answers from the context's files under the configured policy.
    const platform::SchemeHandler handler = page_request_handler(ctx);
    // The root path falls back to the page document, hence the text/html type.
    const platform::SchemeResponse r = handler(platform::SchemeRequest{"settings", "app://localhost/", "/", "GET"});
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", "text/html"}));
    // Exactly two headers, type first, then the configured policy rather than the page policy with
    // script-src.
    EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"Content-Security-Policy", content_security_policy()}));
}

}  // namespace
}  // namespace quorvel::config
