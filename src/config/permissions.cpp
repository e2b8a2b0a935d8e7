/*
 * Builds the fixed permission list from constant tables and answers the question of whether a page
 * may run a plug-in command. Each listed command of each plug-in gets a grant for every window
 * ("*"), stored under the key "plugin:<plug-in>|<command>", and the opener also gets a scope of
 * URL patterns. check looks the key up exactly, keeps the grants whose label patterns match the
 * caller and whose page rule admits it, and takes the plug-in name from the key. route_page_call
 * chains the steps in a fixed order: the program's own commands pass through, then the list check
 * runs, then the lookup among the commands the shell implements, so an ACL refusal always comes
 * before "not supported".
 */
#include "config/permissions.hpp"

#include <array>
#include <initializer_list>

namespace quorvel::config {

namespace {

// The read-only queries of the window plug-in. They are granted twice: once
// inside the shell's core default set and once more by the window plug-in's
// own default set, which the program lists on its own as well.
constexpr std::array<std::string_view, 28> kWindowReads{
    "activity_name",   "available_monitors",       "current_monitor", "cursor_position",
    "get_all_windows", "inner_position",           "inner_size",      "internal_toggle_maximize",
    "is_always_on_top", "is_closable",             "is_decorated",    "is_enabled",
    "is_focused",      "is_fullscreen",            "is_maximizable",  "is_maximized",
    "is_minimizable",  "is_minimized",             "is_resizable",    "is_visible",
    "monitor_from_point", "outer_position",        "outer_size",      "primary_monitor",
    "scale_factor",    "scene_identifier",         "theme",           "title",
};

// The window operations the panel needs beyond the queries.
constexpr std::array<std::string_view, 8> kWindowActions{
    "close", "hide", "set_always_on_top", "set_focus", "set_position", "set_size", "show", "start_dragging",
};

// A plug-in name with the commands its set grants, shared by the core and installed tables.
struct PluginCommands {
    std::string_view plugin;
    std::initializer_list<std::string_view> commands;
};

// The default sets of the shell's built-in plug-ins other than window, each
// granting every command it lists. "shell_version" is the app plug-in's query
// of the shell's own version.
const PluginCommands kCoreDefaults[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
      "set_text", "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
      "resolve_external_bin"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_templated",
      "set_icon_with_as_template", "set_menu", "set_native_icon", "set_show_menu_on_left_click",
      "set_show_menu_on_right_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
      "show_menu"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
};

// The installed plug-ins: their default sets (start at log-on, dialogs,
// opener) and four global-shortcut operations. Nothing of the updater.
const PluginCommands kInstalledGrants[] = {
    {"autostart", {"enable", "disable", "is_enabled"}},
    {"dialog", {"message", "save", "open"}},
    {"global-shortcut", {"is_registered", "register", "unregister", "unregister_all"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
};

// The opener opens only addresses of these forms.
constexpr std::array<std::string_view, 4> kOpenerUrls{"mailto:*", "tel:*", "http://*", "https://*"};

// command_key("event", "listen") gives "plugin:event|listen", the exact form that check later
// compares.
std::string command_key(std::string_view plugin, std::string_view command) {
    std::string key(kPluginPrefix);
    key.append(plugin).append("|").append(command);
    return key;
}

// One window pattern "*" and no web-view patterns, so the grant matches any window label;
// own_pages_only keeps its default of true.
Grant every_window_grant() {
    Grant g;
    g.windows.emplace_back("*");
    return g;
}

}  // namespace

// ---------------------------------------------------------------- patterns

LabelPattern::LabelPattern(std::string pattern) : pattern_(std::move(pattern)), any_(pattern_ == "*") {}

// "?" matches any one character. A mismatch after a "*" retries with that star taking one more
// label character. Tracing "a*c" against "abc": "a" matches, the star is recorded, "c" fails
// against "b", so the search backtracks to after the star at label index 2, "c" matches, and the
// pattern is used up, so the result is true.
bool LabelPattern::matches(std::string_view label) const {
    if (any_) return true;
    // Iterative wildcard match with back-tracking to the last "*".
    const std::string_view p = pattern_;
    size_t pi = 0, li = 0;
    size_t star = std::string_view::npos, mark = 0;
    while (li < label.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == label[li])) {
            ++pi;
            ++li;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = li;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            li = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // Trailing stars have already been skipped, so "ab*" matches "ab"; any other leftover pattern
    // character fails.
    return pi == p.size();
}

// ---------------------------------------------------------------- the list

bool is_plugin_command(std::string_view command) { return command.starts_with(kPluginPrefix); }

std::string acl_refusal_message(std::string_view command) {
    std::string m = "Command ";
    m.append(command).append(" not allowed by ACL");
    return m;
}

PluginPermissions PluginPermissions::build() {
    PluginPermissions p;
    auto grant = [&p](std::string_view plugin, std::string_view command) {
        // The map creates the key on first use; a repeated grant is appended rather than merged.
        p.entries_[command_key(plugin, command)].push_back(every_window_grant());
    };
    for (const auto& set : kCoreDefaults)
        for (std::string_view c : set.commands) grant(set.plugin, c);
    for (std::string_view c : kWindowReads) grant("window", c);  // core default set
    // The second pass gives every read key two identical grants, both of which appear in a Permit
    // and in grant_count.
    for (std::string_view c : kWindowReads) grant("window", c);  // window default set, again
    for (std::string_view c : kWindowActions) grant("window", c);
    for (const auto& set : kInstalledGrants)
        for (std::string_view c : set.commands) grant(set.plugin, c);

    PluginScope opener;
    // Each allow entry is an object {"url": pattern}, in the order of kOpenerUrls.
    for (std::string_view url : kOpenerUrls) opener.allow.push_back(nlohmann::json{{"url", url}});
    p.scopes_.emplace("opener", std::move(opener));
    return p;
}

size_t PluginPermissions::grant_count() const {
    size_t n = 0;
    // Grants are counted, not keys, so the doubled window reads count twice.
    for (const auto& [key, grants] : entries_) n += grants.size();
    return n;
}

const PluginScope* PluginPermissions::scope(std::string_view plugin) const {
    auto it = scopes_.find(plugin);
    return it == scopes_.end() ? nullptr : &it->second;
}

Result<Permit> PluginPermissions::check(std::string_view command, const CallSite& site) const {
    auto it = entries_.find(command);
    // The comparison is byte for byte, so "plugin:Event|listen" is not found; std::less<> lets the
    // lookup take the string_view without building a string.
    if (it == entries_.end()) return err(acl_refusal_message(command));

    Permit permit;
    for (const Grant& g : it->second) {
        // Every grant that build makes has own_pages_only set, so a page that is not embedded is
        // refused for every command.
        if (g.own_pages_only && !site.own_page) continue;
        bool matched = false;
        // A grant matches when any of its window or web-view patterns matches; "*" matches even an
        // empty label.
        for (const LabelPattern& w : g.windows) matched = matched || w.matches(site.window_label);
        for (const LabelPattern& v : g.webviews) matched = matched || v.matches(site.webview_label);
        if (matched) permit.grants.push_back(&g);
    }
    // No matching grant yields the same text as an unknown name, so the caller cannot tell the two
    // cases apart.
    if (permit.grants.empty()) return err(acl_refusal_message(command));

    // The key is "plugin:<plug-in>|<command>"; every key on the list has both parts.
    const std::string_view key = it->first;
    const size_t bar = key.find('|');
    // For "plugin:window|show" the bar is at index 13, so the substring from 7 of length 6 is
    // "window". The view points into the map's key and lives as long as this list.
    permit.plugin = key.substr(kPluginPrefix.size(), bar - kPluginPrefix.size());
    permit.scope = scope(permit.plugin);
    return permit;
}

// ---------------------------------------------------------------- what runs

std::optional<PluginCommand> implemented_plugin_command(std::string_view command) {
    // A linear search comparing each implemented command's name exactly with the full called name.
    for (PluginCommand c : platform::kPluginCommands)
        if (plugin_command_name(c) == command) return c;
    return std::nullopt;
}

std::string unsupported_plugin_command_message(std::string_view command) {
    std::string m = "Command ";
    m.append(command).append(" is not supported by this shell");
    return m;
}

Result<std::optional<PluginCommand>> route_page_call(const PluginPermissions& permissions,
                                                     std::string_view command, const CallSite& site) {
    // Success holding an empty optional: the caller hands the name on to the program's own command
    // dispatcher.
    if (!is_plugin_command(command)) return std::optional<PluginCommand>{};
    auto permit = permissions.check(command, site);
    if (!permit) return err(permit.error());
    auto implemented = implemented_plugin_command(command);
    // Permitted by the list but not carried out by this shell.
    if (!implemented) return err(unsupported_plugin_command_message(command));
    return std::optional<PluginCommand>{*implemented};
}

}  // namespace quorvel::config
