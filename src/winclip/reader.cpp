/*
 * Copies clipboard formats out while the clipboard is open and builds an item afterwards.
 * snapshot_clipboard stops at the first marker format it finds. Otherwise it stops at a file drop
 * that yields at least one path. Failing both, it copies DIB, HTML and Unicode text together.
 * clip_from_snapshot then applies the same precedence to the copies. read_clipboard ties the two
 * together and closes the clipboard whether or not the snapshot throws.
 */
#include "winclip/reader.hpp"

#include "base/text.hpp"
#include "winclip/formats.hpp"

namespace quorvel::winclip {

namespace {

// Closes the clipboard on every path out of the open bracket.
class CloseOnExit {
public:
    explicit CloseOnExit(platform::Clipboard& clipboard) : clipboard_(&clipboard) {}
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;
    // Runs in stack unwinding too, so an exception while reading still releases the clipboard.
    ~CloseOnExit() { clipboard_->close(); }

private:
    platform::Clipboard* clipboard_;
};

std::optional<std::vector<uint8_t>> read_nonempty(platform::Clipboard& clipboard, uint32_t format) {
    std::optional<std::vector<uint8_t>> bytes = clipboard.read(format);
    // An empty block counts as not offered, so later code only tests for presence.
    if (bytes && bytes->empty()) bytes.reset();
    return bytes;
}

}  // namespace

bool open_clipboard_with_retry(platform::Clipboard& clipboard, Clock& clock) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (clipboard.try_open()) return true;
        clock.sleep_ms(kOpenRetryPauseMs);
    }
    return false;
}

uint32_t register_clipboard_format(platform::Clipboard& clipboard, std::string_view name) {
    return clipboard.register_format(name);
}

ClipboardSnapshot snapshot_clipboard(platform::Clipboard& clipboard) {
    ClipboardSnapshot snap;
    // A marker ends the snapshot at once: no content is copied, so it can never be recorded.
    for (std::string_view marker : kMarkerFormatNames) {
        const uint32_t id = register_clipboard_format(clipboard, marker);
        if (id != 0 && clipboard.is_format_available(id)) {
            snap.marked = true;
            return snap;
        }
    }

    // The drop list is read without an availability check. A list that parses to no paths falls
    // through to the other formats.
    if (std::optional<std::vector<uint8_t>> drop = clipboard.read(kCfHdrop)) {
        snap.files = hdrop_paths(*drop);
        if (!snap.files.empty()) return snap;
    }

    if (clipboard.is_format_available(kCfDib)) snap.dib = read_nonempty(clipboard, kCfDib);

    const uint32_t html_id = register_clipboard_format(clipboard, kHtmlFormatName);
    if (html_id != 0 && clipboard.is_format_available(html_id)) {
        snap.html = read_nonempty(clipboard, html_id);
    }

    snap.unicode_text = clipboard.read(kCfUnicodeText);
    // Under 4 bytes is treated as no text, the same threshold that text_from_unicode_block
    // applies.
    if (snap.unicode_text && snap.unicode_text->size() < 4) snap.unicode_text.reset();
    return snap;
}

std::optional<CapturedClip> clip_from_snapshot(const ClipboardSnapshot& snapshot) {
    if (snapshot.marked) return std::nullopt;
    if (!snapshot.files.empty()) return files_clip(snapshot.files);
    if (snapshot.dib) {
        // A DIB that cannot be decoded or encoded, or that is too large, does not end reading: the
        // text and HTML are tried instead.
        if (std::optional<CapturedClip> image = image_clip_from_dib(*snapshot.dib)) return image;
    }

    CapturedClip clip;
    clip.kind = kKindText;
    if (snapshot.html) clip.html = html_from_block(*snapshot.html);
    if (snapshot.unicode_text) clip.text = text_from_unicode_block(*snapshot.unicode_text);
    // HTML alone or text alone is enough; only when both are blank is there no item.
    if (text::is_blank(clip.text) && text::is_blank(clip.html)) return std::nullopt;
    return clip;
}

std::optional<CapturedClip> read_clipboard(platform::Clipboard& clipboard, Clock& clock) {
    if (!open_clipboard_with_retry(clipboard, clock)) return std::nullopt;
    ClipboardSnapshot snapshot;
    {
        CloseOnExit closer(clipboard);
        snapshot = snapshot_clipboard(clipboard);
    }
    return clip_from_snapshot(snapshot);
}

}  // namespace quorvel::winclip
