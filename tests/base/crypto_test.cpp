/*
 * Exercises the crypto layer through its public calls: SHA-256 digests and hex output, AES-256-GCM
 * sealing and opening, Argon2id key derivation, random draws, equal_ct comparison and wiping.
 * Small helpers at the top turn hex text and plain strings into the byte forms the calls take.
 * Sealed buffers are treated as nonce, then cipher text, then tag, so the tests cut and flip bytes
 * at those offsets to check each refusal. The GCM and Argon2id cases compare against fixed
 * expected bytes, so any change in output format shows up here.
 */
#include "base/crypto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::crypto {
namespace {

// Reads two hex digits at a time. A trailing odd digit is dropped, an empty string gives no bytes,
// and a non-hex pair makes std::stoi throw.
Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// k is value-initialised, so any bytes past the decoded ones stay zero.
Key32 key_from_hex(std::string_view hex) {
    Bytes b = from_hex(hex);
    Key32 k{};
    std::copy(b.begin(), b.end(), k.begin());
    return k;
}

// A view over the string's own storage with nothing copied, so it is only valid while s lives.
std::span<const uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// ---- SHA-256 (FIPS 180-4 examples) -------------------------------------------

struct ShaCase {
    std::string msg;
    std::string hex;
};

// The incremental test uses entry 2 as its message and entry 0, the empty message, to check that
// finish starts a fresh hash.
const ShaCase kShaCases[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

// Each message goes through the string, span and digest-returning forms, and all must agree on the
// same hex.
TEST(Sha256, KnownVectorsThroughEveryEntryPoint) {
    for (const auto& c : kShaCases) {
        SCOPED_TRACE(c.msg);
        EXPECT_EQ(sha256_hex(c.msg), c.hex);
        EXPECT_EQ(sha256_hex(bytes_of(c.msg)), c.hex);
        Key32 d = sha256(c.msg);
        EXPECT_EQ(to_hex(d), c.hex);
        EXPECT_EQ(sha256(bytes_of(c.msg)), d);
    }
}

TEST(Sha256, IncrementalMatchesOneShotAtEverySplitAndRestartsAfterFinish) {
    const ShaCase& c = kShaCases[2];
    Sha256 h;
    // cut runs from 0 to size inclusive, so both the empty-first and the empty-second split are
    // covered, and the string_view and span overloads of update are mixed.
    for (size_t cut = 0; cut <= c.msg.size(); ++cut) {
        h.update(std::string_view(c.msg).substr(0, cut));
        h.update(bytes_of(std::string_view(c.msg).substr(cut)));
        // The same object is reused: finish must leave it ready for a new message.
        ASSERT_EQ(h.finish_hex(), c.hex) << "cut at " << cut;
    }
    // Finishing again with no update must give the empty message's digest; a state carried over
    // from the last round would not.
    EXPECT_EQ(h.finish_hex(), kShaCases[0].hex);
}

TEST(Hex, LowerCaseTwoDigitsPerByte) {
    const uint8_t b[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(to_hex(b), "000fa0ff");
    // An empty span gives an empty string.
    EXPECT_EQ(to_hex({}), "");
}

// ---- AES-256-GCM ------------------------------------------------------------

// The 256-bit cases without associated data from McGrew & Viega's published
// GCM test vectors (test cases 13-15).
struct GcmCase {
    const char* name;
    std::string key, iv, plain, cipher, tag;
};

// Keys are 64 hex digits (32 bytes) and IVs 24 digits (12 bytes), which is the nonce length the
// span below takes.
const GcmCase kGcmCases[] = {
    {"empty", std::string(64, '0'), std::string(24, '0'), "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"one block", std::string(64, '0'), std::string(24, '0'), std::string(32, '0'),
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"four blocks", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
};

TEST(Gcm, KnownAnswers) {
    for (const auto& c : kGcmCases) {
        SCOPED_TRACE(c.name);
        Key32 key = key_from_hex(c.key);
        Bytes iv = from_hex(c.iv);
        Bytes plain = from_hex(c.plain);
        // A fixed nonce makes the output deterministic, so it can be compared byte for byte.
        auto sealed = seal_with_nonce(key, std::span<const uint8_t, kNonceLen>(iv.data(), kNonceLen), plain);
        ASSERT_TRUE(sealed.ok()) << sealed.error();
        // The sealed buffer is nonce, then cipher text, then tag, so its hex is those three
        // strings joined.
        EXPECT_EQ(to_hex(*sealed), c.iv + c.cipher + c.tag);
        auto opened = open(key, *sealed);
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(*opened, plain);
    }
}

TEST(Gcm, SealRoundTripsWithAFreshNonceEachTime) {
    Key32 key = sha256(std::string_view("a sync token"));
    // Lengths on both sides of a 16-byte block, plus empty and many blocks.
    for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{4096}}) {
        SCOPED_TRACE(n);
        Bytes plain(n);
        for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i * 7);
        auto a = seal(key, plain);
        auto b = seal(key, plain);
        ASSERT_TRUE(a.ok() && b.ok());
        // For example, n = 17 gives 12 + 17 + 16 = 45 bytes.
        EXPECT_EQ(a->size(), kNonceLen + n + kTagLen);
        // Each seal draws its own nonce, so two seals of the same text must start differently.
        EXPECT_FALSE(std::equal(a->begin(), a->begin() + kNonceLen, b->begin())) << "nonce repeated";
        auto opened = open(key, *a);
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(*opened, plain);
    }
}

TEST(Gcm, OpenRefusesShortWrongKeyAndAlteredInput) {
    Key32 key = sha256(std::string_view("key"));
    Key32 other = sha256(std::string_view("other key"));
    const std::string text = "clipboard text";
    auto sealed_r = seal(key, bytes_of(text));
    ASSERT_TRUE(sealed_r.ok());
    const Bytes sealed = *sealed_r;
    const size_t tag_at = sealed.size() - kTagLen;

    // A copy of the sealed bytes with the lowest bit of one byte toggled.
    auto flipped = [&](size_t at) {
        Bytes b = sealed;
        b[at] ^= 0x01;
        return b;
    };
    struct Case {
        const char* name;
        Bytes input;
        const Key32* key;
        const char* error;
    };
    // Lengths 0, 12 and 27 are below nonce plus tag (28) and get the first message. Every longer
    // input, including one cut by a single byte, reaches the check and gets the second message.
    const Case cases[] = {
        {"empty", {}, &key, "密文太短"},
        {"nonce only", Bytes(sealed.begin(), sealed.begin() + 12), &key, "密文太短"},
        {"one byte short of nonce and tag", Bytes(sealed.begin(), sealed.begin() + 27), &key, "密文太短"},
        {"last byte cut", Bytes(sealed.begin(), sealed.end() - 1), &key, "解密失败"},
        {"wrong key", sealed, &other, "解密失败"},
        {"nonce bit", flipped(0), &key, "解密失败"},
        {"cipher text bit", flipped(kNonceLen + 3), &key, "解密失败"},
        {"first tag bit", flipped(tag_at), &key, "解密失败"},
        {"last tag bit", flipped(sealed.size() - 1), &key, "解密失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = open(*c.key, c.input);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        // Opened where it lies: the same refusal, and nothing of it is left.
        Bytes in_place = c.input;
        const Status st = open_in_place(*c.key, in_place);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), c.error);
        // Only inputs long enough to be tried must come back emptied; shorter ones carry no such
        // rule here.
        if (c.input.size() >= kNonceLen + kTagLen) {
            EXPECT_TRUE(in_place.empty());
        }
    }
    // A bare nonce and tag (empty plain text) is the shortest valid input.
    auto empty = seal(key, {});
    ASSERT_TRUE(empty.ok());
    // 28 is the 12-byte nonce plus the 16-byte tag.
    ASSERT_EQ(empty->size(), 28u);
    EXPECT_TRUE(open(key, *empty).ok());
    Bytes empty_in_place = *empty;
    ASSERT_TRUE(open_in_place(key, empty_in_place).ok());
    EXPECT_TRUE(empty_in_place.empty());

    // On success the buffer is left holding only the plain text.
    Bytes in_place = sealed;
    ASSERT_TRUE(open_in_place(key, in_place).ok());
    EXPECT_EQ(std::string(in_place.begin(), in_place.end()), text);
}

// ---- Argon2id ---------------------------------------------------------------

// Expected values from the reference `argon2` command-line tool, e.g.
//   echo -n password | argon2 somesalt -id -t 3 -m 16 -p 1 -l 32 -r
struct Argon2Case {
    std::string password, salt;
    Argon2Params params;
    std::string hex;
};

TEST(Argon2id, MatchesReferenceTool) {
    // The middle field is the memory setting; 1u << 16 matches the tool's -m 16, which is given as
    // a power of two.
    const Argon2Case cases[] = {
        {"password", "somesalt", {3, 1u << 16, 1}, "9e8f95651acb081bdc6727e86bbd07f703521b609946bc9f0539ebd8be1df7e5"},
        {"password", "somesalt", {2, 1u << 12, 4}, "97d0c8cf84c08ff4398a76c61256e6439ae49103298cd82ff4a95fac7723044c"},
        // The vault's own parameters, with a non-ASCII password.
        {"主密码123456", "0123456789abcdef", {2, 19456, 1},
         "7f0319d990e2eb0ba2c258dd7a3b7b9048284ef635fbac5ce053fac0f22ac000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        auto k = argon2id(c.password, bytes_of(c.salt), c.params);
        ASSERT_TRUE(k.ok()) << k.error();
        EXPECT_EQ(to_hex(*k), c.hex);
    }
}

TEST(Argon2id, RefusalsCarryTheLibraryReason) {
    struct Case {
        std::string salt;
        Argon2Params params;
        std::string error;
    };
    // Each error is a fixed prefix followed by the reason text the library gives.
    const Case cases[] = {
        {"short", {1, 64, 1}, "密钥派生失败: salt is too short"},
        {"", {1, 64, 1}, "密钥派生失败: salt is too short"},
        {"somesalt", {1, 4, 1}, "密钥派生失败: memory cost is too small"},
        {"somesalt", {0, 64, 1}, "密钥派生失败: time cost is too small"},
    };
    for (const auto& c : cases) {
        auto k = argon2id("password", bytes_of(c.salt), c.params);
        ASSERT_FALSE(k.ok());
        EXPECT_EQ(k.error(), c.error);
    }
}

// ---- random, comparison, wiping -----------------------------------------------

TEST(Random, DrawsDifferAndAreNotZero) {
    // These checks rest on chance: two distinct all-random 32-byte draws colliding, or coming out
    // all zero, is not expected.
    auto a = random_bytes(32);
    auto b = random_bytes(32);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
    EXPECT_NE(*a, Bytes(32, 0));
    // A zero-length draw succeeds and returns nothing.
    auto none = random_bytes(0);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());

    // This overload fills a fixed array where it lies.
    std::array<uint8_t, 12> nonce{};
    ASSERT_TRUE(random_bytes(nonce).ok());
    EXPECT_NE(nonce, (std::array<uint8_t, 12>{}));
}

TEST(EqualCt, ComparesContentAndLength) {
    const Bytes a = {1, 2, 3, 4};
    struct Case {
        Bytes b;
        bool equal;
    };
    // The cases change the last byte, change the first byte, drop a byte and add a zero byte, so a
    // prefix match is not enough.
    const Case cases[] = {{{1, 2, 3, 4}, true}, {{1, 2, 3, 5}, false}, {{0, 2, 3, 4}, false},
                          {{1, 2, 3}, false},   {{1, 2, 3, 4, 0}, false}};
    for (const auto& c : cases) EXPECT_EQ(equal_ct(a, c.b), c.equal);
    // Two empty inputs compare equal.
    EXPECT_TRUE(equal_ct({}, {}));
}

TEST(Wipe, ZeroesContentAndKeepsSize) {
    // At 44 characters the text does not fit the small-string buffer, so wipe must zero heap
    // storage while keeping the length.
    std::string s = "a secret longer than the small-string buffer";
    wipe(s);
    EXPECT_EQ(s, std::string(44, '\0'));
    Bytes b = {9, 9, 9};
    wipe(b);
    EXPECT_EQ(b, Bytes(3, 0));
    Key32 k;
    // Filled with a non-zero byte so that wiping to all zeros can be told apart from never
    // touching it.
    k.fill(0xab);
    wipe(k);
    EXPECT_EQ(k, Key32{});
}

}  // namespace
}  // namespace quorvel::crypto
