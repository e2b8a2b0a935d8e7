#pragma once
// The sync token and the texts that pair two computers.
//
// A pairing text is "quorvel://" host ":" port "/" token. add_peer also takes
// the plain form host ":" port, which carries no token.
//
// Pure functions apart from new_sync_token's random source; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorvel::sync {

inline constexpr std::string_view kPairingPrefix = "quorvel://";
// A token is usable from this many bytes on, after trimming white space.
inline constexpr size_t kMinTokenBytes = 16;

inline constexpr std::string_view kErrPairNoToken = "配对信息缺少同步密钥";
inline constexpr std::string_view kErrPairNoPort = "配对信息缺少端口";
inline constexpr std::string_view kErrPairBadPort = "配对信息端口无效";
inline constexpr std::string_view kErrPairIncomplete = "配对信息不完整";
inline constexpr std::string_view kErrAddrFormat = "格式应为 192.168.1.5:47421";
inline constexpr std::string_view kErrAddrBadPort = "端口无效";
inline constexpr std::string_view kErrAddrEmptyHost = "地址不能为空";

struct PeerText {
    std::string host;                  // trimmed, otherwise untested
    uint16_t port = 0;
    std::optional<std::string> token;  // trimmed; present only for a pairing text

    bool operator==(const PeerText&) const = default;
};

// Reads what the user pasted into "add peer". White space (Unicode) around the
// whole text is ignored. Only the lower-case prefix makes a pairing text;
// anything else is read as an address, split at its last ":". Each failure is
// one of the kErrPair* / kErrAddr* texts above.
Result<PeerText> parse_peer_text(std::string_view text);

// An optional "+", then one or more decimal digits (leading zeros allowed),
// value 0..65535. Nothing else, no white space.
std::optional<uint16_t> parse_port(std::string_view text);

// The key by which peer commands find an entry: host ":" port.
std::string peer_id(std::string_view host, uint16_t port);

// "quorvel://" ip ":" port "/" token, the token exactly as stored.
std::string pairing_text(std::string_view ip, uint16_t port, std::string_view token);

// 12 bytes of the secure random source in the URL-safe Base64 alphabet
// without padding: 16 characters of A-Z a-z 0-9 - _. A failing random source
// fails the call; there is no weaker fallback.
Result<std::string> new_sync_token();

// True when the token, trimmed of white space, is not empty / has at least
// kMinTokenBytes bytes.
bool token_set(std::string_view token);
bool token_usable(std::string_view token);

}  // namespace quorvel::sync
