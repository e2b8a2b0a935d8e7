#pragma once
// Crypto primitives over OpenSSL libcrypto and libargon2, with the program's
// own error texts. Nothing here logs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quorvel::crypto {

using Bytes = std::vector<uint8_t>;
using Key32 = std::array<uint8_t, 32>;

constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;

// SHA-256 of the bytes.
Key32 sha256(std::span<const uint8_t> data);
Key32 sha256(std::string_view data);
// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const uint8_t> data);
std::string sha256_hex(std::string_view data);
std::string to_hex(std::span<const uint8_t> data);

// Incremental SHA-256 (the content hash feeds fields one by one).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::span<const uint8_t> data);
    void update(std::string_view data);
    Key32 finish();
    std::string finish_hex();

private:
    void* ctx_;
};

// Fills `out` from the system's secure random source. A failure is an error,
// never a buffer of zeros.
Status random_bytes(std::span<uint8_t> out);
Result<Bytes> random_bytes(size_t n);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag, no associated data.
// seal returns nonce || ciphertext || tag with a fresh random nonce.
Result<Bytes> seal(const Key32& key, std::span<const uint8_t> plain);
// The same with the caller's nonce (known-answer tests).
Result<Bytes> seal_with_nonce(const Key32& key, std::span<const uint8_t, kNonceLen> nonce,
                              std::span<const uint8_t> plain);
// Opens nonce || ciphertext || tag. Too short input or a failed tag check is an error.
Result<Bytes> open(const Key32& key, std::span<const uint8_t> sealed);
// The same where the bytes lie: on success `sealed` holds the plain text; on
// failure it is wiped and left empty. No second buffer the size of the
// message is made, filled or faulted in.
Status open_in_place(const Key32& key, Bytes& sealed);

// Argon2id raw hash of `password` with `salt`. Parameters are the caller's.
struct Argon2Params {
    uint32_t t_cost;       // iterations
    uint32_t m_cost_kib;   // memory in KiB
    uint32_t parallelism;  // lanes
};
Result<Key32> argon2id(std::string_view password, std::span<const uint8_t> salt,
                       const Argon2Params& params);

// Constant-time comparison of equal-length buffers (false when lengths differ).
bool equal_ct(std::span<const uint8_t> a, std::span<const uint8_t> b);

// Overwrites the buffer with zeros in a way the compiler may not drop.
void wipe(void* p, size_t n);
void wipe(std::string& s);
void wipe(Bytes& b);
template <size_t N>
void wipe(std::array<uint8_t, N>& a) { wipe(a.data(), a.size()); }

}  // namespace quorvel::crypto
