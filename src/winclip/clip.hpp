#pragma once
// The record the watcher builds from one clipboard change, and its content
// hash: the identity of an item in the history, in image file names and
// between devices.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::winclip {

inline constexpr std::string_view kKindText = "text";
inline constexpr std::string_view kKindImage = "image";
inline constexpr std::string_view kKindFiles = "files";

struct CapturedClip {
    std::string kind;                         // "text", "image" or "files"
    std::string text;                         // UTF-8; for files the final components joined by "\n"
    std::string html;                         // UTF-8 fragment of a text item, else empty
    std::vector<std::string> files;           // full paths of a files item, in clipboard order
    std::optional<std::vector<uint8_t>> image;  // PNG of an image item
    uint32_t width = 0;
    uint32_t height = 0;

    bool operator==(const CapturedClip&) const = default;
};

// 64 lower-case hex digits of SHA-256 over kind, text, html and each path,
// each followed by one zero byte, then the PNG bytes when present. Width and
// height are not hashed; nothing is normalised.
std::string clip_content_hash(const CapturedClip& clip);

// The same over loose fields, for records that are not a CapturedClip (an
// item received from a peer).
std::string clip_content_hash(std::string_view kind, std::string_view text, std::string_view html,
                              std::span<const std::string> files,
                              std::optional<std::span<const uint8_t>> png);

}  // namespace quorvel::winclip
