/*
 * Assembles the application context: the configuration with the panel window, the content security
 * policy and the updater plugin entry, the product info with its version parsed, the embedded
 * files, the default window icon and the plugin permissions. Holds a strict MAJOR.MINOR.PATCH
 * parser with optional pre-release and build parts, and converts window definitions to platform
 * specs. A failing icon leaves only a warning text, so building the context itself does not fail
 * on it.
 */
#include "config/app_context.hpp"

#include <charconv>

namespace quorvel::config {

#ifdef QUORVEL_PROJECT_VERSION
// The build's project version and the program's version constant are one.
static_assert(kAppVersion == std::string_view(QUORVEL_PROJECT_VERSION),
              "project(VERSION) in CMakeLists.txt and kAppVersion differ");
#endif

namespace {

// Side length used when a caller passes a size below 1.
constexpr int kStoredIconSize = 32;

// Where the update manifest would be fetched, and the key that would check
// update packages: the Base64 of a minisign public-key file (a comment line
// naming the key id, then the Base64 of "Ed", the 8-byte key id and the
// 32-byte Ed25519 key). Nothing reads either.
constexpr std::string_view kUpdaterEndpoint = "https://ravisk.example/downloads/quorvel/latest.json";
constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDNCREY0OUNBN0QzQUVGOTIKUldTUzd6cDl5a25mTy9jbn"
    "ZEd01BTkhqaE1QYnJjS1pVNHhJc2FVQU1EQ3lETVFjeFpqWEdoeUsK";

// The panel starts hidden, unfocused, frameless, above other windows and out of the taskbar. Its
// minimum size is given although resizing is off.
WindowDef panel_window() {
    WindowDef w;
    w.label = "panel";
    w.url = std::string(kPageDocument);
    w.title = std::string(kAppTitle);
    w.width = 780;
    w.height = 560;
    w.min_width = 620;
    w.min_height = 420;
    w.resizable = false;
    w.focus = false;
    w.visible = false;
    w.decorations = false;
    w.always_on_top = true;
    w.skip_taskbar = true;
    return w;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

Result<uint64_t> parse_number(std::string_view s) {
    if (s.empty()) return err("empty number");
    // A lone "0" passes; "01" is rejected.
    if (s.size() > 1 && s[0] == '0') return err("leading zero");
    uint64_t v = 0;
    // `from_chars` on an unsigned type rejects a sign, and a value above the 64-bit range fails as
    // out of range.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The end check rejects trailing characters: "1a" reads 1 but stops early.
    if (ec != std::errc() || end != s.data() + s.size()) return err("not a number");
    return v;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones without leading
// zeros when `numeric_rule` (pre-release), any digits otherwise (build).
bool valid_identifiers(std::string_view s, bool numeric_rule) {
    if (s.empty()) return false;
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty identifier, as in "rc..1", a leading dot or a trailing dot, fails the whole
        // part.
        if (id.empty()) return false;
        bool numeric = true;
        for (char c : id) {
            if (!is_ident_char(c)) return false;
            numeric = numeric && is_digit(c);
        }
        // The leading-zero rule covers only all-digit pre-release identifiers: "01" fails there
        // but passes in a build part, and "0a" passes in both.
        if (numeric_rule && numeric && id.size() > 1 && id[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

platform::WindowSpec to_window_spec(const WindowDef& def) {
    platform::WindowSpec s;
    s.label = def.label;
    s.url = def.url;
    s.title = def.title;
    s.inner_size = platform::LogicalSize{def.width, def.height};
    // Setting either minimum is enough; the missing one becomes 0.
    if (def.min_width || def.min_height)
        s.min_inner_size = platform::LogicalSize{def.min_width.value_or(0), def.min_height.value_or(0)};
    s.resizable = def.resizable;
    s.decorations = def.decorations;
    s.always_on_top = def.always_on_top;
    s.skip_taskbar = def.skip_taskbar;
    s.visible = def.visible;
    s.focused = def.focus;
    s.centred = def.center;
    return s;
}

Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view rest = text;
    // The build part is split off at the first '+' before the '-' is searched. In "1.0.0-rc.1+b-2"
    // the build is "b-2" and the pre-release "rc.1", so hyphens in the build do no harm.
    if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
        const std::string_view build = rest.substr(plus + 1);
        if (!valid_identifiers(build, false)) return err("invalid build part: " + std::string(text));
        v.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        const std::string_view pre = rest.substr(dash + 1);
        if (!valid_identifiers(pre, true)) return err("invalid pre-release part: " + std::string(text));
        v.pre = std::string(pre);
        rest = rest.substr(0, dash);
    }
    uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        const size_t dot = rest.find('.');
        if ((i < 2) != (dot != std::string_view::npos)) return err("not MAJOR.MINOR.PATCH: " + std::string(text));
        auto n = parse_number(rest.substr(0, dot));
        if (!n) return err("invalid version number: " + std::string(text));
        *parts[i] = *n;
        rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    }
    return v;
}

AppConfig build_app_config() {
    AppConfig c;
    c.product_name = std::string(kProductName);
    c.version = std::string(kAppVersion);
    c.identifier = std::string(kAppIdentifier);
    c.windows.push_back(panel_window());
    c.security_policy = content_security_policy();
    c.dev_url = "http://localhost:1420";
    c.frontend_dist = "../dist";
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
    c.plugins = nlohmann::ordered_json::object();
    c.plugins["updater"] = {{"endpoints", {kUpdaterEndpoint}}, {"pubkey", kUpdaterPubkey}};
    return c;
}

ProductInfo build_product_info() {
    ProductInfo p;
    p.name = std::string(kProductName);
    // The constant is checked by the tests; a failure here would be a build fault.
    auto version = parse_semver(kAppVersion);
    // When parsing fails, the product keeps a default-constructed version.
    if (version) p.version = std::move(version).value();
    p.authors = std::string(kAuthors);
    p.description = std::string(kProductDescription);
    p.short_name = std::string(kShortName);
    return p;
}

Result<png::Rgba> load_window_icon_png(std::span<const uint8_t> png_bytes, int size) {
    if (size < 1) size = kStoredIconSize;
    png::DecodeLimits limits;
    // The decoder is limited to 1024 × 1024 pixels, so a larger image fails instead of being
    // resized.
    limits.max_width = limits.max_height = 1024;
    auto image = png::decode_png(png_bytes, limits);
    if (!image) return err(image.error());
    const auto side = static_cast<uint32_t>(size);
    // An image already at the requested square size is returned unchanged. Any other is resampled
    // to side × side, so its aspect ratio is not kept.
    if (image->width == side && image->height == side) return std::move(image).value();
    return png::resize_lanczos3(*image, side, side);
}

Result<png::Rgba> load_default_window_icon(int size) {
    return load_window_icon_png(default_icon_png(), size);
}

std::string icon_warning_text(std::string_view cause) {
    std::string w = "failed to load the default window icon from the application icon resource: ";
    w.append(cause);
    return w;
}

platform::SchemeHandler page_request_handler(const AppContext& ctx) {
    // `ctx` is captured by reference: the context must outlive the handler, and each request reads
    // its current files and policy.
    return [&ctx](const platform::SchemeRequest& request) {
        return serve_page_request(ctx.files, ctx.config.security_policy, request.path);
    };
}

AppContext build_app_context(EmbeddedFiles files) {
    AppContext ctx;
    ctx.config = build_app_config();
    ctx.product = build_product_info();
    ctx.files = std::move(files);
    auto icon = load_default_window_icon();
    // An icon that fails leaves `default_window_icon` unset, and only the warning records why.
    if (icon)
        ctx.default_window_icon = std::move(icon).value();
    else
        ctx.icon_warning = icon_warning_text(icon.error());
    ctx.permissions = PluginPermissions::build();
    return ctx;
}

}  // namespace quorvel::config
