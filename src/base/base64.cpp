#include "base/base64.hpp"

#include <array>

namespace quorvel::base64 {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr int8_t kInvalid = -1;

// Symbol value of each byte, or kInvalid; built from the alphabet so the two
// directions cannot disagree.
constexpr std::array<int8_t, 256> reverse_table(const char* alphabet) {
    std::array<int8_t, 256> table{};
    table.fill(kInvalid);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr auto kStandardReverse = reverse_table(kStandard);
constexpr auto kUrlReverse = reverse_table(kUrl);

std::string encode_with(std::span<const uint8_t> data, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const uint32_t n = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(alphabet[(n >> 6) & 63]);
        out.push_back(alphabet[n & 63]);
    }
    const size_t rest = data.size() - i;
    if (rest == 1) {
        const uint32_t n = uint32_t{data[i]} << 16;
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        if (pad) out.append("==");
    } else if (rest == 2) {
        const uint32_t n = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(alphabet[(n >> 6) & 63]);
        if (pad) out.push_back('=');
    }
    return out;
}

// Decodes symbols only (no padding). Lengths 4k, 4k+2 and 4k+3 are
// meaningful; the caller has refused 4k+1.
Result<std::vector<uint8_t>> decode_symbols(std::string_view text, const std::array<int8_t, 256>& table) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        const int8_t v = table[static_cast<unsigned char>(c)];
        if (v == kInvalid) return err("invalid Base64 character");
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    // What is left are the low bits of the last symbol, which carry no data.
    if (acc != 0) return err("non-canonical Base64 (unused bits set)");
    return out;
}

}  // namespace

std::string encode(std::span<const uint8_t> data) { return encode_with(data, kStandard, true); }

std::string encode(std::string_view data) {
    return encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

Result<std::vector<uint8_t>> decode(std::string_view text) {
    if (text.size() % 4 != 0) return err("invalid Base64 length");
    size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    // A third '=' (or one anywhere else) is left among the symbols and
    // refused there as a character outside the alphabet.
    return decode_symbols(text.substr(0, text.size() - pad), kStandardReverse);
}

std::string encode_url(std::span<const uint8_t> data) { return encode_with(data, kUrl, false); }

Result<std::vector<uint8_t>> decode_url(std::string_view text) {
    if (text.size() % 4 == 1) return err("invalid Base64 length");
    return decode_symbols(text, kUrlReverse);
}

}  // namespace quorvel::base64
