/*
 * Turns Envelope records into compact JSON and back, and seals and opens the frame bodies that
 * carry them. Encoding writes the fixed key order by hand, copying long runs of plain bytes in one
 * append. Decoding runs the strict parser with the known-key tables first, then reads each member
 * through small helpers whose errors name the record and key; QV_TRY stops at the first failure.
 * Sealing draws a fresh random nonce for each frame, and opening checks the length before
 * authenticating in place.
 */
#include "sync/wire.hpp"

#include <exception>
#include <limits>
#include <utility>

#include "base/text.hpp"

namespace quorvel::sync {

namespace {

// These record names begin or appear in every error text the readers below produce.
constexpr const char* kEnvelopeName = "struct Envelope";
constexpr const char* kWireClipName = "struct WireClip";

std::span<const uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Example: record kWireClipName, key "width" and what "integer out of range" give: struct
// WireClip: field "width": integer out of range.
Error field_error(const char* record, std::string_view key, const std::string& what) {
    return err(std::string(record) + ": field \"" + std::string(key) + "\": " + what);
}

Error missing_field(const char* record, std::string_view key) {
    return err(std::string(record) + ": missing field \"" + std::string(key) + "\"");
}

// `alternative` follows the record name directly, so decode_wire_clip's " or null" reads "expected
// struct WireClip or null, found " plus the value's type name.
Error wrong_record(const char* record, const json::Json& v, const char* alternative = "") {
    return err(std::string("expected ") + record + alternative + ", found " + v.type_name());
}

// A required or optional text member. Absent leaves `out` untouched.
Status read_text(const json::Json& obj, const char* record, std::string_view key, bool required,
                 std::string& out) {
    // Only absence is tolerated for an optional key; a present member that is not a string fails
    // either way.
    const auto it = obj.find(key);
    if (it == obj.end()) {
        if (required) return missing_field(record, key);
        return {};
    }
    auto s = json::as_string(*it);
    if (!s) return field_error(record, key, s.error());
    out = std::move(*s);
    return {};
}

// Both bounds are inclusive, and a missing key is always an error here.
Status read_int(const json::Json& obj, const char* record, std::string_view key, int64_t lo,
                int64_t hi, int64_t& out) {
    const auto it = obj.find(key);
    if (it == obj.end()) return missing_field(record, key);
    auto n = json::as_int64(*it);
    if (!n) return field_error(record, key, n.error());
    if (*n < lo || *n > hi) return field_error(record, key, "integer out of range");
    out = *n;
    return {};
}

Status read_text_list(const json::Json& obj, const char* record, std::string_view key,
                      std::vector<std::string>& out) {
    const auto it = obj.find(key);
    if (it == obj.end()) return missing_field(record, key);
    if (!it->is_array()) {
        return field_error(record, key, std::string("expected an array, found ") + it->type_name());
    }
    // Elements go into a local list that replaces `out` only once every element is a string. A
    // failure at any index leaves `out` unchanged, and its error names the index, e.g. "element 2:
    // ".
    std::vector<std::string> list;
    list.reserve(it->size());
    for (size_t i = 0; i < it->size(); ++i) {
        auto s = json::as_string((*it)[i]);
        if (!s) return field_error(record, key, "element " + std::to_string(i) + ": " + s.error());
        list.push_back(std::move(*s));
    }
    out = std::move(list);
    return {};
}

// Rewraps the Status error as an error of the enclosing function's own Result type, so one macro
// serves both Result<Envelope> and Result<std::optional<WireClip>>.
#define QV_TRY(expr)                               \
    do {                                           \
        Status st_ = (expr);                       \
        if (!st_) return err(st_.error());         \
    } while (0)

}  // namespace

Key32 derive_sync_key(std::string_view token) { return crypto::sha256(token); }

namespace {

// A JSON string as nlohmann's compact dump writes it (the escapes of the
// standard, lower-case \u00xx for the other control characters, UTF-8
// passed through, an invalid sequence replaced by U+FFFD), but copying each
// run of plain bytes at once: a picture's Base64 is millions of them.
void append_json_string(std::string& out, std::string_view s) {
    out.push_back('"');
    size_t i = 0;
    // Each pass copies the longest run needing no escape (ASCII 0x20..0x7F other than quote and
    // backslash), then handles the one byte that ended the run.
    while (i < s.size()) {
        size_t run = i;
        while (run < s.size()) {
            const auto c = static_cast<unsigned char>(s[run]);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
            ++run;
        }
        out.append(s.data() + i, run - i);
        i = run;
        // The run reached the end of the text, so nothing is left to escape.
        if (i >= s.size()) break;
        const auto c = static_cast<unsigned char>(s[i]);
        // A byte of 0x80 or above starts a UTF-8 scalar: a valid one is copied whole and an
        // invalid one is replaced. Either way `i` advances by the length next_scalar reports,
        // skipping the ++i below.
        if (c >= 0x80) {
            const text::Scalar sc = text::next_scalar(s, i);
            if (sc.valid) {
                out.append(s.data() + i, sc.length);
            } else {
                out.append("\xEF\xBF\xBD");
            }
            i += sc.length;
            continue;
        }
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(esc, sizeof esc);
            }
        }
        // Steps past the single ASCII byte escaped above.
        ++i;
    }
    out.push_back('"');
}

// The key is written raw without escaping, so callers must pass plain names; only the value goes
// through append_json_string.
void append_member(std::string& out, std::string_view key, std::string_view value) {
    out.push_back('"');
    out.append(key);
    out.append("\":");
    append_json_string(out, value);
}

}  // namespace

Result<std::string> encode_envelope(const Envelope& envelope) {
    try {
        std::string out;
        // The reserve covers the variable fields plus slack for keys, numbers and punctuation, so
        // a large imageB64 is appended without repeated regrowth. Escapes can still outgrow the
        // hint, which costs only a reallocation.
        size_t size_hint = 160 + envelope.t.size() + envelope.id.size() + envelope.name.size();
        if (envelope.clip) {
            const WireClip& c = *envelope.clip;
            size_hint += c.text.size() + c.html.size() + c.image_b64.size() + c.hash.size() + c.device_id.size() +
                         c.device_name.size() + 200;
            for (const auto& f : c.files) size_hint += f.size() + 3;
        }
        out.reserve(size_hint);
        out.push_back('{');
        append_member(out, "t", envelope.t);
        out.push_back(',');
        append_member(out, "id", envelope.id);
        out.push_back(',');
        append_member(out, "name", envelope.name);
        out.push_back(',');
        append_member(out, "v", envelope.v);
        out.append(",\"clip\":");
        // Without an item, the clip member is the literal null and the outer object closes here.
        if (!envelope.clip) {
            out.append("null}");
            return out;
        }
        const WireClip& c = *envelope.clip;
        out.push_back('{');
        append_member(out, "hash", c.hash);
        out.push_back(',');
        append_member(out, "kind", c.kind);
        out.push_back(',');
        append_member(out, "text", c.text);
        out.push_back(',');
        append_member(out, "html", c.html);
        out.append(",\"files\":[");
        for (size_t i = 0; i < c.files.size(); ++i) {
            if (i > 0) out.push_back(',');
            append_json_string(out, c.files[i]);
        }
        out.push_back(']');
        out.push_back(',');
        append_member(out, "imageB64", c.image_b64);
        // Numbers go out as plain decimal; createdAt may be negative.
        out.append(",\"width\":" + std::to_string(c.width));
        out.append(",\"height\":" + std::to_string(c.height));
        out.append(",\"createdAt\":" + std::to_string(c.created_at));
        out.push_back(',');
        append_member(out, "deviceId", c.device_id);
        out.push_back(',');
        append_member(out, "deviceName", c.device_name);
        out.append("}}");
        return out;
    } catch (const std::exception& e) {
        return err(std::string("JSON 编码失败: ") + e.what());
    }
}

Result<std::optional<WireClip>> decode_wire_clip(const json::Json& value) {
    // Null is a valid clip meaning no item, which is distinct from an error.
    if (value.is_null()) return std::optional<WireClip>{};
    if (!value.is_object()) return wrong_record(kWireClipName, value, " or null");
    const char* r = kWireClipName;
    WireClip c;
    int64_t width = 0, height = 0;
    // Members are read in wire order, and the first failure ends decoding, so the error names only
    // that field.
    QV_TRY(read_text(value, r, "hash", true, c.hash));
    QV_TRY(read_text(value, r, "kind", true, c.kind));
    QV_TRY(read_text(value, r, "text", true, c.text));
    QV_TRY(read_text(value, r, "html", true, c.html));
    QV_TRY(read_text_list(value, r, "files", c.files));
    QV_TRY(read_text(value, r, "imageB64", true, c.image_b64));
    // Read as int64 and then range-checked, so the uint32 casts below cannot wrap; e.g. 4294967296
    // is refused as out of range.
    QV_TRY(read_int(value, r, "width", 0, std::numeric_limits<uint32_t>::max(), width));
    QV_TRY(read_int(value, r, "height", 0, std::numeric_limits<uint32_t>::max(), height));
    QV_TRY(read_int(value, r, "createdAt", std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max(), c.created_at));
    QV_TRY(read_text(value, r, "deviceId", true, c.device_id));
    QV_TRY(read_text(value, r, "deviceName", true, c.device_name));
    c.width = static_cast<uint32_t>(width);
    c.height = static_cast<uint32_t>(height);
    return std::optional<WireClip>(std::move(c));
}

// The keys the two records know. Members under any other key are read past
// unkept, so a peer's newer fields never make a frame unreadable.
const json::KnownKeys kWireClipKeys{{{"hash", nullptr},
                                     {"kind", nullptr},
                                     {"text", nullptr},
                                     {"html", nullptr},
                                     {"files", nullptr},
                                     {"imageB64", nullptr},
                                     {"width", nullptr},
                                     {"height", nullptr},
                                     {"createdAt", nullptr},
                                     {"deviceId", nullptr},
                                     {"deviceName", nullptr}}};
// Only "clip" points to a nested table, kWireClipKeys, which the strict reader applies inside that
// member.
const json::KnownKeys kEnvelopeKeys{
    {{"t", nullptr}, {"id", nullptr}, {"name", nullptr}, {"v", nullptr}, {"clip", &kWireClipKeys}}};

Result<Envelope> decode_envelope(std::string_view json_text) {
    // Duplicate known keys, trailing data and integers beyond 64 bits are
    // refused by the strict reader before any member is looked at.
    auto doc = json::parse_strict(json_text, kEnvelopeKeys);
    if (!doc) return err(doc.error());
    const json::Json& root = *doc;
    // A well-formed array or number at the top level is refused here rather than by the parser.
    if (!root.is_object()) return wrong_record(kEnvelopeName, root);
    const char* r = kEnvelopeName;
    Envelope e;
    QV_TRY(read_text(root, r, "t", true, e.t));
    QV_TRY(read_text(root, r, "id", false, e.id));
    QV_TRY(read_text(root, r, "name", false, e.name));
    QV_TRY(read_text(root, r, "v", false, e.v));
    // An absent clip and a null clip both leave e.clip empty.
    if (const auto it = root.find("clip"); it != root.end()) {
        auto clip = decode_wire_clip(*it);
        if (!clip) return err(clip.error());
        e.clip = std::move(*clip);
    }
    return e;
}

Result<Envelope> decode_envelope(std::span<const uint8_t> json_bytes) {
    // Views the bytes as characters without copying them.
    return decode_envelope(
        std::string_view(reinterpret_cast<const char*>(json_bytes.data()), json_bytes.size()));
}

Result<Bytes> seal_frame(const Key32& key, std::span<const uint8_t> plain) {
    // A random-source failure returns its own error before anything is sealed.
    std::array<uint8_t, crypto::kNonceLen> nonce{};
    if (Status st = crypto::random_bytes(nonce); !st) return err(st.error());
    auto body = crypto::seal_with_nonce(key, nonce, plain);
    // Any failure inside the sealing call becomes the fixed kErrSeal text.
    if (!body) return err(std::string(kErrSeal));
    return std::move(*body);
}

Result<Bytes> seal_frame(const Key32& key, std::string_view plain) {
    return seal_frame(key, as_bytes(plain));
}

Result<Bytes> open_frame(const Key32& key, std::span<const uint8_t> body) {
    // Copies the span into an owned buffer and hands it to the in-place overload.
    return open_frame(key, Bytes(body.begin(), body.end()));
}

Result<Bytes> open_frame(const Key32& key, Bytes&& body) {
    // A 12-byte body holds only a nonce and gives kErrFrameShort. A 13-byte body gets past this
    // check, has no room for a tag, and fails below as kErrOpen.
    if (body.size() <= crypto::kNonceLen) return err(std::string(kErrFrameShort));
    // Too short for a tag, a wrong key and an altered byte look the same to
    // the sender's peer: the frame was not made with our key.
    Bytes plain = std::move(body);
    // On success the same buffer, now holding the plain text, is returned.
    if (!crypto::open_in_place(key, plain)) return err(std::string(kErrOpen));
    return plain;
}

// Little-endian: 300 (0x12C) becomes the bytes 2C 01 00 00.
std::array<uint8_t, 4> encode_frame_length(uint32_t n) {
    return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
            static_cast<uint8_t>(n >> 24)};
}

// The inverse of encode_frame_length: 2C 01 00 00 gives 300. Nothing is range-checked here; that
// is valid_frame_length's job.
uint32_t decode_frame_length(std::span<const uint8_t, 4> h) {
    return static_cast<uint32_t>(h[0]) | static_cast<uint32_t>(h[1]) << 8 |
           static_cast<uint32_t>(h[2]) << 16 | static_cast<uint32_t>(h[3]) << 24;
}

}  // namespace quorvel::sync

#undef QV_TRY
