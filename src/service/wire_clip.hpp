#pragma once
// The clip record that travels in a sync message. Built by add_clip for a
// newly captured item and read by the sync receiver; its JSON form belongs to
// the sync wire format.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::service {

struct WireClip {
    std::string hash;  // content hash, 64 lower-case hex digits
    std::string kind;
    std::string text;
    std::string html;
    std::vector<std::string> files;
    std::string image_b64;  // standard padded Base64 of the PNG, or empty
    uint32_t width = 0;
    uint32_t height = 0;
    int64_t created_at = 0;  // Unix milliseconds
    std::string device_id;
    std::string device_name;

    bool operator==(const WireClip&) const = default;
};

}  // namespace quorvel::service
