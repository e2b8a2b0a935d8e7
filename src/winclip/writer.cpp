/*
 * Turns a stored item back into clipboard content. plan_clip_write picks a planner by kind. The
 * planner builds a PutPlan, a list of format ids with their bytes, before the clipboard is opened.
 * put_on_clipboard then opens the clipboard with retries, empties it and writes each entry.
 * CloseOnExit closes the clipboard on every path. The flag in WriteOutcome is false on every
 * failure before emptying succeeds and true after it. Image items also save a copy of the PNG in a
 * temporary folder and offer it as a file drop.
 */
#include "winclip/writer.hpp"

#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/crypto.hpp"
#include "base/folder.hpp"
#include "base/text.hpp"
#include "winclip/formats.hpp"
#include "winclip/reader.hpp"

namespace quorvel::winclip {

namespace fs = std::filesystem;

namespace {

// The error text returned when an encrypted item is pasted with no open_sealed available.
constexpr std::string_view kVaultLockedText = "VAULT_LOCKED";

constexpr std::string_view kHtmlPrefix = "<html><body><!--StartFragment-->";
constexpr std::string_view kHtmlSuffix = "<!--EndFragment--></body></html>";
// The fixed header length: 13 bytes for "Version:0.9\r\n", plus the four ten-digit lines of 22,
// 20, 26 and 24 bytes.
constexpr size_t kHtmlHeaderBytes = 105;
// The same 40-byte header that dib_to_rgba requires at least.
constexpr size_t kDibHeaderBytes = 40;
constexpr size_t kDropFilesHeaderBytes = 20;

// Little-endian, low byte first.
void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_utf16(Bytes& b, std::string_view utf8) {
    for (char16_t unit : text::utf8_to_utf16(utf8)) put16(b, static_cast<uint16_t>(unit));
}

// "Key:" and the value as ten digits padded with zeros, then CR LF.
void put_header_line(std::string& out, std::string_view key, uint64_t value) {
    std::string digits = std::to_string(value);
    out += key;
    if (digits.size() < 10) out.append(10 - digits.size(), '0');
    out += digits;
    out += "\r\n";
}

// Builds one block. Memory for the blocks is the one thing that can run out
// while a plan is built; that is the user's failure to see, not a crash.
template <typename Build>
Result<Bytes> build_block(std::string_view failure, Build&& build) {
    try {
        return build();
    } catch (const std::bad_alloc&) {
        return err(std::string(failure));
    } catch (const std::length_error&) {
        return err(std::string(failure));
    }
}

// Closes the clipboard on every path out of the open bracket.
class CloseOnExit {
public:
    explicit CloseOnExit(platform::Clipboard& clipboard) : clipboard_(&clipboard) {}
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;
    ~CloseOnExit() { clipboard_->close(); }

private:
    platform::Clipboard* clipboard_;
};

Result<PutPlan> plan_image(const WriterEnv& env, const StoredClip& clip) {
    // The last segment after '/'. It is empty for an empty URL or one ending in '/', which counts
    // as no picture.
    const std::string_view name = picture_name_from_url(clip.image_url);
    if (name.empty()) return err(std::string(kPictureMissingText));

    // Without a data_dir function the folder is an empty path.
    const fs::path dir = env.data_dir ? env.data_dir() : fs::path();
    // Neither the folder nor the name may be a link (the name is one
    // component inside "images"; anything else is no stored picture).
    auto root = Folder::open(dir);
    if (!root) return err(std::string(kPictureGoneText));
    std::optional<Bytes> png_bytes;
    if (auto pictures = root->subfolder(kPictureDir, false)) png_bytes = pictures->read(name);
    if (!png_bytes) return err(std::string(kPictureGoneText));

    Result<png::Rgba> picture = png::decode_png(*png_bytes, env.decode_limits);
    if (!picture) return err(std::string(kPictureDecodeText) + picture.error());

    // The DIB is built from the decoded picture, not from the PNG bytes.
    Result<Bytes> dib = build_block(kAllocText, [&] { return dib_block(*picture); });
    // Frees the decoded pixels as soon as the DIB holds them. Then only one full-size copy stays
    // alive while the rest of the plan is built.
    picture->pixels = {};
    if (!dib) return err(dib.error());

    // Without the copy the picture is still pasted as a bitmap.
    std::optional<fs::path> copy;
    if (auto temp = root->subfolder(kPasteTempDir, true)) {
        // Through a file beside it, so a program still reading the copy of an
        // earlier paste never sees a half-written one; a link at either name
        // is replaced, never written through.
        if (temp->replace(kPasteTempFile, kPasteTempPartFile, *png_bytes, false)) {
            // The copy is offered by its full path under the data folder, not by the folder
            // handle.
            copy = dir / kPasteTempDir / kPasteTempFile;
        }
    }

    PutPlan plan;
    plan.push_back({kCfDib, std::move(*dib)});
    if (copy) {
        const std::string path = copy->string();
        Result<Bytes> drop = build_block(kHdropAllocText, [&] { return hdrop_block(std::span(&path, 1)); });
        if (!drop) return err(drop.error());
        plan.push_back({kCfHdrop, std::move(*drop)});
    }
    // The drop effect entry is added only when the format registers. A refusal leaves the plan
    // without it.
    const uint32_t effect_id = register_clipboard_format(env.clipboard, platform::kPreferredDropEffectName);
    if (effect_id != 0) plan.push_back({effect_id, drop_effect_block(kDropEffectCopy)});
    return plan;
}

Result<PutPlan> plan_files(const StoredClip& clip) {
    std::vector<std::string> kept;
    for (const std::string& path : clip.files) {
        std::error_code ec;
        // The error_code overload does not throw. A path whose check fails is dropped like a
        // missing one, and the order of the rest is kept.
        if (fs::exists(fs::path(path), ec) && !ec) kept.push_back(path);
    }
    if (kept.empty()) return err(std::string(kFilesGoneText));
    Result<Bytes> drop = build_block(kHdropAllocText, [&] { return hdrop_block(kept); });
    if (!drop) return err(drop.error());
    PutPlan plan;
    plan.push_back({kCfHdrop, std::move(*drop)});
    return plan;
}

Result<PutPlan> plan_text(const WriterEnv& env, const StoredClip& clip) {
    // An encrypted item is put as plain text only, never as HTML.
    if (clip.encrypted) {
        if (!env.open_sealed) return err(std::string(kVaultLockedText));
        Result<std::string> plain = env.open_sealed(clip.text);
        if (!plain) return err(plain.error());
        Result<Bytes> block = build_block(kAllocText, [&] { return unicode_text_block(*plain); });
        // The plaintext is wiped before the block is checked, so it is wiped on the failure path
        // too.
        crypto::wipe(*plain);
        if (!block) return err(block.error());
        PutPlan plan;
        plan.push_back({kCfUnicodeText, std::move(*block)});
        return plan;
    }

    PutPlan plan;
    std::optional<PutItem> html;
    // The HTML block is built before the format is registered. Its build failure only counts when
    // the format registers; otherwise the HTML is dropped and text alone is put.
    if (!text::is_blank(clip.html)) {
        Result<Bytes> block = build_block(kAllocText, [&] { return cf_html_block(clip.html); });
        const uint32_t html_id = register_clipboard_format(env.clipboard, kHtmlFormatName);
        if (html_id != 0) {
            if (!block) return err(block.error());
            html = PutItem{html_id, std::move(*block)};
        }
    }
    Result<Bytes> text_block = build_block(kAllocText, [&] { return unicode_text_block(clip.text); });
    if (!text_block) return err(text_block.error());
    plan.push_back({kCfUnicodeText, std::move(*text_block)});
    // Text goes first, then HTML, in the order put_on_clipboard writes them.
    if (html) plan.push_back(std::move(*html));
    return plan;
}

}  // namespace

Bytes unicode_text_block(std::string_view text) {
    Bytes b;
    // Each UTF-8 byte yields at most one UTF-16 unit (a 4-byte sequence gives two), so 2n bytes
    // plus 2 for the NUL is enough.
    b.reserve(text.size() * 2 + 2);
    put_utf16(b, text);
    put16(b, 0);
    return b;
}

Bytes cf_html_block(std::string_view fragment) {
    const uint64_t len = fragment.size();
    // With a 32-byte prefix this is 137. An 8-byte fragment then gives EndFragment 145 and EndHTML
    // 177.
    const uint64_t start_fragment = kHtmlHeaderBytes + kHtmlPrefix.size();
    std::string out;
    out.reserve(kHtmlHeaderBytes + kHtmlPrefix.size() + fragment.size() + kHtmlSuffix.size());
    out += "Version:0.9\r\n";
    put_header_line(out, "StartHTML:", kHtmlHeaderBytes);
    put_header_line(out, "EndHTML:", start_fragment + len + kHtmlSuffix.size());
    put_header_line(out, "StartFragment:", start_fragment);
    put_header_line(out, "EndFragment:", start_fragment + len);
    out += kHtmlPrefix;
    out += fragment;
    out += kHtmlSuffix;
    return Bytes(out.begin(), out.end());
}

// The mirror of dib_to_rgba: a positive height with rows written last to first, R and B swapped
// back, and the picture's alpha replaced by 255.
Bytes dib_block(const png::Rgba& picture) {
    const size_t w = picture.width;
    const size_t h = picture.height;
    const size_t row_bytes = w * 4;
    Bytes b;
    b.reserve(kDibHeaderBytes + row_bytes * h);
    put32(b, static_cast<uint32_t>(kDibHeaderBytes));
    put32(b, picture.width);   // signed 32-bit on the wire; decode limits keep it small
    put32(b, picture.height);  // positive: rows bottom-up
    put16(b, 1);               // planes
    put16(b, 32);              // bits per pixel
    put32(b, 0);               // BI_RGB
    put32(b, static_cast<uint32_t>(row_bytes * h));
    put32(b, 0);  // horizontal resolution
    put32(b, 0);  // vertical resolution
    put32(b, 0);  // colours used
    put32(b, 0);  // colours important
    if (picture.pixels.size() < row_bytes * h) return b;  // not a whole picture: header only
    // Counts h - 1 down to 0 without wrapping: the condition tests row before decrementing it.
    for (size_t row = h; row-- > 0;) {
        const uint8_t* px = picture.pixels.data() + row * row_bytes;
        for (size_t x = 0; x < w; ++x, px += 4) {
            b.insert(b.end(), {px[2], px[1], px[0], 255});
        }
    }
    return b;
}

// The list is always written wide: each path as UTF-16 with a NUL, and one more NUL to end the
// list, which is the layout hdrop_paths reads.
Bytes hdrop_block(std::span<const std::string> paths) {
    Bytes b;
    put32(b, static_cast<uint32_t>(kDropFilesHeaderBytes));  // offset of the list
    put32(b, 0);                                             // drop point x
    put32(b, 0);                                             // drop point y
    put32(b, 0);                                             // non-client area
    put32(b, 1);                                             // wide characters
    for (const std::string& path : paths) {
        put_utf16(b, path);
        put16(b, 0);
    }
    put16(b, 0);
    return b;
}

Bytes drop_effect_block(uint32_t effect) {
    Bytes b;
    put32(b, effect);
    return b;
}

// "pictures/ab.png" gives "ab.png"; a URL without '/' is returned whole.
std::string_view picture_name_from_url(std::string_view image_url) {
    const size_t slash = image_url.rfind('/');
    return slash == std::string_view::npos ? image_url : image_url.substr(slash + 1);
}

WriteOutcome put_on_clipboard(platform::Clipboard& clipboard, Clock& clock, PutPlan plan) {
    if (!open_clipboard_with_retry(clipboard, clock)) return {err(std::string(kClipboardBusyText)), false};
    CloseOnExit closer(clipboard);
    // A failure here leaves the old contents, so the flag stays false.
    if (!clipboard.empty()) return {err(std::string(kClipboardWriteText)), false};
    bool refused = false;
    // A refused format does not stop the loop, so the remaining formats are still offered.
    for (PutItem& item : plan) {
        if (!clipboard.write(item.format, std::move(item.bytes))) refused = true;
    }
    // Some formats may be on the clipboard, so the flag is true alongside the error.
    if (refused) return {err(std::string(kClipboardWriteText)), true};
    return {Status(), true};
}

WriteOutcome set_clipboard_text(platform::Clipboard& clipboard, Clock& clock, std::string_view text) {
    Result<Bytes> block = build_block(kAllocText, [&] { return unicode_text_block(text); });
    if (!block) return {err(block.error()), false};
    PutPlan plan;
    plan.push_back({kCfUnicodeText, std::move(*block)});
    return put_on_clipboard(clipboard, clock, std::move(plan));
}

// Any kind other than image or files is written as text.
Result<PutPlan> plan_clip_write(const WriterEnv& env, const StoredClip& clip) {
    if (clip.kind == kKindImage) return plan_image(env, clip);
    if (clip.kind == kKindFiles) return plan_files(clip);
    return plan_text(env, clip);
}

WriteOutcome write_clip_to_clipboard(const WriterEnv& env, const StoredClip& clip) {
    Result<PutPlan> plan = plan_clip_write(env, clip);
    if (!plan) return {err(plan.error()), false};
    return put_on_clipboard(env.clipboard, env.clock, std::move(*plan));
}

// Removes only the partial file left by an interrupted write. The finished copy stays, and the
// folder is not created when absent.
void remove_paste_temp_file(const fs::path& data_dir) {
    auto root = Folder::open(data_dir);
    if (!root) return;
    if (auto temp = root->subfolder(kPasteTempDir, false)) temp->remove(kPasteTempPartFile);
}

}  // namespace quorvel::winclip
