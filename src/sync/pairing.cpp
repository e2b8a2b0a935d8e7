/*
 * Parses what a user pastes to add a peer: a prefixed pairing text with a token, or a bare
 * host:port. Builds the pairing text and peer key, and creates and checks sync tokens. Both parse
 * forms read the port through parse_port, and token_usable trims exactly as parse_peer_text does
 * before applying the same length rule.
 */
#include "sync/pairing.hpp"

#include <array>

#include "base/base64.hpp"
#include "base/crypto.hpp"
#include "base/text.hpp"

namespace quorvel::sync {

namespace {

Error fail(std::string_view text) { return err(std::string(text)); }

}  // namespace

std::optional<uint16_t> parse_port(std::string_view text) {
    // Only one '+' is skipped: "+" alone then is empty and fails, and "++1" fails on its second
    // '+'.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Checked after every digit, the value before the check is at most 65535 * 10 + 9 =
        // 655359, far inside uint32_t.
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Leading zeros keep the value small, so any length is fine until the
        // value itself passes the limit.
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

Result<PeerText> parse_peer_text(std::string_view text) {
    const std::string_view t = text::trim_unicode_view(text);

    // starts_with is case sensitive, so an upper-case prefix falls through to the plain form.
    if (t.starts_with(kPairingPrefix)) {
        const std::string_view r = t.substr(kPairingPrefix.size());
        const size_t slash = r.find('/');
        if (slash == std::string_view::npos) return fail(kErrPairNoToken);
        const std::string_view a = r.substr(0, slash);
        const std::string_view k = r.substr(slash + 1);
        const size_t colon = a.rfind(':');
        if (colon == std::string_view::npos) return fail(kErrPairNoPort);
        const auto port = parse_port(a.substr(colon + 1));
        if (!port) return fail(kErrPairBadPort);
        const std::string_view host = text::trim_unicode_view(a.substr(0, colon));
        const std::string_view token = text::trim_unicode_view(k);
        if (host.empty() || token.size() < kMinTokenBytes) return fail(kErrPairIncomplete);
        return PeerText{std::string(host), *port, std::string(token)};
    }

    const size_t colon = t.rfind(':');
    if (colon == std::string_view::npos) return fail(kErrAddrFormat);
    const auto port = parse_port(t.substr(colon + 1));
    if (!port) return fail(kErrAddrBadPort);
    const std::string_view host = text::trim_unicode_view(t.substr(0, colon));
    if (host.empty()) return fail(kErrAddrEmptyHost);
    return PeerText{std::string(host), *port, std::nullopt};
}

std::string peer_id(std::string_view host, uint16_t port) {
    return std::string(host) + ":" + std::to_string(port);
}

std::string pairing_text(std::string_view ip, uint16_t port, std::string_view token) {
    std::string out(kPairingPrefix);
    out += ip;
    out += ':';
    out += std::to_string(port);
    out += '/';
    out += token;
    return out;
}

Result<std::string> new_sync_token() {
    // 12 bytes encode to exactly 16 unpadded characters, equal to kMinTokenBytes, so a fresh token
    // just passes token_usable.
    std::array<uint8_t, 12> raw{};
    if (Status st = crypto::random_bytes(raw); !st) return err(st.error());
    std::string token = base64::encode_url(raw);
    crypto::wipe(raw);
    return token;
}

bool token_set(std::string_view token) { return !text::is_blank(token); }

// A token of 5 non-blank bytes is set but not usable.
bool token_usable(std::string_view token) {
    return text::trim_unicode_view(token).size() >= kMinTokenBytes;
}

}  // namespace quorvel::sync
