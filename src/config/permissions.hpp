#pragma once
// Which plug-in commands the pages may call.
//
// A page calls two kinds of commands over the bridge: the program's own
// ("list_clips"), which every window may call, and the shell's plug-in
// commands, named "plugin:<plug-in>|<command>" ("plugin:event|listen"). Every
// plug-in command is checked against a fixed permission list, compared whole
// and exactly, and refused with "Command {} not allowed by ACL" unless a grant
// matches. The list is built once with the application context and read-only
// afterwards, so any thread may consult it without a lock.
//
// Of the permitted commands, this shell implements only the ones the pages
// actually call (see PluginCommand); the rest are permitted but answer with
// unsupported_plugin_command_message().

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "platform/shell.hpp"

namespace quorvel::config {

inline constexpr std::string_view kPluginPrefix = "plugin:";

// A glob over window or web-view labels: "*" any run of characters, "?" one
// character, everything else itself. Compiled once, when the list is built.
class LabelPattern {
public:
    explicit LabelPattern(std::string pattern);
    bool matches(std::string_view label) const;
    const std::string& text() const { return pattern_; }

private:
    std::string pattern_;
    bool any_ = false;  // "*": every label
};

// One way in which a command is granted.
struct Grant {
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
    // Every grant is for the program's own pages only.
    bool own_pages_only = true;
};

// A plug-in-wide scope: the values the plug-in may act on. Only the opener
// has one (the URL patterns it opens).
struct PluginScope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

// Who is calling.
struct CallSite {
    std::string_view window_label;
    std::string_view webview_label;
    bool own_page = true;  // the page is one of the program's embedded pages
};

// A permitted plug-in call: the grants that matched and the plug-in's scope.
// The pointers stay valid as long as the PluginPermissions that made them.
struct Permit {
    std::string_view plugin;  // "window", "event", "opener", ...
    std::vector<const Grant*> grants;
    const PluginScope* scope = nullptr;
};

bool is_plugin_command(std::string_view command);

// "Command {} not allowed by ACL" with the name exactly as called.
std::string acl_refusal_message(std::string_view command);

class PluginPermissions {
public:
    // The program's one grant for every window: see permissions.cpp.
    static PluginPermissions build();

    // Checks one plug-in command. Fails with acl_refusal_message() when the
    // name is not on the list or no grant matches the caller. A name without
    // the "plugin:" prefix is the program's own command and is not this
    // list's business: it is refused here too, so ask is_plugin_command first.
    Result<Permit> check(std::string_view command, const CallSite& site) const;

    // Every permitted key with its grants, byte-ordered.
    const std::map<std::string, std::vector<Grant>, std::less<>>& entries() const { return entries_; }
    size_t grant_count() const;
    const PluginScope* scope(std::string_view plugin) const;

private:
    std::map<std::string, std::vector<Grant>, std::less<>> entries_;
    std::map<std::string, PluginScope, std::less<>> scopes_;
};

// The plug-in commands that this shell carries out for a page.
using platform::PluginCommand;
using platform::plugin_command_name;

std::optional<PluginCommand> implemented_plugin_command(std::string_view command);

// The failure of a permitted plug-in command that this shell does not carry
// out: "Command {} is not supported by this shell".
std::string unsupported_plugin_command_message(std::string_view command);

// Where one page call goes. std::nullopt: the program's own command, for the
// command dispatcher. A plug-in command is checked against the list first
// (the ACL refusal), then against what the shell implements (the unsupported
// text); only then does it come back as the PluginCommand to carry out.
Result<std::optional<PluginCommand>> route_page_call(const PluginPermissions& permissions,
                                                     std::string_view command, const CallSite& site);

}  // namespace quorvel::config
