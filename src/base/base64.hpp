#pragma once
// Base64 of RFC 4648: the standard alphabet with padding, and the URL-safe
// alphabet without padding.
//
// Decoding accepts only the canonical form, so every accepted text is exactly
// encode() of its result: no white space or line breaks, no character outside
// the alphabet, padding exactly where the length calls for it, and the bits of
// the last character that carry no data all zero. Error texts are short English
// descriptions; callers answer with their own message.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quorvel::base64 {

// Standard alphabet (A-Z a-z 0-9 + /), padded with '=' to a multiple of 4.
std::string encode(std::span<const uint8_t> data);
std::string encode(std::string_view data);
Result<std::vector<uint8_t>> decode(std::string_view text);

// URL-safe alphabet (A-Z a-z 0-9 - _), no padding. A length of 4k+1 cannot
// come from any input and is refused, as is any '='.
std::string encode_url(std::span<const uint8_t> data);
Result<std::vector<uint8_t>> decode_url(std::string_view text);

}  // namespace quorvel::base64
