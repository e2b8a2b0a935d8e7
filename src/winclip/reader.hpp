#pragma once
// Reading the clipboard into a CapturedClip, and the two clipboard helpers
// the writer shares.
//
// Reading is split in two: the formats' bytes are copied out while the
// clipboard is open, and the item (with its PNG encode, the slow part) is
// built after it is closed, so other programs are never locked out while a
// picture is encoded. The result is the same as building it in place.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "platform/clipboard.hpp"
#include "winclip/clip.hpp"

namespace quorvel::winclip {

inline constexpr int kOpenAttempts = 12;
inline constexpr int64_t kOpenRetryPauseMs = 10;

// Tries to open the clipboard up to 12 times, pausing 10 ms after every
// failed attempt (the twelfth included). True once an attempt succeeds; the
// caller then owns the clipboard and must close it.
bool open_clipboard_with_retry(platform::Clipboard& clipboard, Clock& clock);

// The id of a clipboard format known by name; 0 when the system refuses,
// which callers treat as a format that is not present.
uint32_t register_clipboard_format(platform::Clipboard& clipboard, std::string_view name);

// What the item is built from, copied out of an open clipboard.
struct ClipboardSnapshot {
    // A "do not record" marker was offered; nothing else was read.
    bool marked = false;
    // Non-empty paths of the file drop list. When there is at least one,
    // nothing else was read.
    std::vector<std::string> files;
    // The remaining formats; absent when not offered or empty (and for the
    // text, shorter than 4 bytes).
    std::optional<std::vector<uint8_t>> dib;
    std::optional<std::vector<uint8_t>> html;
    std::optional<std::vector<uint8_t>> unicode_text;
};

// Copies out what the order of precedence needs. The caller holds the
// clipboard open.
ClipboardSnapshot snapshot_clipboard(platform::Clipboard& clipboard);

// The item of a snapshot, trying in order: marker (nothing), files, image
// (falls through when rejected), HTML with text (nothing when both are
// blank). Texts are kept exactly as read.
std::optional<CapturedClip> clip_from_snapshot(const ClipboardSnapshot& snapshot);

// Opens the clipboard (with retries), takes a snapshot, closes it, and builds
// the item. Absent when the clipboard cannot be opened or offers nothing to
// record.
std::optional<CapturedClip> read_clipboard(platform::Clipboard& clipboard, Clock& clock);

}  // namespace quorvel::winclip
