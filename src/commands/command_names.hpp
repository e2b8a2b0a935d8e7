#pragma once
// The fixed set of command names the pages may call, and the matching of a
// requested name against it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::commands {

enum class CommandId : uint8_t {
    list_clips,
    get_clip,
    get_stats,
    delete_clip,
    clear_history,
    toggle_pin,
    move_pin,
    copy_clip,
    paste_clip,
    copy_text,
    paste_text,
    get_settings,
    save_settings,
    get_app_info,
    is_portable,
    quit_app,
    reveal_data_dir,
    hide_panel,
    toggle_panel,
    open_settings,
    close_settings,
    reveal_settings_window,
    vault_status,
    vault_setup,
    vault_unlock,
    vault_lock,
    encrypt_clip,
    decrypt_clip,
    list_snippets,
    save_snippet,
    delete_snippet,
    paste_snippet,
    get_enterprise_lib,
    import_enterprise_lib,
    sync_status,
    set_sync_enabled,
    regenerate_token,
    add_peer,
    remove_peer,
    set_peer_enabled,
    test_peer,
};

inline constexpr size_t kCommandCount = 41;

// Indexed by CommandId.
inline constexpr std::array<std::string_view, kCommandCount> kCommandNames = {
    "list_clips",      "get_clip",        "get_stats",          "delete_clip",
    "clear_history",   "toggle_pin",      "move_pin",           "copy_clip",
    "paste_clip",      "copy_text",       "paste_text",         "get_settings",
    "save_settings",   "get_app_info",    "is_portable",        "quit_app",
    "reveal_data_dir", "hide_panel",      "toggle_panel",       "open_settings",
    "close_settings",  "reveal_settings_window", "vault_status", "vault_setup",
    "vault_unlock",    "vault_lock",      "encrypt_clip",       "decrypt_clip",
    "list_snippets",   "save_snippet",    "delete_snippet",     "paste_snippet",
    "get_enterprise_lib", "import_enterprise_lib", "sync_status", "set_sync_enabled",
    "regenerate_token", "add_peer",       "remove_peer",        "set_peer_enabled",
    "test_peer",
};

constexpr std::string_view command_name(CommandId id) {
    return kCommandNames[static_cast<size_t>(id)];
}

namespace detail {

inline constexpr size_t kMaxNameLen = 22;
inline constexpr size_t kMaxPerLength = 8;

// For each byte length, the ids of the names of that length.
struct LengthGroups {
    std::array<std::array<uint8_t, kMaxPerLength>, kMaxNameLen + 1> ids{};
    std::array<uint8_t, kMaxNameLen + 1> count{};
};

consteval LengthGroups make_length_groups() {
    LengthGroups g;
    for (size_t i = 0; i < kCommandCount; ++i) {
        const size_t len = kCommandNames[i].size();
        // A name longer than the table allows or a crowded length stops the
        // build here instead of being missed at run time.
        if (len > kMaxNameLen || g.count[len] >= kMaxPerLength) throw "command table shape";
        g.ids[len][g.count[len]++] = static_cast<uint8_t>(i);
    }
    return g;
}

inline constexpr LengthGroups kLengthGroups = make_length_groups();

}  // namespace detail

// The command whose name equals `name` byte for byte; no case folding, no
// trimming, no prefix match. Allocates nothing.
constexpr std::optional<CommandId> find_command(std::string_view name) {
    if (name.size() > detail::kMaxNameLen) return std::nullopt;
    const auto& group = detail::kLengthGroups;
    const size_t len = name.size();
    for (size_t i = 0; i < group.count[len]; ++i) {
        const uint8_t id = group.ids[len][i];
        if (kCommandNames[id] == name) return static_cast<CommandId>(id);
    }
    return std::nullopt;
}

}  // namespace quorvel::commands
