#pragma once
// The vault's cryptography: the key derived from the master password, the
// verifier stored in the settings, and the sealed text that replaces an item's
// text in the history.
//
// Sealed text: standard padded Base64 of nonce (12) || AES-256-GCM ciphertext
// of the UTF-8 plain text || tag (16), empty associated data, a fresh nonce for
// every seal. Verifier: SHA-256 hex of key (32) || kVerifierLabel (16).
//
// Nothing here logs or keeps a copy of a password or key beyond the call.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/crypto.hpp"
#include "base/result.hpp"

namespace quorvel::commands {

// Argon2id, version 0x13, 19456 KiB, two passes, one lane, 32-byte output.
inline constexpr crypto::Argon2Params kVaultArgon2{.t_cost = 2, .m_cost_kib = 19456, .parallelism = 1};

// Mixed into the verifier so that it is not a bare hash of the key. Changing
// it would lock every user out of their sealed items.
inline constexpr std::string_view kVerifierLabel = "quorvel-vault-v1";
static_assert(kVerifierLabel.size() == 16);

// Error texts shared with the clipboard writer's opening of sealed items.
inline constexpr std::string_view kVaultLocked = "VAULT_LOCKED";

// Key from the password's bytes exactly as given and the Base64 salt text.
// Errors: "主密码盐值损坏" (salt not canonical Base64), "密钥派生失败: {}"
// (e.g. "salt is too short" below 8 bytes).
Result<crypto::Key32> derive_vault_key(std::string_view password, std::string_view salt_b64,
                                       const crypto::Argon2Params& params = kVaultArgon2);

// 64 lower-case hex digits of SHA-256(key || kVerifierLabel).
std::string vault_verifier(const crypto::Key32& key);

// Constant-time equality of a derived verifier and the stored one.
bool vault_verifier_matches(const crypto::Key32& key, std::string_view stored_verifier);

// Seals the text's UTF-8 bytes. Error: "加密失败" (no random nonce could be drawn).
Result<std::string> vault_encrypt(const crypto::Key32& key, std::string_view plain);

// Opens a sealed text. Errors, in the order they are checked: "密文格式损坏"
// (not canonical Base64), "密文过短" (under 13 bytes), "解密失败：主密码不正确或数据已损坏"
// (wrong key, altered bytes, no room for the tag), "解密内容不是有效文本" (not UTF-8).
Result<std::string> vault_decrypt(const crypto::Key32& key, std::string_view sealed_b64);

// The hash column of a sealed row: SHA-256 hex of "vault|" followed by the sealed text.
std::string sealed_row_hash(std::string_view sealed_b64);

}  // namespace quorvel::commands
