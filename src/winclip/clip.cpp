/*
 * Hashes a clipboard item with SHA-256 and returns it as hex. The input is kind, text, html and
 * each path, each ended by a zero byte, then the raw PNG. The record overload only unpacks the
 * clip and forwards, so both overloads give the same hash for the same fields.
 */
#include "winclip/clip.hpp"

#include "base/crypto.hpp"

namespace quorvel::winclip {

namespace {

// The trailing zero keeps fields apart: text "ab" with empty html hashes differently from text "a"
// with html "b".
void update_field(crypto::Sha256& h, std::string_view field) {
    static constexpr uint8_t kZero[1] = {0};
    h.update(field);
    h.update(std::span<const uint8_t>(kZero));
}

}  // namespace

std::string clip_content_hash(std::string_view kind, std::string_view text, std::string_view html,
                              std::span<const std::string> files,
                              std::optional<std::span<const uint8_t>> png) {
    crypto::Sha256 h;
    update_field(h, kind);
    update_field(h, text);
    update_field(h, html);
    for (const std::string& path : files) update_field(h, path);
    if (png) h.update(*png);
    return h.finish_hex();
}

std::string clip_content_hash(const CapturedClip& clip) {
    std::optional<std::span<const uint8_t>> png;
    if (clip.image) png = std::span<const uint8_t>(*clip.image);
    return clip_content_hash(clip.kind, clip.text, clip.html, clip.files, png);
}

}  // namespace quorvel::winclip
