#pragma once
// The user's configuration: the Settings record, its defaults and its two
// strict readers. Writing it (the file and the compact reply) lives in
// settings_file.hpp.
//
// Every record is a plain value; copying is deep. The field order below is the
// declaration order: the order of the JSON keys when written and the order of
// values in the array form that the readers accept.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_strict.hpp"
#include "base/result.hpp"

namespace quorvel::platform {
class System;
}

namespace quorvel::app {

class App;

inline constexpr const char* kDefaultHotkey = "Ctrl+Shift+V";
inline constexpr int64_t kDefaultMaxItems = 200;
inline constexpr uint16_t kDefaultSyncPort = 47421;
inline constexpr int64_t kDefaultMaxImageKb = 8192;
inline constexpr const char* kFallbackDeviceName = "本机";

struct General {
    std::string hotkey = kDefaultHotkey;     // "hotkey"
    bool auto_start = true;                  // "autoStart"
    int64_t max_items = kDefaultMaxItems;    // "maxItems"
    std::string theme = "auto";              // "theme"
    bool paste_on_enter = true;              // "pasteOnEnter"
    bool hide_on_blur = true;                // "hideOnBlur"
    bool ignore_sensitive = true;            // "ignoreSensitive": kept, never acted on
    bool operator==(const General&) const = default;
};

struct Peer {
    std::string id;         // "id": host ":" port
    std::string name;       // "name"
    std::string host;       // "host"
    uint16_t port = 0;      // "port": a stored peer without one reads 0, not 47421
    bool enabled = false;   // "enabled"
    int64_t last_ok_ms = 0; // "lastOkMs"
    bool operator==(const Peer&) const = default;
};

struct SyncSettings {
    bool enabled = false;                       // "enabled"
    uint16_t port = kDefaultSyncPort;           // "port"
    std::string token;                          // "token"
    std::string device_name;                    // "deviceName": see default_sync_settings
    std::vector<Peer> peers;                    // "peers"
    bool sync_images = true;                    // "syncImages"
    int64_t max_image_kb = kDefaultMaxImageKb;  // "maxImageKb"
    bool operator==(const SyncSettings&) const = default;
};

struct VaultSettings {
    std::string salt;      // "salt": Base64; empty = no master password
    std::string verifier;  // "verifier"
    bool operator==(const VaultSettings&) const = default;
};

struct SnippetSettings {
    bool enabled = true;  // "enabled"
    bool operator==(const SnippetSettings&) const = default;
};

struct Settings {
    General general;           // "general"
    SyncSettings sync;         // "sync"
    VaultSettings vault;       // "vault"
    SnippetSettings snippets;  // "snippets"
    bool operator==(const Settings&) const = default;
};

// The computer's name for new settings: $COMPUTERNAME when it is set, not
// empty and valid UTF-8, else the host name when that is, else "本机". Read
// afresh on every call; the value is not trimmed.
std::string default_device_name(platform::System& system);

General default_general();
SyncSettings default_sync_settings(std::string device_name);
// Every section at its defaults, "deviceName" = `device_name`.
Settings default_settings(std::string device_name);
Settings default_settings(platform::System& system);

// Reads the whole text of a settings file: exactly one JSON value with optional
// surrounding white space, no byte-order mark, no repeated known key in any
// object. A missing key takes its default ("deviceName" takes
// `default_device_name`); an unknown key is skipped with its value, whatever
// that holds (repeated keys, integers beyond 64 bits, deep nesting). Nothing is normalised or range-checked beyond the
// field types. The error is the reader's own message (it may quote the text
// that failed, so it is not fit for a log line).
Result<Settings> deserialize_settings(std::string_view text, std::string_view default_device_name);

// The same rules over an already parsed value (a command argument).
Result<Settings> settings_from_value(const json::Json& value, std::string_view default_device_name);

// An independent deep copy.
inline Settings clone_settings(const Settings& s) { return s; }

// A copy of the live settings, taken under the settings lock of AppState.
// Any thread; takes no other lock.
Settings current_settings(App& app);

}  // namespace quorvel::app
