#pragma once
// The sync commands of the pages that change or test the configuration. They
// run on the main thread, own no state, and keep everything in the "sync"
// section of the live settings, written to the settings file at once (under
// the settings lock). A failed write is the command's failure text; the
// change stays in memory.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sync/runtime.hpp"

namespace quorvel::sync {

inline constexpr std::string_view kErrPeerMissing = "设备不存在";
inline constexpr std::string_view kErrTokenMissing = "请先设置同步密钥";
// A failing secure random source; the cause follows.
inline constexpr std::string_view kErrTokenRandom = "生成同步密钥失败: ";
// The name of a new peer added without one: "设备 " and the host.
inline constexpr std::string_view kDefaultPeerNamePrefix = "设备 ";

// Saves "enabled"; when switching on with a token that is not usable (fewer
// than 16 bytes once trimmed), replaces it with a new one and writes again
// (that second write's failure is ignored). Then restarts the receiver,
// whether switched on or off.
Status set_sync_enabled(SyncRuntime& runtime, bool enabled);

// A new token, saved; then restarts the receiver and answers the token.
Result<std::string> regenerate_token(SyncRuntime& runtime);

// Adds a peer from a pairing text (adopting its token) or an address; an
// existing entry with the same id is re-enabled and, given a name that is not
// blank, renamed. Then restarts the receiver.
Status add_peer(SyncRuntime& runtime, std::string_view text, const std::optional<std::string>& name);

// Removes every entry with this id; writes the file even when none matched.
Status remove_peer(SyncRuntime& runtime, std::string_view id);

// Sets "enabled" of the first entry with this id; writes the file even when
// none matched.
Status set_peer_enabled(SyncRuntime& runtime, std::string_view id, bool enabled);

// Sends a "hello" to the peer with this id, whatever its or sync's "enabled",
// and answers the name in its reply (any decodable reply counts). Holds the
// calling thread for at most the connect time-out plus the reply time-outs.
Result<std::string> test_peer(SyncRuntime& runtime, std::string_view id);

}  // namespace quorvel::sync
