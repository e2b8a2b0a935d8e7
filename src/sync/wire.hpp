#pragma once
// The sync message: its key, its sealed body and its two JSON records.
//
// A connection carries one request and at most one reply, each one frame:
//
//   frame  = length (u32 little-endian, 1..kMaxFrameBody) || body
//   body   = nonce (12 bytes) || AES-256-GCM ciphertext of the Envelope JSON || tag (16 bytes)
//
// The key is SHA-256 of the sync token exactly as stored: the token is never
// trimmed for the key, so two tokens that differ by a trailing space never
// talk to each other. FORMAT.md beside this file has the whole layout.
//
// Every function here is free of shared state and safe to call from any
// thread at once. None of them logs; every failure is a plain text that the
// caller reports, logs or drops.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.hpp"
#include "base/json_strict.hpp"
#include "base/result.hpp"
#include "service/wire_clip.hpp"

namespace quorvel::sync {

using Bytes = crypto::Bytes;
using Key32 = crypto::Key32;

// Largest body a frame may announce (40 MiB).
inline constexpr uint32_t kMaxFrameBody = 41'943'040;
// A sealed body is the plain text plus nonce and tag.
inline constexpr size_t kSealOverhead = crypto::kNonceLen + crypto::kTagLen;

// The version every "hello", "hello-ack" and "clip" carries in "v".
inline constexpr std::string_view kWireVersion = "1.0.14";

// Message types ("t").
inline constexpr std::string_view kTypeHello = "hello";
inline constexpr std::string_view kTypeHelloAck = "hello-ack";
inline constexpr std::string_view kTypeClip = "clip";
inline constexpr std::string_view kTypeAck = "ack";

// The program's own failure texts of the wire format.
inline constexpr std::string_view kErrFrameLength = "同步帧长度非法";
inline constexpr std::string_view kErrFrameShort = "同步帧过短";
inline constexpr std::string_view kErrOpen = "同步解密失败（同步密钥不匹配）";
inline constexpr std::string_view kErrSeal = "同步加密失败";

// The item a "clip" message carries. Every key is required on the wire; the
// JSON keys in order are hash, kind, text, html, files, imageB64, width,
// height, createdAt, deviceId, deviceName.
using WireClip = service::WireClip;

// One sync message. Only "t" is required when reading; the rest default to
// empty text and no item.
struct Envelope {
    std::string t;
    std::string id;    // sender's device id
    std::string name;  // sender's device name
    std::string v;     // kWireVersion, or empty in an "ack"
    std::optional<WireClip> clip;

    bool operator==(const Envelope&) const = default;
};

// SHA-256 of the token's bytes, white space included.
Key32 derive_sync_key(std::string_view token);

// Compact JSON, keys in the record's declared order, "clip" null when absent,
// non-ASCII written as UTF-8. Fails only if the JSON writer itself fails.
Result<std::string> encode_envelope(const Envelope& envelope);

// Strict reading of one Envelope: one JSON object with white space around it
// and nothing else; unknown keys skipped, a duplicate key, a value of the
// wrong kind, a number with a fraction or exponent where an integer belongs,
// or a missing required key is an error. Error texts name the record as
// "struct Envelope" / "struct WireClip" where they concern one.
Result<Envelope> decode_envelope(std::string_view json_text);
Result<Envelope> decode_envelope(std::span<const uint8_t> json_bytes);

// The "clip" member: null gives no item, an object must be a whole WireClip.
Result<std::optional<WireClip>> decode_wire_clip(const json::Json& value);

// nonce || ciphertext || tag with a fresh nonce from the secure random source;
// 28 bytes longer than `plain`. A random-source failure gives its own text.
Result<Bytes> seal_frame(const Key32& key, std::span<const uint8_t> plain);
Result<Bytes> seal_frame(const Key32& key, std::string_view plain);

// The plain text of a body. 12 bytes or fewer: kErrFrameShort; any failed
// authentication (wrong key, altered byte, no room for a tag): kErrOpen.
Result<Bytes> open_frame(const Key32& key, std::span<const uint8_t> body);
// The same, opening the body where it lies and handing its buffer back as
// the plain text.
Result<Bytes> open_frame(const Key32& key, Bytes&& body);

// The four bytes of a frame's length field.
std::array<uint8_t, 4> encode_frame_length(uint32_t n);
uint32_t decode_frame_length(std::span<const uint8_t, 4> header);
// True for 1..kMaxFrameBody.
constexpr bool valid_frame_length(uint32_t n) { return n >= 1 && n <= kMaxFrameBody; }

}  // namespace quorvel::sync
