/*
 * Turns the master password and Base64 salt into the vault key and derives a verifier from it, so
 * an unlock can check a key without the key being stored. Seals and opens item text as Base64 and
 * hashes the sealed text for the row's hash column. Buffers that briefly hold key or plain bytes
 * are wiped before each function returns.
 */
#include "commands/vault_crypto.hpp"

#include <array>
#include <vector>

#include "base/base64.hpp"
#include "base/text.hpp"

namespace quorvel::commands {

Result<crypto::Key32> derive_vault_key(std::string_view password, std::string_view salt_b64,
                                       const crypto::Argon2Params& params) {
    auto salt = base64::decode(salt_b64);
    if (!salt) return err("主密码盐值损坏");
    // argon2id answers "密钥派生失败: {}" with the library's reason itself.
    return crypto::argon2id(password, *salt, params);
}

std::string vault_verifier(const crypto::Key32& key) {
    // 32 key bytes followed by the 16 label bytes make 48. The buffer holds the key, so it is
    // wiped once hashed.
    std::array<uint8_t, 32 + kVerifierLabel.size()> input{};
    std::copy(key.begin(), key.end(), input.begin());
    std::copy(kVerifierLabel.begin(), kVerifierLabel.end(), input.begin() + 32);
    std::string hex = crypto::sha256_hex(input);
    crypto::wipe(input);
    return hex;
}

bool vault_verifier_matches(const crypto::Key32& key, std::string_view stored_verifier) {
    const std::string derived = vault_verifier(key);
    const auto as_bytes = [](std::string_view s) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    return crypto::equal_ct(as_bytes(derived), as_bytes(stored_verifier));
}

Result<std::string> vault_encrypt(const crypto::Key32& key, std::string_view plain) {
    auto sealed = crypto::seal(
        key, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()));
    if (!sealed) return err("加密失败");
    return base64::encode(*sealed);
}

Result<std::string> vault_decrypt(const crypto::Key32& key, std::string_view sealed_b64) {
    auto raw = base64::decode(sealed_b64);
    if (!raw) return err("密文格式损坏");
    // 13 is the 12-byte nonce plus at least one byte, so shorter input is rejected before `open`
    // is tried.
    if (raw->size() < crypto::kNonceLen + 1) return err("密文过短");
    auto opened = crypto::open(key, *raw);
    if (!opened) return err("解密失败：主密码不正确或数据已损坏");
    std::string plain(opened->begin(), opened->end());
    crypto::wipe(*opened);
    if (!text::is_valid_utf8(plain)) {
        // The rejected plain bytes are wiped before the error is answered, as a successful open
        // wipes its raw buffer.
        crypto::wipe(plain);
        return err("解密内容不是有效文本");
    }
    return plain;
}

std::string sealed_row_hash(std::string_view sealed_b64) {
    crypto::Sha256 h;
    // Equal sealed texts give equal hashes. Because each seal draws a fresh nonce, sealing the
    // same text twice gives two different hashes.
    h.update(std::string_view("vault|"));
    h.update(sealed_b64);
    return h.finish_hex();
}

}  // namespace quorvel::commands
