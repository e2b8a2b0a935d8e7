/*
 * Tests the plug-in permission list from PluginPermissions::build and the routing of page calls
 * through it. check takes a key of the form "plugin:<name>|<command>" and a CallSite. It returns
 * either a permit with the plugin name, its grants and, for the opener, a URL scope, or the text
 * "Command <key> not allowed by ACL". route_page_call passes names without that prefix back to the
 * program. It applies check before anything else, then maps the few implemented commands to
 * PluginCommand values.
 */
#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::config {
namespace {

// Two call sites labelled panel and settings; a true third field marks the caller as one of the
// program's own pages.
class Acl : public ::testing::Test {
protected:
    const PluginPermissions acl = PluginPermissions::build();
    const CallSite panel{"panel", "panel", true};
    const CallSite settings{"settings", "settings", true};
};

// 117 keys carry 145 grants: 89 keys with one grant plus 28 window keys with two gives 89 + 56 =
// 145. Every grant allows window pattern "*", names no webview and requires own pages.
TEST_F(Acl, ListHas117KeysAnd145Grants) {
    EXPECT_EQ(acl.entries().size(), 117u);
    EXPECT_EQ(acl.grant_count(), 145u);
    size_t doubled = 0;
    for (const auto& [key, grants] : acl.entries()) {
        ASSERT_TRUE(grants.size() == 1 || grants.size() == 2) << key;
        if (grants.size() == 2) {
            ++doubled;
            EXPECT_TRUE(key.starts_with("plugin:window|")) << key;
        }
        for (const Grant& g : grants) {
            ASSERT_EQ(g.windows.size(), 1u);
            EXPECT_EQ(g.windows[0].text(), "*");
            EXPECT_TRUE(g.webviews.empty());
            EXPECT_TRUE(g.own_pages_only);
        }
    }
    EXPECT_EQ(doubled, 28u);
}

TEST_F(Acl, PermittedFromEveryWindow) {
    for (const char* key : {
             "plugin:event|listen", "plugin:event|unlisten", "plugin:dialog|message", "plugin:dialog|open",
             "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize", "plugin:window|show",
             "plugin:window|set_focus", "plugin:window|is_visible", "plugin:global-shortcut|unregister_all",
             "plugin:opener|reveal_item_in_dir", "plugin:opener|open_url", "plugin:autostart|is_enabled",
             "plugin:app|version", "plugin:app|shell_version", "plugin:menu|set_as_windows_menu_for_nsapp",
             "plugin:tray|set_temp_dir_path", "plugin:path|resolve_external_bin", "plugin:resources|close",
             "plugin:image|rgba", "plugin:webview|internal_toggle_devtools"}) {
        // The unnamed site with an empty second field is permitted too, because every grant's
        // window pattern is "*".
        for (const CallSite& site : {panel, settings, CallSite{"any-other", "", true}}) {
            auto permit = acl.check(key, site);
            EXPECT_TRUE(permit.ok()) << key << " from " << site.window_label;
        }
    }
}

// Every command of the same plug-ins that carries no grant.
TEST_F(Acl, RefusedWithTheAclText) {
    // 75 refused commands in all: 10 app, 14 webview, 43 window, 1 global-shortcut, 1 opener, 4
    // updater and 2 dialog.
    const std::vector<std::pair<std::string, std::vector<std::string>>> refused = {
        {"app",
         {"app_hide", "app_show", "default_window_icon", "exit", "fetch_data_store_identifiers",
          "fetch_profile_identifiers", "remove_data_store", "remove_profile", "set_app_theme",
          "set_dock_visibility"}},
        {"webview",
         {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
          "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
          "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
          "webview_show"}},
        {"window",
         {"center", "create", "destroy", "maximize", "minimize", "request_user_attention",
          "set_always_on_bottom", "set_background_color", "set_badge_count", "set_badge_label",
          "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
          "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled",
          "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor", "set_icon",
          "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
          "set_overlay_icon", "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen",
          "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
          "set_visible_on_all_workspaces", "start_resize_dragging", "toggle_maximize", "unmaximize",
          "unminimize"}},
        {"global-shortcut", {"register_all"}},
        {"opener", {"open_path"}},
        {"updater", {"check", "download", "install", "download_and_install"}},
        {"dialog", {"ask", "confirm"}},
    };
    size_t n = 0;
    for (const auto& [plugin, commands] : refused) {
        for (const std::string& c : commands) {
            const std::string key = "plugin:" + plugin + "|" + c;
            auto r = acl.check(key, panel);
            ASSERT_FALSE(r.ok()) << key;
            EXPECT_EQ(r.error(), "Command " + key + " not allowed by ACL");
            ++n;
        }
    }
    EXPECT_EQ(n, 75u);
}

TEST_F(Acl, NamesAreComparedExactly) {
    // The whole key must match exactly, so case, spaces, a newline, an extra prefix or a missing
    // part all fail. The message repeats the key verbatim, so the empty key yields "Command  not
    // allowed by ACL" with two spaces.
    for (const char* key : {"plugin:WINDOW|show", "plugin:window|show ", " plugin:window|show", "plugin:window|Show",
                            "plugin:core:window|show", "plugin:window|", "plugin:|show", "plugin:window",
                            "window|show", "plugin:window|show\n", ""}) {
        auto r = acl.check(key, panel);
        ASSERT_FALSE(r.ok()) << key;
        EXPECT_EQ(r.error(), std::string("Command ") + key + " not allowed by ACL");
    }
}

TEST_F(Acl, OnlyTheProgramsOwnPages) {
    // A permitted command from a site whose third field is false gets the same ACL refusal, since
    // every grant has own_pages_only set.
    auto r = acl.check("plugin:event|listen", CallSite{"panel", "panel", false});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Command plugin:event|listen not allowed by ACL");
}

TEST_F(Acl, PermitCarriesGrantsAndTheOpenerScope) {
    // is_visible is one of the doubled window keys, so its permit carries both grants. The window
    // permit has no scope, while the opener's allows four URL patterns in order and denies none.
    auto twice = acl.check("plugin:window|is_visible", settings);
    ASSERT_TRUE(twice.ok());
    EXPECT_EQ(twice->plugin, "window");
    EXPECT_EQ(twice->grants.size(), 2u);
    EXPECT_EQ(twice->scope, nullptr);

    auto once = acl.check("plugin:window|show", settings);
    ASSERT_TRUE(once.ok());
    EXPECT_EQ(once->grants.size(), 1u);

    auto opener = acl.check("plugin:opener|open_url", panel);
    ASSERT_TRUE(opener.ok());
    EXPECT_EQ(opener->plugin, "opener");
    ASSERT_NE(opener->scope, nullptr);
    const std::vector<nlohmann::json> urls{{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}},
                                           {{"url", "https://*"}}};
    EXPECT_EQ(opener->scope->allow, urls);
    EXPECT_TRUE(opener->scope->deny.empty());

    auto gs = acl.check("plugin:global-shortcut|register", panel);
    ASSERT_TRUE(gs.ok());
    // The plugin name is the text between "plugin:" and "|", hyphen included.
    EXPECT_EQ(gs->plugin, "global-shortcut");
}

// "*" matches any run, including an empty one, and "?" matches exactly one character. Matching is
// case-sensitive and must cover the whole label, so "a*b*c" fails on "axxbyy" for lack of the
// final c.
TEST(LabelPattern, Globs) {
    struct Case {
        const char* pattern;
        const char* label;
        bool match;
    };
    const Case cases[] = {
        {"*", "", true},          {"*", "panel", true},         {"panel", "panel", true},
        {"panel", "Panel", false}, {"panel", "panel2", false},  {"pan*", "panel", true},
        {"*el", "panel", true},   {"p?nel", "panel", true},     {"p?nel", "pnel", false},
        {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false}, {"*a*", "bab", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LabelPattern(c.pattern).matches(c.label), c.match) << c.pattern << " ~ " << c.label;
}

TEST_F(Acl, RoutingOfPageCalls) {
    // The program's own commands are not tested against the list.
    for (const char* own : {"list_clips", "save_settings", "no_such_command", "Plugin:event|listen"}) {
        // Names without the exact prefix, known or not, come back ok with an empty optional.
        // "Plugin:event|listen" shows the prefix test is case-sensitive.
        auto r = route_page_call(acl, own, settings);
        ASSERT_TRUE(r.ok()) << own;
        EXPECT_FALSE(r->has_value()) << own;
    }

    const std::pair<const char*, PluginCommand> implemented[] = {
        {"plugin:event|listen", PluginCommand::EventListen},
        {"plugin:event|unlisten", PluginCommand::EventUnlisten},
        {"plugin:dialog|message", PluginCommand::DialogMessage},
        {"plugin:window|start_dragging", PluginCommand::WindowStartDragging},
        {"plugin:window|internal_toggle_maximize", PluginCommand::WindowToggleMaximize},
    };
    // For each of the five implemented commands, plugin_command_name must give back the same key,
    // and check must permit it.
    for (const auto& [name, command] : implemented) {
        auto r = route_page_call(acl, name, panel);
        ASSERT_TRUE(r.ok()) << name;
        EXPECT_EQ(r->value(), command);
        EXPECT_EQ(plugin_command_name(command), name);
        // Every implemented command is one the list permits.
        EXPECT_TRUE(acl.check(name, panel).ok()) << name;
    }

    auto unsupported = route_page_call(acl, "plugin:window|show", panel);
    ASSERT_FALSE(unsupported.ok());
    // A permitted key with no PluginCommand gets its own message, distinct from the ACL refusal.
    EXPECT_EQ(unsupported.error(), "Command plugin:window|show is not supported by this shell");

    // The about tab's update check: refused by the list, before anything else.
    auto update = route_page_call(acl, "plugin:updater|check", settings);
    ASSERT_FALSE(update.ok());
    EXPECT_EQ(update.error(), "Command plugin:updater|check not allowed by ACL");

    // A caller outside the program's own pages gets the ACL message rather than pass-through or
    // the unsupported message.
    auto foreign = route_page_call(acl, "plugin:event|listen", CallSite{"panel", "panel", false});
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error(), "Command plugin:event|listen not allowed by ACL");
}

}  // namespace
}  // namespace quorvel::config
