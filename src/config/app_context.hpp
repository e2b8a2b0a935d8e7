#pragma once
// The application context: the fixed configuration compiled into the
// program, the product information, the default window icon, the permitted
// plug-in commands and the embedded page files. Built once at start-up,
// before the window shell exists, and never changed afterwards; the shell
// owns it for the rest of the process and reads it from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/png.hpp"
#include "base/result.hpp"
#include "config/app_config.hpp"
#include "config/embedded_files.hpp"
#include "config/permissions.hpp"
#include "platform/shell.hpp"

namespace quorvel::config {

// A window the configuration declares. Every field not set by the
// configuration keeps the shell's default given here: 800 x 600, resizable,
// visible, focused, decorated, in the taskbar, not on top, with shadow.
struct WindowDef {
    std::string label;
    std::string url;  // a page relative to kPageOrigin
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<double> x;
    std::optional<double> y;
    bool create = true;  // made when the shell starts
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool focusable = true;
    bool visible = true;
    bool decorations = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool shadow = true;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool browser_accelerator_keys = true;
};

// The shell's window spec for a declared window (what the platform layer
// knows how to make).
platform::WindowSpec to_window_spec(const WindowDef& def);

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowDef> windows;
    std::string security_policy;  // applied to every page response
    // Build time only: what the web build used. Nothing reads them at run time.
    std::string dev_url;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    // Plug-in settings by plug-in name; one entry, "updater", that nothing
    // reads: no update service is installed.
    nlohmann::ordered_json plugins;
};

// A semantic version: MAJOR.MINOR.PATCH[-PRE][+BUILD].
struct SemVer {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::string pre;    // empty: none
    std::string build;  // empty: none
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Strict parse (no leading zeros, no blank identifiers, no "v" prefix).
Result<SemVer> parse_semver(std::string_view text);

struct ProductInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string short_name;
};

struct AppContext {
    AppConfig config;
    ProductInfo product;
    // RGBA, rows from the top; absent when the icon could not be loaded.
    std::optional<png::Rgba> default_window_icon;
    // When the icon is absent: the warning to log once logging runs.
    std::string icon_warning;
    PluginPermissions permissions;
    EmbeddedFiles files;
};

// The compiled configuration alone.
AppConfig build_app_config();
ProductInfo build_product_info();

// The default window icon from the PNG built into the program, at `size` x
// `size` pixels; a size below 1 means 32, the stored size.
Result<png::Rgba> load_default_window_icon(int size = 0);
// The same from given PNG bytes (so the failure path can be exercised).
Result<png::Rgba> load_window_icon_png(std::span<const uint8_t> png_bytes, int size);

// The warning text for an icon that failed to load.
std::string icon_warning_text(std::string_view cause);

// The handler of the page origin for the shell (set_app_content_handler):
// every request answered from ctx.files under ctx.config.security_policy.
// `ctx` must outlive the handler.
platform::SchemeHandler page_request_handler(const AppContext& ctx);

// Builds the whole context around the given page files. Has no failure of
// its own: an icon that cannot be loaded leaves the icon absent and the
// warning in icon_warning.
AppContext build_app_context(EmbeddedFiles files);

}  // namespace quorvel::config
