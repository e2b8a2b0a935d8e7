/*
 * Reads the settings document into a Settings value and builds the defaults. deserialize_settings
 * parses the text strictly against settings_guide, which lists the keys each record knows and
 * which records nest. settings_from_value then starts from the defaults and lets read_settings
 * walk the tree through read_record into the general, sync (with its peers), vault and snippets
 * records. Each record is read from an object by key or from an array by position; fields that are
 * not given keep their defaults. The first bad field ends the read with an error that names its
 * path.
 */
#include "app/settings.hpp"

#include <array>
#include <initializer_list>
#include <optional>
#include <utility>

#include "base/text.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"
#include "platform/system.hpp"

namespace quorvel::app {

namespace {

using json::Json;
using json::kind_name;

std::optional<std::string> usable_name(std::optional<std::string> s) {
    // An absent, empty or non-UTF-8 name counts as unusable, so the caller tries its next source.
    if (!s || s->empty() || !text::is_valid_utf8(*s)) return std::nullopt;
    return s;
}

// The reader's messages name where in the document the failure is
// ("sync.peers[1].port: ..."); values themselves are never quoted, since the
// settings hold the sync token and the vault verifier.
Error at(const std::string& path, const std::string& message) {
    // An empty path stands for the document's root, so the message goes out without a prefix.
    return err(path.empty() ? message : path + ": " + message);
}

// For example, path "sync" and key "port" give "sync.port"; at the root the key alone is used.
std::string member_path(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}


Status read_text(const Json& v, std::string& out, const std::string& path) {
    // On failure `out` is left as it was, so the default stays in place, and the converter's
    // message gets the path as a prefix.
    auto r = json::as_string(v);
    if (!r) return at(path, r.error());
    out = std::move(r).value();
    return {};
}

Status read_flag(const Json& v, bool& out, const std::string& path) {
    auto r = json::as_bool(v);
    if (!r) return at(path, r.error());
    out = *r;
    return {};
}

Status read_i64(const Json& v, int64_t& out, const std::string& path) {
    auto r = json::as_int64(v);
    if (!r) return at(path, r.error());
    out = *r;
    return {};
}

Status read_u16(const Json& v, uint16_t& out, const std::string& path) {
    auto r = json::as_int64(v);
    if (!r) return at(path, r.error());
    // The value is read as a 64-bit integer first, so negative or large numbers are reported
    // instead of wrapping: 70000 fails, 8080 is stored.
    if (*r < 0 || *r > 65535) {
        return at(path, "invalid value " + std::to_string(*r) + ", expected an integer from 0 to 65535");
    }
    out = static_cast<uint16_t>(*r);
    return {};
}

// One record, as an object (keys matched byte for byte, unknown ones
// skipped) or as an array of its values in declaration order. `out` holds the
// defaults on entry, so a field that is not given keeps its default.
template <typename R, size_t N, typename ReadField>
Status read_record(const Json& v, const char* struct_name, const std::array<std::string_view, N>& keys,
                   R& out, const std::string& path, ReadField read_field) {
    if (v.is_object()) {
        for (const auto& [key, value] : v.items()) {
            for (size_t i = 0; i < N; ++i) {
                if (key == keys[i]) {
                    // A known key's failure ends the whole read; a key not found in `keys` is
                    // passed over without a look at its value.
                    if (auto st = read_field(out, i, value, member_path(path, key)); !st) return st;
                    break;
                }
            }
        }
        return {};
    }
    if (v.is_array()) {
        // An array may be shorter than the record and its tail keeps the defaults. A General array
        // of three values sets only hotkey, autoStart and maxItems.
        if (v.size() > N) {
            return at(path, "invalid length " + std::to_string(v.size()) + ", expected " + struct_name +
                                " with at most " + std::to_string(N) + " elements");
        }
        for (size_t i = 0; i < v.size(); ++i) {
            if (auto st = read_field(out, i, v[i], path + "[" + std::to_string(i) + "]"); !st) return st;
        }
        return {};
    }
    // Anything other than an object or an array, such as a number or a string, is rejected with
    // its kind named.
    return at(path, std::string("expected ") + struct_name + ", found " + kind_name(v));
}

// The order of each key list is the index that the field switches below and the array form both
// use, so adding or moving a key means changing both together.
constexpr std::array<std::string_view, 7> kGeneralKeys{
    "hotkey", "autoStart", "maxItems", "theme", "pasteOnEnter", "hideOnBlur", "ignoreSensitive"};
constexpr std::array<std::string_view, 6> kPeerKeys{"id", "name", "host", "port", "enabled", "lastOkMs"};
constexpr std::array<std::string_view, 7> kSyncKeys{
    "enabled", "port", "token", "deviceName", "peers", "syncImages", "maxImageKb"};
constexpr std::array<std::string_view, 2> kVaultKeys{"salt", "verifier"};
constexpr std::array<std::string_view, 1> kSnippetKeys{"enabled"};
constexpr std::array<std::string_view, 4> kSettingsKeys{"general", "sync", "vault", "snippets"};

// What the file reader knows of each record, so that a member it does not
// know is read past whatever it holds: a newer version's or a hand-edited
// member never costs the whole file (and with it the vault's salt).
using Children = std::initializer_list<std::pair<std::string_view, const json::KnownKeys*>>;

template <size_t N>
json::KnownKeys guide_of(const std::array<std::string_view, N>& keys, bool array_form, Children children = {}) {
    json::KnownKeys g;
    g.array_form = array_form;
    for (std::string_view k : keys) {
        const json::KnownKeys* child = nullptr;
        for (const auto& [name, c] : children) {
            if (name == k) child = c;
        }
        g.keys.emplace_back(k, child);
    }
    return g;
}

const json::KnownKeys& settings_guide() {
    // "peers" is a list, so its guide reads each element as a Peer.
    static const json::KnownKeys peer = guide_of(kPeerKeys, false);
    static const json::KnownKeys general = guide_of(kGeneralKeys, true);
    static const json::KnownKeys sync = guide_of(kSyncKeys, true, {{"peers", &peer}});
    static const json::KnownKeys vault = guide_of(kVaultKeys, true);
    static const json::KnownKeys snippets = guide_of(kSnippetKeys, true);
    static const json::KnownKeys root = guide_of(
        kSettingsKeys, true, {{"general", &general}, {"sync", &sync}, {"vault", &vault}, {"snippets", &snippets}});
    return root;
}

Status read_general(const Json& v, General& g, const std::string& path) {
    return read_record(v, "struct General", kGeneralKeys, g, path,
                       [](General& g, size_t i, const Json& f, const std::string& p) -> Status {
                           switch (i) {
                               case 0: return read_text(f, g.hotkey, p);
                               case 1: return read_flag(f, g.auto_start, p);
                               case 2: return read_i64(f, g.max_items, p);
                               case 3: return read_text(f, g.theme, p);
                               case 4: return read_flag(f, g.paste_on_enter, p);
                               case 5: return read_flag(f, g.hide_on_blur, p);
                               default: return read_flag(f, g.ignore_sensitive, p);
                           }
                       });
}

Status read_peer(const Json& v, Peer& peer, const std::string& path) {
    return read_record(v, "struct Peer", kPeerKeys, peer, path,
                       [](Peer& peer, size_t i, const Json& f, const std::string& p) -> Status {
                           switch (i) {
                               case 0: return read_text(f, peer.id, p);
                               case 1: return read_text(f, peer.name, p);
                               case 2: return read_text(f, peer.host, p);
                               case 3: return read_u16(f, peer.port, p);
                               case 4: return read_flag(f, peer.enabled, p);
                               default: return read_i64(f, peer.last_ok_ms, p);
                           }
                       });
}

Status read_peers(const Json& v, std::vector<Peer>& out, const std::string& path) {
    // Only an array is accepted here. Each element starts from a default-constructed Peer, so a
    // missing member keeps the Peer default, not a value from the earlier list.
    if (!v.is_array()) return at(path, std::string("expected a sequence of struct Peer, found ") + kind_name(v));
    std::vector<Peer> peers;
    peers.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        Peer peer;
        if (auto st = read_peer(v[i], peer, path + "[" + std::to_string(i) + "]"); !st) return st;
        peers.push_back(std::move(peer));
    }
    // The list is replaced only after every element has been read.
    out = std::move(peers);
    return {};
}

Status read_sync(const Json& v, SyncSettings& s, const std::string& path) {
    return read_record(v, "struct SyncSettings", kSyncKeys, s, path,
                       [](SyncSettings& s, size_t i, const Json& f, const std::string& p) -> Status {
                           switch (i) {
                               case 0: return read_flag(f, s.enabled, p);
                               case 1: return read_u16(f, s.port, p);
                               case 2: return read_text(f, s.token, p);
                               case 3: return read_text(f, s.device_name, p);
                               case 4: return read_peers(f, s.peers, p);
                               case 5: return read_flag(f, s.sync_images, p);
                               default: return read_i64(f, s.max_image_kb, p);
                           }
                       });
}

Status read_vault(const Json& v, VaultSettings& s, const std::string& path) {
    return read_record(v, "struct VaultSettings", kVaultKeys, s, path,
                       [](VaultSettings& s, size_t i, const Json& f, const std::string& p) -> Status {
                           // Index 0 is salt; the only other index, 1, is verifier.
                           return i == 0 ? read_text(f, s.salt, p) : read_text(f, s.verifier, p);
                       });
}

Status read_snippets(const Json& v, SnippetSettings& s, const std::string& path) {
    return read_record(v, "struct SnippetSettings", kSnippetKeys, s, path,
                       [](SnippetSettings& s, size_t, const Json& f, const std::string& p) -> Status {
                           return read_flag(f, s.enabled, p);
                       });
}

Status read_settings(const Json& v, Settings& s) {
    // The root path is empty, so errors read like "general.hotkey: ..." or "sync.peers[1].port:
    // ...".
    return read_record(v, "struct Settings", kSettingsKeys, s, std::string(),
                       [](Settings& s, size_t i, const Json& f, const std::string& p) -> Status {
                           switch (i) {
                               case 0: return read_general(f, s.general, p);
                               case 1: return read_sync(f, s.sync, p);
                               case 2: return read_vault(f, s.vault, p);
                               default: return read_snippets(f, s.snippets, p);
                           }
                       });
}

}  // namespace

std::string default_device_name(platform::System& system) {
    // Tries the COMPUTERNAME variable, then the host name, then kFallbackDeviceName.
    if (auto name = usable_name(system.env("COMPUTERNAME"))) return std::move(*name);
    if (auto name = usable_name(system.host_name())) return std::move(*name);
    return kFallbackDeviceName;
}

General default_general() { return General{}; }

SyncSettings default_sync_settings(std::string device_name) {
    SyncSettings s;
    // Only the device name differs from a default-constructed SyncSettings.
    s.device_name = std::move(device_name);
    return s;
}

Settings default_settings(std::string device_name) {
    Settings s;
    s.sync = default_sync_settings(std::move(device_name));
    return s;
}

Settings default_settings(platform::System& system) { return default_settings(default_device_name(system)); }

Result<Settings> settings_from_value(const json::Json& value, std::string_view default_device_name) {
    // The passed device name ends up in the result only when the document has no deviceName.
    Settings s = default_settings(std::string(default_device_name));
    if (auto st = read_settings(value, s); !st) return err(st.error());
    return s;
}

Result<Settings> deserialize_settings(std::string_view text, std::string_view default_device_name) {
    auto parsed = json::parse_strict(text, settings_guide());
    // Errors from the strict parse are returned as they are, with no path added.
    if (!parsed) return err(parsed.error());
    return settings_from_value(*parsed, default_device_name);
}

Settings current_settings(App& app) { return app.state().live_settings.copy(); }

}  // namespace quorvel::app
