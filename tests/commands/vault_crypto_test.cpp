/*
 * Tests the vault crypto helpers directly, without an app. Covered are key derivation from a
 * password and a Base64 salt, the verifier hash, the sealing and opening of text, and the row
 * hash. Most tests pass the cheap kFast parameters; the one known-answer test uses the defaults.
 * Error cases compare exact messages, which tell apart bad Base64, short input, failed
 * authentication and non-UTF-8 plaintext.
 */
#include "commands/vault_crypto.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/base64.hpp"
#include "base/crypto.hpp"

namespace quorvel::commands {
namespace {

// Cheap parameters for everything but the one known-answer test below.
constexpr crypto::Argon2Params kFast{.t_cost = 1, .m_cost_kib = 64, .parallelism = 1};

// A key with all bytes set to fill, so different fills give different keys for the wrong-key
// cases.
crypto::Key32 key_of(uint8_t fill) {
    crypto::Key32 k;
    k.fill(fill);
    return k;
}

TEST(VaultCryptoTest, DerivationUsesTheFixedParameters) {
    // Known answer from the reference implementation's command line:
    // echo -n 'correct horse' | argon2 'somesalt16bytes!' -id -t 2 -k 19456 -p 1 -l 32 -r
    const std::string salt = base64::encode(std::string_view("somesalt16bytes!"));
    // No parameters are passed, so the defaults must match the ones in the command line above.
    auto key = derive_vault_key("correct horse", salt);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(crypto::to_hex(*key), "ffe98a21b3e29e973870ccf9743f0cdb294358e9d63d241835150577f139a61d");
}

TEST(VaultCryptoTest, DerivationErrors) {
    // The salt must decode as strict Base64.
    EXPECT_EQ(derive_vault_key("pw", "not base64!", kFast).error(), "主密码盐值损坏");
    // Nonzero leftover bits in the last character are refused.
    EXPECT_EQ(derive_vault_key("pw", "AAAAAAAAAAB=", kFast).error(), "主密码盐值损坏");  // unused bits set
    // A 7-byte salt is too short, and the library's reason is appended to the message; 8 bytes
    // pass.
    EXPECT_EQ(derive_vault_key("pw", base64::encode(std::string_view("1234567")), kFast).error(),
              "密钥派生失败: salt is too short");
    EXPECT_TRUE(derive_vault_key("pw", base64::encode(std::string_view("12345678")), kFast).ok());
}

TEST(VaultCryptoTest, PasswordIsUsedUntrimmed) {
    const std::string salt = base64::encode(std::string_view("0123456789abcdef"));
    auto a = derive_vault_key("secret", salt, kFast);
    // The leading space changes the key, so the password is hashed as given.
    auto b = derive_vault_key(" secret", salt, kFast);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(*a, *b);
}

TEST(VaultCryptoTest, VerifierIsHexOfKeyAndLabel) {
    const auto key = key_of(7);
    std::string input(32, '\x07');
    input += kVerifierLabel;
    // The verifier is the SHA-256 hex of the 32 key bytes followed by kVerifierLabel.
    EXPECT_EQ(vault_verifier(key), crypto::sha256_hex(input));
    EXPECT_TRUE(vault_verifier_matches(key, crypto::sha256_hex(input)));
    EXPECT_FALSE(vault_verifier_matches(key_of(8), crypto::sha256_hex(input)));
    // Matching needs the full string, so an empty or truncated verifier fails.
    EXPECT_FALSE(vault_verifier_matches(key, ""));
    EXPECT_FALSE(vault_verifier_matches(key, crypto::sha256_hex(input).substr(1)));
}

TEST(VaultCryptoTest, SealedTextRoundTripsWithTheDocumentedLength) {
    const auto key = key_of(1);
    for (const std::string& plain : {std::string(), std::string("a"), std::string("密码 secret\n"),
                                    std::string(1000, 'x')}) {
        auto sealed = vault_encrypt(key, plain);
        ASSERT_TRUE(sealed.ok());
        // The sealed text is the Base64 form of the plaintext plus 28 bytes; for "a",
        // 4*((28+1+2)/3) = 40 characters.
        EXPECT_EQ(sealed->size(), 4 * ((28 + plain.size() + 2) / 3));
        auto opened = vault_decrypt(key, *sealed);
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(*opened, plain);
    }
    EXPECT_NE(*vault_encrypt(key, "same"), *vault_encrypt(key, "same"));  // fresh nonce
}

TEST(VaultCryptoTest, OpeningErrors) {
    const auto key = key_of(1);
    const std::string sealed = *vault_encrypt(key, "hello world");

    std::string flipped = sealed;
    // Changing one Base64 character alters a decoded byte, so opening fails at authentication, not
    // at parsing.
    flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
    const auto b64 = [](std::string_view raw) { return base64::encode(raw); };

    struct Case {
        const char* name;
        crypto::Key32 key;
        std::string sealed;
        std::string error;
    };
    // Checks run in this order: Base64 form, then length, then authentication. Whitespace and bad
    // characters fail first, 12 bytes and empty input are too short, and 13 bytes pass the length
    // check but fail to open.
    const Case cases[] = {
        {"other key", key_of(2), sealed, "解密失败：主密码不正确或数据已损坏"},
        {"one character changed", key, flipped, "解密失败：主密码不正确或数据已损坏"},
        {"white space", key, sealed + "\n", "密文格式损坏"},
        {"not base64", key, "@@@@", "密文格式损坏"},
        {"12 bytes (16 characters)", key, b64(std::string(12, 'n')), "密文过短"},
        {"empty", key, "", "密文过短"},
        {"13 bytes: no room for the tag", key, b64(std::string(13, 'n')), "解密失败：主密码不正确或数据已损坏"},
    };
    for (const auto& c : cases) {
        auto r = vault_decrypt(c.key, c.sealed);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }

    // Bytes that open but are not UTF-8.
    const std::string bad_utf8 = "\xff\xfe";
    // Seals directly so that non-UTF-8 bytes pass authentication and reach the text check.
    auto raw = crypto::seal(key, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bad_utf8.data()), 2));
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(vault_decrypt(key, base64::encode(*raw)).error(), "解密内容不是有效文本");
}

TEST(VaultCryptoTest, SealedRowHash) {
    // The row hash is the SHA-256 hex of "vault|" followed by the sealed Base64 text.
    EXPECT_EQ(sealed_row_hash("QUJD"), crypto::sha256_hex(std::string_view("vault|QUJD")));
}

}  // namespace
}  // namespace quorvel::commands
