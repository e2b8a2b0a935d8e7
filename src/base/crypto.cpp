#include "base/crypto.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/big_buffer.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quorvel::crypto {

namespace {

// OpenSSL counts lengths in int; larger inputs are fed in pieces of this size.
constexpr size_t kChunk = size_t{1} << 30;

std::span<const uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

EVP_MD_CTX* new_sha256_ctx() {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) throw std::bad_alloc();
    // SHA-256 is built into every libcrypto; failing to start it means the
    // library itself is broken, and no hash the program relies on could be right.
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) std::abort();
    return ctx;
}

}  // namespace

std::string to_hex(std::span<const uint8_t> data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t b : data) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

Key32 sha256(std::span<const uint8_t> data) {
    Sha256 h;
    h.update(data);
    return h.finish();
}

Key32 sha256(std::string_view data) { return sha256(as_bytes(data)); }

std::string sha256_hex(std::span<const uint8_t> data) {
    Key32 d = sha256(data);
    return to_hex(d);
}

std::string sha256_hex(std::string_view data) { return sha256_hex(as_bytes(data)); }

Sha256::Sha256() : ctx_(new_sha256_ctx()) {}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::span<const uint8_t> data) {
    auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
    while (!data.empty()) {
        size_t n = std::min(data.size(), kChunk);
        if (EVP_DigestUpdate(ctx, data.data(), n) != 1) std::abort();
        data = data.subspan(n);
    }
}

void Sha256::update(std::string_view data) { update(as_bytes(data)); }

Key32 Sha256::finish() {
    auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
    Key32 out{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx, out.data(), &len) != 1 || len != out.size()) std::abort();
    // Start over so the object can hash the next message.
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) std::abort();
    return out;
}

std::string Sha256::finish_hex() {
    Key32 d = finish();
    return to_hex(d);
}

Status random_bytes(std::span<uint8_t> out) {
    std::span<uint8_t> rest = out;
    while (!rest.empty()) {
        size_t n = std::min(rest.size(), kChunk);
        if (RAND_bytes(rest.data(), static_cast<int>(n)) != 1) {
            // Whatever was written is not to be used as randomness.
            OPENSSL_cleanse(out.data(), out.size());
            return err("随机数生成失败");
        }
        rest = rest.subspan(n);
    }
    return {};
}

Result<Bytes> random_bytes(size_t n) {
    Bytes out(n);
    Status st = random_bytes(std::span<uint8_t>(out));
    if (!st) return err(st.error());
    return out;
}

namespace {

struct CipherCtx {
    EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
    CipherCtx() = default;
    CipherCtx(const CipherCtx&) = delete;
    CipherCtx& operator=(const CipherCtx&) = delete;
};

// Runs the cipher over `in` into `out` (same length), in pieces that fit an int.
bool cipher_update(EVP_CIPHER_CTX* ctx, bool encrypt, const uint8_t* in, size_t len, uint8_t* out) {
    size_t done = 0;
    while (done < len) {
        size_t n = std::min(len - done, kChunk);
        int outl = 0;
        int ok = encrypt ? EVP_EncryptUpdate(ctx, out + done, &outl, in + done, static_cast<int>(n))
                         : EVP_DecryptUpdate(ctx, out + done, &outl, in + done, static_cast<int>(n));
        // GCM is a stream mode: every byte in gives one byte out at once.
        if (ok != 1 || static_cast<size_t>(outl) != n) return false;
        done += n;
    }
    return true;
}

}  // namespace

Result<Bytes> seal_with_nonce(const Key32& key, std::span<const uint8_t, kNonceLen> nonce,
                              std::span<const uint8_t> plain) {
    CipherCtx ctx;
    if (ctx.p == nullptr) return err("加密失败");
    Bytes out;
    reserve_large(out, kNonceLen + plain.size() + kTagLen);
    out.resize(kNonceLen + plain.size() + kTagLen);
    std::copy(nonce.begin(), nonce.end(), out.begin());
    uint8_t* body = out.data() + kNonceLen;
    int outl = 0;
    bool ok = EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.p, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
              cipher_update(ctx.p, true, plain.data(), plain.size(), body) &&
              EVP_EncryptFinal_ex(ctx.p, body + plain.size(), &outl) == 1 && outl == 0 &&
              EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen),
                                  body + plain.size()) == 1;
    if (!ok) return err("加密失败");
    return out;
}

Result<Bytes> seal(const Key32& key, std::span<const uint8_t> plain) {
    std::array<uint8_t, kNonceLen> nonce{};
    Status st = random_bytes(nonce);
    if (!st) return err(st.error());
    return seal_with_nonce(key, nonce, plain);
}

namespace {

// Decrypts and checks nonce || ciphertext || tag into `out` (ciphertext
// length; `out` may be the ciphertext itself). False on any failure.
bool decrypt(const Key32& key, std::span<const uint8_t> sealed, uint8_t* out) {
    const size_t n = sealed.size() - kNonceLen - kTagLen;
    const uint8_t* nonce = sealed.data();
    const uint8_t* body = sealed.data() + kNonceLen;
    // The tag is only read by the library, but its ctrl interface takes a
    // writable pointer; hand it a copy (taken first: the body may be
    // decrypted where it lies).
    std::array<uint8_t, kTagLen> tag{};
    std::copy_n(body + n, kTagLen, tag.begin());

    CipherCtx ctx;
    if (ctx.p == nullptr) return false;
    int outl = 0;
    return EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) == 1 &&
           EVP_DecryptInit_ex(ctx.p, nullptr, nullptr, key.data(), nonce) == 1 &&
           cipher_update(ctx.p, false, body, n, out) &&
           EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag.data()) == 1 &&
           EVP_DecryptFinal_ex(ctx.p, out + n, &outl) == 1 && outl == 0;
}

}  // namespace

Result<Bytes> open(const Key32& key, std::span<const uint8_t> sealed) {
    if (sealed.size() < kNonceLen + kTagLen) return err("密文太短");
    const size_t n = sealed.size() - kNonceLen - kTagLen;
    Bytes out;
    reserve_large(out, n);
    out.resize(n);
    if (!decrypt(key, sealed, out.data())) {
        // The plain text was written before the tag was checked; it must not
        // linger in freed memory.
        wipe(out);
        return err("解密失败");
    }
    return out;
}

Status open_in_place(const Key32& key, Bytes& sealed) {
    if (sealed.size() < kNonceLen + kTagLen) return err("密文太短");
    const size_t n = sealed.size() - kNonceLen - kTagLen;
    if (!decrypt(key, sealed, sealed.data() + kNonceLen)) {
        wipe(sealed);
        sealed.clear();
        return err("解密失败");
    }
    std::memmove(sealed.data(), sealed.data() + kNonceLen, n);
    // The tag's bytes at the end are dropped; they were never secret.
    sealed.resize(n);
    return {};
}

Result<Key32> argon2id(std::string_view password, std::span<const uint8_t> salt,
                       const Argon2Params& params) {
    Key32 out{};
    int rc = argon2id_hash_raw(params.t_cost, params.m_cost_kib, params.parallelism, password.data(),
                               password.size(), salt.data(), salt.size(), out.data(), out.size());
    if (rc != ARGON2_OK) {
        wipe(out);
        // libargon2 capitalises its messages ("Salt is too short"); the
        // program's texts carry them in lower case ("salt is too short").
        std::string msg = argon2_error_message(rc);
        if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z') msg[0] = static_cast<char>(msg[0] - 'A' + 'a');
        return err("密钥派生失败: " + msg);
    }
    return out;
}

bool equal_ct(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(void* p, size_t n) {
    if (p != nullptr && n > 0) OPENSSL_cleanse(p, n);
}

// Strings and vectors are wiped over their whole capacity: a secret that was
// longer before a shrink still sits past the current end.
void wipe(std::string& s) {
    const size_t size = s.size();
    s.resize(s.capacity());
    wipe(s.data(), s.size());
    s.resize(size);
}

void wipe(Bytes& b) {
    const size_t size = b.size();
    b.resize(b.capacity());
    wipe(b.data(), b.size());
    b.resize(size);
}

}  // namespace quorvel::crypto
