/*
 * Turns the hotkey text into a platform shortcut and registers it with the window shell. Parsing
 * splits the text at each '+', lower-cases each part in ASCII only, and looks the part up first as
 * a modifier and otherwise, for the last part only, as a key. The key lookup maps position names,
 * letters, digits, function keys and named keys to one canonical spelling. register_hotkey copies
 * the text out under the settings lock, drops every registered shortcut, then registers the parsed
 * one with on_hotkey as its handler.
 */
#include "shell/hotkey.hpp"

#include <array>
#include <string>
#include <utility>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "shell/panel.hpp"

namespace quorvel::shell {
namespace {

// Only A-Z change; other bytes pass through, so a part in another script never matches a table
// entry.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

enum class Mod { Ctrl, Shift, Alt, Super };

// Expects an already lower-cased part and matches it exactly, so "ctrl " with a blank is no
// modifier.
std::optional<Mod> modifier_of(const std::string& lower) {
    static const std::array<std::pair<const char*, Mod>, 12> kNames = {{
        {"ctrl", Mod::Ctrl},
        {"control", Mod::Ctrl},
        {"cmdorctrl", Mod::Ctrl},
        {"commandorcontrol", Mod::Ctrl},
        {"shift", Mod::Shift},
        {"alt", Mod::Alt},
        {"option", Mod::Alt},
        {"super", Mod::Super},
        {"meta", Mod::Super},
        {"win", Mod::Super},
        {"cmd", Mod::Super},
        {"command", Mod::Super},
    }};
    for (const auto& [name, mod] : kNames) {
        if (lower == name) return mod;
    }
    return std::nullopt;
}

// Named keys: every accepted spelling (lower case) and the canonical name.
constexpr std::array<std::pair<const char*, const char*>, 46> kNamedKeys = {{
    {"space", "Space"},
    {"enter", "Enter"},
    {"return", "Enter"},
    {"tab", "Tab"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"backspace", "Backspace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "PageUp"},
    {"pagedown", "PageDown"},
    {"arrowup", "ArrowUp"},
    {"up", "ArrowUp"},
    {"arrowdown", "ArrowDown"},
    {"down", "ArrowDown"},
    {"arrowleft", "ArrowLeft"},
    {"left", "ArrowLeft"},
    {"arrowright", "ArrowRight"},
    {"right", "ArrowRight"},
    {"printscreen", "PrintScreen"},
    {"pause", "Pause"},
    // Punctuation keys by their names.
    {"backquote", "Backquote"},
    {"minus", "Minus"},
    {"equal", "Equal"},
    {"bracketleft", "BracketLeft"},
    {"bracketright", "BracketRight"},
    {"backslash", "Backslash"},
    {"semicolon", "Semicolon"},
    {"quote", "Quote"},
    {"comma", "Comma"},
    {"period", "Period"},
    {"slash", "Slash"},
    // ... and by the character they type without Shift.
    {"`", "Backquote"},
    {"-", "Minus"},
    {"=", "Equal"},
    {"[", "BracketLeft"},
    {"]", "BracketRight"},
    {"\\", "Backslash"},
    {";", "Semicolon"},
    {"'", "Quote"},
    {",", "Comma"},
    {".", "Period"},
    {"/", "Slash"},
}};

// "F1".."F24" (lower-cased input) -> the function key's number, else 0.
int function_key_number(const std::string& lower) {
    // Only "f" plus one or two characters can qualify: "f" alone and "f100" return 0.
    if (lower.size() < 2 || lower.size() > 3 || lower[0] != 'f') return 0;
    int n = 0;
    for (size_t i = 1; i < lower.size(); ++i) {
        if (lower[i] < '0' || lower[i] > '9') return 0;
        n = n * 10 + (lower[i] - '0');
    }
    // A leading zero is refused, so "f05" is not F5.
    if (lower[1] == '0') return 0;  // "F01"
    // "f25" reaches 25 here and returns 0.
    return (n >= 1 && n <= 24) ? n : 0;
}

// The canonical key name, or nothing for a text that names no key.
std::optional<std::string> key_of(const std::string& lower) {
    std::string_view k = lower;
    // "KeyA" and "Digit1", as keyboard events name the keys by position.
    if (k.size() == 4 && k.substr(0, 3) == "key") k.remove_prefix(3);
    if (k.size() == 6 && k.substr(0, 5) == "digit") k.remove_prefix(5);
    if (k.size() == 1) {
        const char c = k[0];
        if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
        if (c >= '0' && c <= '9') return std::string(1, c);
    }
    // Tests the whole lower-cased text, not the stripped view; "f12" becomes "F12".
    if (int f = function_key_number(lower); f != 0) return "F" + std::to_string(f);
    for (const auto& [name, canonical] : kNamedKeys) {
        if (lower == name) return std::string(canonical);
    }
    return std::nullopt;
}

}  // namespace

Result<platform::Shortcut> parse_shortcut(std::string_view text) {
    if (text.empty()) return err("empty shortcut");
    platform::Shortcut shortcut;
    std::optional<std::string> key;
    size_t start = 0;
    for (;;) {
        // Each turn takes the text up to the next '+', or the rest when none is left. "Ctrl++"
        // yields an empty part and fails, so '+' can never be the key.
        const size_t plus = text.find('+', start);
        const std::string_view part =
            text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        const bool last = plus == std::string_view::npos;
        if (part.empty()) return err("empty part in shortcut");
        const std::string lower = lower_ascii(part);
        if (auto mod = modifier_of(lower)) {
            // A modifier can never be the last part, so the loop can only leave through a key, and
            // *key below is always set.
            if (last) return err("shortcut ends with a modifier: " + std::string(part));
            bool* flag = nullptr;
            switch (*mod) {
                case Mod::Ctrl:
                    flag = &shortcut.modifiers.ctrl;
                    break;
                case Mod::Shift:
                    flag = &shortcut.modifiers.shift;
                    break;
                case Mod::Alt:
                    flag = &shortcut.modifiers.alt;
                    break;
                case Mod::Super:
                    flag = &shortcut.modifiers.super;
                    break;
            }
            // Aliases share a flag, so "Ctrl+Control+V" fails here.
            if (*flag) return err("modifier given twice: " + std::string(part));
            *flag = true;
        } else {
            // A key before the last part fails, so "V+Ctrl" stops at "V"; this also keeps every
            // modifier ahead of the key.
            if (!last) return err("more than one key in shortcut: " + std::string(part));
            key = key_of(lower);
            if (!key) return err("unknown key: " + std::string(part));
        }
        if (last) break;
        start = plus + 1;
    }
    const platform::Modifiers none{};
    // The canonical key is lower-cased again so function_key_number can test it: "F5" alone
    // passes, "V" alone fails.
    if (shortcut.modifiers == none && function_key_number(lower_ascii(*key)) == 0) {
        return err("a shortcut without a modifier must be a function key");
    }
    shortcut.key = std::move(*key);
    return shortcut;
}

void register_hotkey(app::App& app) {
    // The text is copied and the lock released at the end of this statement, before any shell
    // call.
    const std::string hotkey = app.state().live_settings.lock()->general.hotkey;
    platform::WindowShell& shell = *app.platform().shell;

    // A failed unregister is only logged; registration still goes ahead.
    if (Status st = shell.unregister_all_shortcuts(); !st) {
        app::log_warn(app::kTargetLib, "注销旧热键失败: {}", st.error());
    }
    auto shortcut = parse_shortcut(hotkey);
    if (!shortcut) {
        app::log_warn(app::kTargetLib, "热键格式无效: {}", hotkey);
        return;
    }
    Status st = shell.register_shortcut(
        *shortcut, [&app](const platform::Shortcut& s, platform::KeyState state) { on_hotkey(app, s, state); });
    if (!st) {
        app::log_warn(app::kTargetLib, "注册热键 {} 失败: {}", hotkey, st.error());
        return;
    }
    app::log_info(app::kTargetLib, "已注册热键 {}", hotkey);
}

void on_hotkey(app::App& app, const platform::Shortcut& /*shortcut*/, platform::KeyState state) {
    // Only one shortcut is ever registered, so which one fired is not asked.
    if (state == platform::KeyState::Pressed) toggle_panel_window(app);
}

}  // namespace quorvel::shell
