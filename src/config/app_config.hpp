#pragma once
// Identity of the application and the one origin under which the pages load
// stored pictures. The clip records, the content security policy and the
// "quorvel" scheme handler all take the origin from here, so the three can
// never disagree.

#include <string>
#include <string_view>

namespace quorvel::config {

inline constexpr std::string_view kAppIdentifier = "com.ravisk.quorvel";
inline constexpr std::string_view kAppVersion = "1.0.14";

// The custom URL scheme that serves pictures and thumbnails.
inline constexpr std::string_view kImageScheme = "quorvel";

// The web view's local address of that scheme: plain, no port, no trailing
// slash. WebKitGTK gives a custom scheme the origin "<scheme>://localhost".
inline constexpr std::string_view kImageOrigin = "quorvel://localhost";

// The URL of one stored file name under kImageOrigin; empty for an empty name
// (a row without a stored picture).
inline std::string image_url(std::string_view file_name) {
    if (file_name.empty()) return {};
    std::string url;
    url.reserve(kImageOrigin.size() + 1 + file_name.size());
    url.append(kImageOrigin);
    url.push_back('/');
    url.append(file_name);
    return url;
}

// ---------------------------------------------------------------- identity

inline constexpr std::string_view kProductName = "Quorvel";
inline constexpr std::string_view kShortName = "quorvel";
inline constexpr std::string_view kAuthors = "ravisk";
inline constexpr std::string_view kProductDescription =
    "拾墨台 Quorvel - Windows 剪贴板历史与跨设备同步工具";

// The panel window's title and the tray tooltip.
inline constexpr std::string_view kAppTitle = "拾墨台 Quorvel";
inline constexpr std::string_view kSettingsWindowTitle = "Quorvel 设置";

// ---------------------------------------------------------------- origins

// The program's own pages come from a custom scheme of their own, so that
// 'self' in the policy means exactly the embedded files and nothing on disk
// or on the network.
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageOrigin = "app://localhost";
// The one page document; windows add a fragment ("index.html#settings").
inline constexpr std::string_view kPageDocument = "index.html";

// The command bridge travels over the web view's script message channel,
// which no policy directive governs. The policy still names a bridge origin
// so that a backend whose bridge does use requests (a scheme of its own, as
// WebView2 does) has its place reserved without another policy text.
inline constexpr std::string_view kBridgeScheme = "ipc";
inline constexpr std::string_view kBridgeOrigin = "ipc://localhost";

// The address under kPageOrigin of a page given relative to it, fragment
// included: "index.html#settings" -> "app://localhost/index.html#settings".
inline std::string page_url(std::string_view page) {
    std::string url;
    url.reserve(kPageOrigin.size() + 1 + page.size());
    url.append(kPageOrigin);
    url.push_back('/');
    url.append(page);
    return url;
}

// ---------------------------------------------------------------- policy

// The content security policy that the shell sends with every page file.
// Pictures of the history load from the image scheme, which is why img-src
// names it both as a scheme and as its local origin.
inline std::string content_security_policy() {
    std::string p;
    p.append("default-src 'self'; ");
    p.append("style-src 'self' 'unsafe-inline'; ");
    p.append("img-src 'self' data: blob: ").append(kImageScheme).append(": ").append(kImageOrigin);
    p.append("; connect-src 'self' ").append(kBridgeScheme).append(": ").append(kBridgeOrigin);
    return p;
}

// The policy that the page document repeats in its own meta element: the
// one above with "script-src 'self'" second, so that a page served without
// the header still runs no inline script and no eval.
inline std::string page_content_security_policy() {
    std::string p = content_security_policy();
    constexpr std::string_view kFirst = "default-src 'self'; ";
    p.insert(kFirst.size(), "script-src 'self'; ");
    return p;
}

}  // namespace quorvel::config
