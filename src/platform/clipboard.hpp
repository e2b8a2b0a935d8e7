#pragma once
// The system clipboard, shaped like the Win32 clipboard the product's format
// rules are written against: a sequence number that changes with every change,
// an open/close bracket that one party holds at a time, and byte blocks under
// numeric format ids. A backend for another system translates its own formats
// to these ids (on X11: UTF8_STRING to Unicode text, text/html to "HTML
// Format", text/uri-list to a file drop list, image/png and the other picture
// formats to a DIB, the password manager hint to the "do not record" markers).
//
// Threads: every method is safe to call from any thread. By the product's use,
// the clipboard watcher thread reads (open, format queries, read, close) and
// the main thread writes (open, empty, write, close); the open bracket keeps
// them apart. Between a successful try_open() and close() the clipboard belongs
// to the thread that opened it, and only that thread calls
// is_format_available(), read(), empty(), write() and close().
//
// Failures are values; nothing throws.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quorvel::platform {

// Standard format ids, equal to the Win32 values.
inline constexpr uint32_t kCfDib = 8;           // BITMAPINFOHEADER + pixels
inline constexpr uint32_t kCfUnicodeText = 13;  // UTF-16LE with one NUL unit at the end
inline constexpr uint32_t kCfHdrop = 15;        // DROPFILES + NUL-separated paths

// Formats known by name; register_format() gives their ids.
inline constexpr std::string_view kHtmlFormatName = "HTML Format";
inline constexpr std::string_view kPreferredDropEffectName = "Preferred DropEffect";
inline constexpr std::string_view kClipboardViewerIgnoreName = "Clipboard Viewer Ignore";
inline constexpr std::string_view kExcludeFromMonitorName =
    "ExcludeClipboardContentFromMonitorProcessing";

class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Any thread, open or not. A number that changes whenever the content
    // changes (it may rise by more than one per change: compare it, do not
    // count with it). 0 means the clipboard cannot be reached now.
    virtual uint32_t sequence_number() = 0;

    // One attempt to take the clipboard for the calling thread; false while
    // another party holds it. Retrying is the caller's business. After true,
    // the caller must call close() on every path.
    virtual bool try_open() = 0;

    // Gives the clipboard back. When the holder changed the content, the
    // change becomes visible to others (and the sequence number moves) now.
    virtual void close() = 0;

    // Holder only. Whether the current content offers `format`.
    virtual bool is_format_available(uint32_t format) = 0;

    // Holder only. A copy of the block under `format`; absent when the format
    // is not offered or its data cannot be produced.
    virtual std::optional<std::vector<uint8_t>> read(uint32_t format) = 0;

    // Holder only. Removes every format and makes the caller the content's
    // owner; required before write() within the same open bracket.
    virtual Status empty() = 0;

    // Holder only, after empty(). Offers `bytes` under `format` (the content
    // then owns its copy). Fails when the system refuses the format; formats
    // written before stay offered.
    virtual Status write(uint32_t format, std::vector<uint8_t> bytes) = 0;

    // Any thread. The id of a format known by name (case-insensitive, as on
    // Win32); the same name always gives the same id within a session. 0 when
    // the system refuses; 0 is never a valid format.
    virtual uint32_t register_format(std::string_view name) = 0;
};

}  // namespace quorvel::platform
