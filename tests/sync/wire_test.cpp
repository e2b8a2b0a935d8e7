/*
 * Pins the wire format: the exact JSON of each envelope kind, the decoding rules for unknown,
 * duplicate, missing and mistyped fields, the sealed frame's sizes and failure errors, and the
 * byte order of the frame length. The golden and general-writer tests fix the bytes
 * encode_envelope writes and then decode them again, so both directions are checked against one
 * record. DecodeTable runs the decoding rules as named cases. The seal tests build frames with a
 * key from derive_sync_key and cut, flip or extend them to reach each error.
 */
#include "sync/wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::sync {
namespace {

const std::string kDeviceId(64, 'a');

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

WireClip sample_clip() {
    WireClip c;
    c.hash = std::string(64, 'f');
    c.kind = "text";
    c.text = "\xC3\xA9\n\x01";  // "é", a line break and U+0001
    c.html = "";
    c.files = {};
    c.image_b64 = "";
    c.width = 0;
    c.height = 0;
    c.created_at = 1700000000123;
    c.device_id = kDeviceId;
    c.device_name = "办公室";
    return c;
}

// ---- golden encodings ------------------------------------------------------

TEST(EncodeEnvelope, GoldenAck) {
    Envelope ack{"ack", kDeviceId, "PC-1", "", std::nullopt};
    auto json = encode_envelope(ack);
    ASSERT_TRUE(json) << json.error();
    // Keys come in a fixed order, t, id, name, v, clip. An empty version is still written, and a
    // missing item is written as null.
    EXPECT_EQ(*json, R"({"t":"ack","id":")" + kDeviceId + R"(","name":"PC-1","v":"","clip":null})");
}

TEST(EncodeEnvelope, GoldenHello) {
    Envelope hello{"hello", kDeviceId, "书房", std::string(kWireVersion), std::nullopt};
    auto json = encode_envelope(hello);
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(*json, R"({"t":"hello","id":")" + kDeviceId +
                         "\",\"name\":\"\xE4\xB9\xA6\xE6\x88\xBF\",\"v\":\"1.0.14\",\"clip\":null}");
}

TEST(EncodeEnvelope, GoldenClipEscapesControlsAndKeepsUtf8) {
    Envelope env{"clip", kDeviceId, "办公室", std::string(kWireVersion), sample_clip()};
    auto json = encode_envelope(env);
    ASSERT_TRUE(json) << json.error();
    const std::string expected =
        R"({"t":"clip","id":")" + kDeviceId + R"(","name":"办公室","v":"1.0.14","clip":{)" +
        R"("hash":")" + std::string(64, 'f') + R"(","kind":"text",)" +
        "\"text\":\"\xC3\xA9\\n\\u0001\"," +
        R"("html":"","files":[],"imageB64":"","width":0,"height":0,"createdAt":1700000000123,)" +
        R"("deviceId":")" + kDeviceId + R"(","deviceName":"办公室"}})";
    EXPECT_EQ(*json, expected);

    auto back = decode_envelope(*json);
    ASSERT_TRUE(back) << back.error();
    // Decoding the golden text gives back an envelope equal to the one encoded.
    EXPECT_EQ(*back, env);
}

// The writer copies plain runs at once; its output must still be exactly
// what a general JSON writer makes of the same record.
TEST(EncodeEnvelope, MatchesTheGeneralJsonWriter) {
    std::string every_ascii;
    // Every ASCII byte, controls, quote and backslash included, on both sides of non-ASCII text,
    // so each escape and each switch between plain and escaped runs is compared.
    for (int c = 0; c < 0x80; ++c) every_ascii.push_back(static_cast<char>(c));
    WireClip c = sample_clip();
    c.text = every_ascii + "同步😀\u00e9" + every_ascii;
    c.html = "<p class=\"x\">\\</p>";
    c.files = {every_ascii, "", "路径\\文件.txt"};
    // A 100000-byte run without escapes exercises the long-copy path.
    c.image_b64 = std::string(100'000, 'Q') + "+/=";
    c.created_at = -42;
    Envelope env{"clip", kDeviceId, "名\t字", std::string(kWireVersion), c};

    // OrderedJson keeps insertion order, so the members are added in the same order
    // encode_envelope writes them.
    json::OrderedJson general = json::OrderedJson::object();
    general["t"] = env.t;
    general["id"] = env.id;
    general["name"] = env.name;
    general["v"] = env.v;
    json::OrderedJson clip = json::OrderedJson::object();
    clip["hash"] = c.hash;
    clip["kind"] = c.kind;
    clip["text"] = c.text;
    clip["html"] = c.html;
    clip["files"] = c.files;
    clip["imageB64"] = c.image_b64;
    clip["width"] = c.width;
    clip["height"] = c.height;
    clip["createdAt"] = c.created_at;
    clip["deviceId"] = c.device_id;
    clip["deviceName"] = c.device_name;
    general["clip"] = clip;

    auto json = encode_envelope(env);
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(*json, json::dump_compact(general));
    EXPECT_EQ(*decode_envelope(*json), env);
}

TEST(EncodeEnvelope, InvalidUtf8BecomesReplacementCharacters) {
    WireClip c = sample_clip();
    // One invalid byte, and a sequence cut short after two of its three bytes.
    c.text = "a\xFF" "b\xE4\xB9" "c";  // a stray byte and a cut-off sequence
    auto json = encode_envelope(Envelope{"clip", kDeviceId, "", "", c});
    ASSERT_TRUE(json) << json.error();
    auto back = decode_envelope(*json);
    ASSERT_TRUE(back) << back.error();
    // Each bad spot becomes exactly one U+FFFD, and the valid letters around it stay put.
    EXPECT_EQ(back->clip->text, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");
}

TEST(EncodeEnvelope, FilesImageAndExtremeNumbersRoundTrip) {
    WireClip c = sample_clip();
    c.kind = "image";
    c.files = {"C:\\a\\\"b\".txt", "/tmp/x"};
    c.image_b64 = "iVBORw0KGgo=";
    // The largest 32-bit width and the smallest 64-bit time are written as plain integers and read
    // back exactly.
    c.width = 4294967295u;
    c.height = 1;
    c.created_at = INT64_MIN;
    Envelope env{"clip", kDeviceId, "n", std::string(kWireVersion), c};
    auto json = encode_envelope(env);
    ASSERT_TRUE(json) << json.error();
    EXPECT_NE(json->find(R"("files":["C:\\a\\\"b\".txt","/tmp/x"])"), std::string::npos) << *json;
    EXPECT_NE(json->find(R"("width":4294967295,"height":1,"createdAt":-9223372036854775808)"),
              std::string::npos)
        << *json;
    auto back = decode_envelope(*json);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, env);
}

// ---- decoding --------------------------------------------------------------

std::string clip_json(const std::string& members) {
    return R"({"t":"clip","clip":{)" + members + "}}";
}

const std::string kFullClip =
    R"("hash":"h","kind":"text","text":"x","html":"","files":["a"],"imageB64":"",)"
    R"("width":1,"height":2,"createdAt":3,"deviceId":"d","deviceName":"n")";

// The key must be present in kFullClip. The value runs up to the next `,"` or the end of the
// members, so, for example, clip_with("width", "-1") turns "width":1 into "width":-1 and leaves
// the rest as it was.
std::string clip_with(const std::string& key, const std::string& value) {
    // Replaces one member of kFullClip by key.
    std::string members = kFullClip;
    const std::string needle = "\"" + key + "\":";
    const size_t at = members.find(needle);
    const size_t end = members.find(",\"", at + needle.size());
    members.replace(at, (end == std::string::npos ? members.size() : end) - at, needle + value);
    return clip_json(members);
}

std::string clip_without(const std::string& key) {
    std::string members = kFullClip;
    const size_t at = members.find("\"" + key + "\":");
    // Removes the member together with its trailing comma. For the last member, deviceName, the
    // comma before it is removed instead, so the JSON stays valid.
    size_t end = members.find(",\"", at + 1);
    if (end == std::string::npos) {
        members.erase(at - 1);  // last member: drop the comma before it
    } else {
        members.erase(at, end + 1 - at);
    }
    return clip_json(members);
}

struct DecodeCase {
    std::string name;
    std::string json;
    bool ok;
    // An empty part matches any message, so such cases only check that decoding fails.
    std::string error_part;  // for failures: a part of the message
    // gtest prints the JSON input when a case fails, instead of the raw bytes of the struct.
    friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.json; }
};

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, Decodes) {
    const DecodeCase& c = GetParam();
    auto env = decode_envelope(c.json);
    if (c.ok) {
        EXPECT_TRUE(env) << c.json << " -> " << env.error();
    } else {
        ASSERT_FALSE(env) << c.json;
        EXPECT_NE(env.error().find(c.error_part), std::string::npos)
            << c.json << " -> " << env.error();
    }
}

// Each case's name becomes its test name, so names must be unique and contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Envelope, DecodeTable,
    ::testing::Values(
        DecodeCase{"bare_hello", R"({"t":"hello"})", true, ""},
        DecodeCase{"white_space_around", " \r\n\t{\"t\":\"hello\"} \n", true, ""},
        DecodeCase{"unknown_keys_any_value", R"({"x":[1,{"y":null}],"t":"ack","z":1.5e300})", true, ""},
        DecodeCase{"clip_null", R"({"t":"clip","clip":null})", true, ""},
        DecodeCase{"full_clip", clip_json(kFullClip), true, ""},
        DecodeCase{"clip_unknown_key", clip_json(kFullClip + R"(,"extra":{})"), true, ""},
        // A newer sender's fields are skipped whatever they hold.
        DecodeCase{"unknown_key_twice", R"({"t":"hello","x":1,"x":2})", true, ""},
        DecodeCase{"unknown_value_with_duplicates", R"({"t":"hello","x":{"a":1,"a":[{"b":1,"b":2}]}})", true, ""},
        DecodeCase{"unknown_value_beyond_64_bits", R"({"t":"hello","x":18446744073709551616})", true,
                   ""},
        DecodeCase{"clip_unknown_value_with_duplicates", clip_json(kFullClip + R"(,"extra":{"a":1,"a":2})"), true, ""},
        DecodeCase{"width_max", clip_with("width", "4294967295"), true, ""},
        DecodeCase{"created_at_min", clip_with("createdAt", "-9223372036854775808"), true, ""},
        DecodeCase{"created_at_negative", clip_with("createdAt", "-1"), true, ""},

        DecodeCase{"empty_input", "", false, ""},
        DecodeCase{"missing_t", R"({"id":"x"})", false, "struct Envelope: missing field \"t\""},
        DecodeCase{"key_case_matters", R"({"T":"hello"})", false, "missing field \"t\""},
        DecodeCase{"duplicate_t", R"({"t":"hello","t":"clip"})", false, "duplicate key \"t\""},
        DecodeCase{"duplicate_in_clip", clip_json(kFullClip + R"(,"kind":"image")"), false,
                   "duplicate key \"kind\""},
        DecodeCase{"array_form", R"(["hello","","","",null])", false,
                   "expected struct Envelope, found array"},
        DecodeCase{"string_root", R"("hello")", false, "expected struct Envelope"},
        DecodeCase{"t_number", R"({"t":1})", false, "field \"t\""},
        DecodeCase{"id_null", R"({"t":"hello","id":null})", false, "field \"id\""},
        DecodeCase{"v_bool", R"({"t":"hello","v":true})", false, "field \"v\""},
        DecodeCase{"clip_string", R"({"t":"clip","clip":"x"})", false,
                   "expected struct WireClip or null, found string"},
        DecodeCase{"clip_array", R"({"t":"clip","clip":[]})", false, "struct WireClip"},
        DecodeCase{"missing_device_name", clip_without("deviceName"), false,
                   "struct WireClip: missing field \"deviceName\""},
        DecodeCase{"missing_hash", clip_without("hash"), false, "missing field \"hash\""},
        DecodeCase{"width_negative", clip_with("width", "-1"), false, "field \"width\""},
        DecodeCase{"width_too_big", clip_with("width", "4294967296"), false, "field \"width\""},
        DecodeCase{"height_fraction", clip_with("height", "1.0"), false, "field \"height\""},
        DecodeCase{"height_exponent", clip_with("height", "1e2"), false, "field \"height\""},
        DecodeCase{"created_at_fraction", clip_with("createdAt", "3.5"), false, "field \"createdAt\""},
        DecodeCase{"created_at_overflow", clip_with("createdAt", "9223372036854775808"), false,
                   "out of range"},
        DecodeCase{"created_at_string", clip_with("createdAt", "\"3\""), false, "field \"createdAt\""},
        DecodeCase{"files_not_array", clip_with("files", "\"a\""), false, "field \"files\""},
        DecodeCase{"files_element_number", clip_with("files", "[\"a\",1]"), false, "field \"files\""},
        DecodeCase{"html_null", clip_with("html", "null"), false, "field \"html\""},
        DecodeCase{"trailing_garbage", R"({"t":"hello"} x)", false, "trailing"},
        DecodeCase{"unknown_value_then_trailing", R"({"t":"hello","x":{"a":[1]}}])", false, ""},
        DecodeCase{"duplicate_after_unknown", R"({"t":"hello","x":{},"t":"ack"})", false, "duplicate key \"t\""},
        DecodeCase{"second_object", R"({"t":"hello"}{})", false, "trailing"},
        DecodeCase{"byte_order_mark", "\xEF\xBB\xBF{\"t\":\"hello\"}", false, ""},
        DecodeCase{"invalid_utf8_in_text", "{\"t\":\"hel\xFFlo\"}", false, ""},
        DecodeCase{"lone_surrogate", R"({"t":"\ud800"})", false, ""}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(DecodeEnvelope, BareHelloHasEmptyFieldsAndNoItem) {
    auto env = decode_envelope(R"({"t":"hello","extra":1})");
    ASSERT_TRUE(env) << env.error();
    // Fields that are absent decode as empty strings, and the item as none.
    EXPECT_EQ(*env, (Envelope{"hello", "", "", "", std::nullopt}));
}

TEST(DecodeEnvelope, MissingClipAndNullClipBothMeanNoItem) {
    auto missing = decode_envelope(R"({"t":"clip","id":"x"})");
    auto null = decode_envelope(R"({"t":"clip","id":"x","clip":null})");
    ASSERT_TRUE(missing && null);
    // An absent clip and a null clip both decode to no item.
    EXPECT_FALSE(missing->clip.has_value());
    EXPECT_FALSE(null->clip.has_value());
}

TEST(DecodeEnvelope, ReadsEveryClipField) {
    auto env = decode_envelope(clip_json(kFullClip));
    ASSERT_TRUE(env) << env.error();
    ASSERT_TRUE(env->clip);
    const WireClip& c = *env->clip;
    EXPECT_EQ(c.hash, "h");
    EXPECT_EQ(c.kind, "text");
    EXPECT_EQ(c.text, "x");
    EXPECT_EQ(c.files, std::vector<std::string>{"a"});
    EXPECT_EQ(c.width, 1u);
    EXPECT_EQ(c.height, 2u);
    EXPECT_EQ(c.created_at, 3);
    EXPECT_EQ(c.device_id, "d");
    EXPECT_EQ(c.device_name, "n");
}

// ---- key, seal and open ----------------------------------------------------

TEST(SyncKey, IsSha256OfTheTokenAsStored) {
    // SHA-256("abc"), the FIPS 180-2 example.
    const Key32 k = derive_sync_key("abc");
    // The key is the raw digest of the token bytes, compared here as hex.
    EXPECT_EQ(crypto::to_hex(k), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The token is not trimmed: a trailing space gives another key, and frames sealed with one key
    // do not open with the other.
    EXPECT_NE(derive_sync_key("0123456789abcdef"), derive_sync_key("0123456789abcdef "));
}

TEST(SealFrame, FreshNonceEachTimeSameLengthBothOpen) {
    const Key32 key = derive_sync_key("0123456789abcdef");
    const std::string json = R"({"t":"hello"})";
    auto a = seal_frame(key, json);
    auto b = seal_frame(key, json);
    ASSERT_TRUE(a && b);
    // A sealed frame is always kSealOverhead bytes longer than its plain text. Two seals of the
    // same text differ because each draws a new nonce.
    EXPECT_EQ(a->size(), json.size() + kSealOverhead);
    EXPECT_EQ(b->size(), a->size());
    EXPECT_NE(*a, *b);
    auto pa = open_frame(key, *a);
    auto pb = open_frame(key, *b);
    ASSERT_TRUE(pa && pb);
    EXPECT_EQ(text_of(*pa), json);
    EXPECT_EQ(text_of(*pb), json);
}

TEST(SealFrame, EmptyPlainTextStillCarriesNonceAndTag) {
    const Key32 key = derive_sync_key("k");
    auto body = seal_frame(key, std::string_view());
    ASSERT_TRUE(body);
    // Even an empty plain text gives a frame of exactly kSealOverhead bytes, and that frame opens.
    EXPECT_EQ(body->size(), kSealOverhead);
    auto plain = open_frame(key, *body);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_TRUE(plain->empty());
}

class OpenFrameFailure : public ::testing::Test {
protected:
    const Key32 key = derive_sync_key("0123456789abcdef");
    const std::string json = R"({"t":"clip","id":"x"})";
    Bytes body = seal_frame(key, json).value();

    void expect_open_error(const Bytes& b, std::string_view text, const Key32& k) {
        auto r = open_frame(k, b);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), text);
    }
};

TEST_F(OpenFrameFailure, TwelveBytesOrFewerIsTooShort) {
    expect_open_error(Bytes(12, 0), kErrFrameShort, key);
    expect_open_error(Bytes(1, 0), kErrFrameShort, key);
    // Up to 12 bytes gives the short-frame error, including the first 12 bytes of a real frame.
    expect_open_error(Bytes(body.begin(), body.begin() + 12), kErrFrameShort, key);
}

TEST_F(OpenFrameFailure, ThirteenToTwentySevenBytesCannotAuthenticate) {
    expect_open_error(Bytes(13, 0), kErrOpen, key);
    expect_open_error(Bytes(20, 0), kErrOpen, key);
    // From 13 bytes up to one less than a full empty frame, the error is the open error, not the
    // short-frame error.
    expect_open_error(Bytes(body.begin(), body.begin() + 27), kErrOpen, key);
}

TEST_F(OpenFrameFailure, WrongKeyAndTrailingSpaceTokenFail) {
    // Only the exact token opens the frame, so a trailing space is enough to fail.
    expect_open_error(body, kErrOpen, derive_sync_key("fedcba9876543210"));
    expect_open_error(body, kErrOpen, derive_sync_key("0123456789abcdef "));
}

TEST_F(OpenFrameFailure, FlippedBitAnywhereFails) {
    ASSERT_TRUE(open_frame(key, body));
    const size_t ciphertext = crypto::kNonceLen + 3;
    const size_t tag = body.size() - 1;
    // Flips the first and the twelfth byte, one byte inside the ciphertext, and the last byte,
    // each with the same open error.
    for (size_t at : {size_t{0}, size_t{11}, ciphertext, tag}) {
        Bytes altered = body;
        altered[at] ^= 0x01;
        SCOPED_TRACE("byte " + std::to_string(at));
        expect_open_error(altered, kErrOpen, key);
    }
    Bytes truncated(body.begin(), body.end() - 1);
    // One byte fewer or one byte more also fails to open.
    expect_open_error(truncated, kErrOpen, key);
    Bytes extended = body;
    extended.push_back(0);
    expect_open_error(extended, kErrOpen, key);
}

TEST(FrameLength, LittleEndian) {
    // The least significant byte comes first, so 0x01020304 is sent as 4, 3, 2, 1.
    EXPECT_EQ(encode_frame_length(0x01020304), (std::array<uint8_t, 4>{4, 3, 2, 1}));
    const std::array<uint8_t, 4> h{0x00, 0x00, 0x80, 0x02};
    // Read least significant byte first, these bytes are 0x02800000, which is 41943040 bytes, the
    // largest body allowed.
    EXPECT_EQ(decode_frame_length(h), kMaxFrameBody);
    // Valid lengths run from 1 to kMaxFrameBody, so an empty body is never a valid frame.
    EXPECT_FALSE(valid_frame_length(0));
    EXPECT_TRUE(valid_frame_length(1));
    EXPECT_TRUE(valid_frame_length(kMaxFrameBody));
    EXPECT_FALSE(valid_frame_length(kMaxFrameBody + 1));
}

}  // namespace
}  // namespace quorvel::sync
