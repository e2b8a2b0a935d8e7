/*
 * Decodes the byte blocks the reader copies out of the clipboard and builds items from them. A DIB
 * becomes an RGBA picture in dib_to_rgba, and image_clip_from_dib encodes it as PNG. An HTML block
 * is cut to its fragment using offsets that html_header_value parses from the header. File drop
 * paths are split out by hdrop_paths and turned into a text of names by files_clip through
 * final_component. The little-endian readers index without checks, so each caller first checks
 * that the block is long enough.
 */
#include "winclip/formats.hpp"

#include <cstdlib>

#include "base/big_buffer.hpp"
#include "base/text.hpp"

namespace quorvel::winclip {

namespace {

// The caller guarantees that at + 1 is inside the span; nothing is checked here.
uint16_t le16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t le32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The same bytes read as two's complement: FF FF FF FF gives -1. A DIB uses this for a negative,
// top-down height.
int32_t le32s(std::span<const uint8_t> b, size_t at) { return static_cast<int32_t>(le32(b, at)); }

std::string_view as_chars(std::span<const uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::string lenient(std::span<const uint8_t> b) { return text::sanitize_utf8(as_chars(b)); }

// UTF-16LE units of a byte range; an odd last byte is not a unit.
std::u16string utf16le_units(std::span<const uint8_t> b) {
    // Integer division drops an odd last byte: 5 bytes give 2 units.
    std::u16string units(b.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(le16(b, 2 * i));
    return units;
}

// If sanitizing leaves the bytes unchanged, they were valid UTF-8 and are kept. Otherwise each
// byte is appended as the code point of its own value, so 0xE9 becomes two UTF-8 bytes; hence the
// reserve of twice the length.
std::string narrow_path(std::string_view bytes) {
    std::string valid = text::sanitize_utf8(bytes);
    if (valid == bytes) return valid;
    std::string latin1;
    latin1.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) text::append_utf8(latin1, c);
    return latin1;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The final component of a Windows path, if it has one.
std::optional<std::string_view> final_component(std::string_view path) {
    bool verbatim = false;
    // Captures verbatim by reference, so once the "\\?\" prefix sets it, '/' stops separating for
    // the rest of the scan.
    auto is_sep = [&](char c) { return c == '\\' || (!verbatim && c == '/'); };
    // Skips one component starting at `pos` and the separator after it;
    // returns the component.
    auto take_component = [&](size_t& pos) {
        size_t end = pos;
        while (end < path.size() && !is_sep(path[end])) ++end;
        std::string_view comp = path.substr(pos, end - pos);
        // Steps past the separator. At the end, pos stays at size, so the caller's loop stops.
        pos = end < path.size() ? end + 1 : end;
        return comp;
    };

    size_t pos = 0;
    if (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1])) {
        if (path.starts_with("\\\\?\\")) {
            // Verbatim: only '\' separates and "." is taken literally.
            verbatim = true;
            pos = 4;
            // "\\?\UNC\server\share\x" skips server and share and leaves pos at "x".
            if (path.substr(pos).starts_with("UNC\\")) {
                pos += 4;
                take_component(pos);  // server
                take_component(pos);  // share
            } else {
                take_component(pos);  // drive or volume
            }
        } else if (path.size() >= 4 && path[2] == '.' && is_sep(path[3])) {
            pos = 4;
            take_component(pos);  // device
        } else {
            // For "\\server\share\dir\f" pos moves past share. For "\\server" alone pos stays 0:
            // the two separators give empty components, and "server" becomes the name.
            size_t p = 2;
            std::string_view server = take_component(p);
            std::string_view share = take_component(p);
            // Without both parts the leading separators are just the root.
            if (!server.empty() && !share.empty()) pos = p;
        }
    } else if (path.size() >= 2 && is_ascii_alpha(path[0]) && path[1] == ':') {
        // "C:foo" gives "foo". "C:\" leaves only an empty component, so it gives no name.
        pos = 2;
    }

    std::optional<std::string_view> last;
    while (pos < path.size()) {
        std::string_view comp = take_component(pos);
        // Empty components come from repeated or trailing separators: "C:\dir\" gives "dir".
        if (comp.empty()) continue;
        if (comp == "." && !verbatim) continue;
        last = comp;
    }
    // Even on a verbatim path, where "." was kept as a component, a final "." or ".." yields no
    // name.
    if (!last || *last == ".." || *last == ".") return std::nullopt;
    return last;
}

}  // namespace

std::optional<png::Rgba> dib_to_rgba(std::span<const uint8_t> block) {
    const uint64_t size = block.size();
    // 40 bytes cover every header field read below, up to the compression word at offset 16.
    if (size < 40) return std::nullopt;
    const uint32_t header_size = le32(block, 0);
    // A larger header is allowed: the pixels start header_size bytes in, wherever that falls.
    if (header_size < 40 || header_size > size) return std::nullopt;
    // Offset 14 is bits per pixel and offset 16 is compression. Only 32 bits and compression 0
    // pass.
    if (le16(block, 14) != 32 || le32(block, 16) != 0) return std::nullopt;
    const int32_t width = le32s(block, 4);
    const int32_t height = le32s(block, 8);
    if (width <= 0 || height == 0) return std::nullopt;

    // Widened to 64 bits first, so a height of INT32_MIN has a magnitude that fits.
    const uint64_t rows = static_cast<uint64_t>(std::llabs(static_cast<int64_t>(height)));
    const uint64_t row_bytes = static_cast<uint64_t>(width) * 4;
    // At most (2^31 - 1) * 4 * 2^31, so the product fits in 64 bits.
    if (size - header_size < row_bytes * rows) return std::nullopt;

    png::Rgba out;
    out.width = static_cast<uint32_t>(width);
    out.height = static_cast<uint32_t>(rows);
    reserve_large(out.pixels, row_bytes * rows);
    out.pixels.resize(row_bytes * rows);
    const uint8_t* pixels = block.data() + header_size;
    for (uint64_t y = 0; y < rows; ++y) {
        // Bottom-up storage: with height 3, output row 0 is copied from stored row 2.
        const uint64_t src_row = height > 0 ? rows - 1 - y : y;
        const uint8_t* src = pixels + src_row * row_bytes;
        uint8_t* dst = out.pixels.data() + y * row_bytes;
        for (uint64_t x = 0; x < row_bytes; x += 4) {
            // Source pixels are B, G, R, X. They are written as R, G, B, and the X byte is
            // replaced by opaque alpha.
            dst[x] = src[x + 2];
            dst[x + 1] = src[x + 1];
            dst[x + 2] = src[x];
            dst[x + 3] = 255;
        }
    }
    return out;
}

std::optional<CapturedClip> image_clip_from_dib(std::span<const uint8_t> block,
                                                uint64_t max_png_bytes) {
    std::optional<png::Rgba> rgba = dib_to_rgba(block);
    if (!rgba) return std::nullopt;
    Result<std::vector<uint8_t>> encoded = png::encode_png(*rgba);
    // The limit is inclusive: a PNG exactly max_png_bytes long is kept.
    if (!encoded.ok() || encoded->size() > max_png_bytes) return std::nullopt;
    CapturedClip clip;
    clip.kind = kKindImage;
    clip.image = std::move(encoded).value();
    // The size comes from the decoded bitmap, which still exists after its PNG is moved into the
    // clip.
    clip.width = rgba->width;
    clip.height = rgba->height;
    return clip;
}

std::optional<uint64_t> html_header_value(std::string_view header, std::string_view key) {
    size_t line_start = 0;
    // The "<=" lets an empty header be tested as one empty line. The break below ends the loop
    // after the last line.
    while (line_start <= header.size()) {
        size_t line_end = header.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = header.size();
        std::string_view line = header.substr(line_start, line_end - line_start);
        if (line.ends_with('\r')) line.remove_suffix(1);

        // The key is matched as a prefix of the line. The value is taken from the first colon
        // anywhere on it.
        if (line.starts_with(key)) {
            const size_t colon = line.find(':');
            if (colon == std::string_view::npos) return std::nullopt;
            std::string_view value = text::trim_unicode_view(line.substr(colon + 1));
            if (value.starts_with('+')) value.remove_prefix(1);
            if (value.empty()) return std::nullopt;
            uint64_t n = 0;
            for (char c : value) {
                if (!is_ascii_digit(c)) return std::nullopt;
                const uint64_t digit = static_cast<uint64_t>(c - '0');
                // n * 10 + digit stays within 64 bits exactly when n <= (UINT64_MAX - digit) / 10,
                // so a value one past the maximum is rejected before it wraps.
                if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
                n = n * 10 + digit;
            }
            return n;
        }
        if (line_end == header.size()) break;
        line_start = line_end + 1;
    }
    return std::nullopt;
}

std::string html_from_block(std::span<const uint8_t> block) {
    // Only the leniently converted first bytes are searched. The offsets found there are used on
    // the raw block.
    const std::string header = lenient(block.first(std::min(block.size(), kHtmlHeaderScanBytes)));
    const std::optional<uint64_t> start = html_header_value(header, "StartFragment");
    const std::optional<uint64_t> end = html_header_value(header, "EndFragment");
    // With StartFragment 137 and EndFragment 145 in a 177-byte block, bytes 137 to 144 are
    // returned.
    if (start && end && *start < *end && *end <= block.size()) {
        return lenient(block.subspan(*start, *end - *start));
    }
    return lenient(block);
}

std::string text_from_unicode_block(std::span<const uint8_t> block) {
    // A block under 4 bytes yields empty text, matching the reader, which drops such blocks.
    if (block.size() < 4) return {};
    return text::utf16le_to_utf8_lenient(block);
}

std::vector<std::string> hdrop_paths(std::span<const uint8_t> block) {
    std::vector<std::string> paths;
    // The DROPFILES header is 20 bytes: the list offset is at 0 and the wide flag at 16.
    if (block.size() < 20) return paths;
    const uint32_t offset = le32(block, 0);
    // An offset equal to the size is accepted and leaves an empty list, so no paths.
    if (offset > block.size()) return paths;
    const bool wide = le32(block, 16) != 0;
    std::span<const uint8_t> list = block.subspan(offset);

    if (wide) {
        const std::u16string units = utf16le_units(list);
        size_t pos = 0;
        // A string without a terminating NUL ends at the block's end and is still taken.
        while (pos < units.size()) {
            size_t end = units.find(u'\0', pos);
            if (end == std::u16string::npos) end = units.size();
            if (end == pos) break;  // the empty string ends the list
            std::string path =
                text::utf16_to_utf8_lenient(std::u16string_view(units).substr(pos, end - pos));
            if (!path.empty()) paths.push_back(std::move(path));
            pos = end + 1;
        }
    } else {
        const std::string_view bytes = as_chars(list);
        size_t pos = 0;
        while (pos < bytes.size()) {
            size_t end = bytes.find('\0', pos);
            if (end == std::string_view::npos) end = bytes.size();
            if (end == pos) break;
            std::string path = narrow_path(bytes.substr(pos, end - pos));
            if (!path.empty()) paths.push_back(std::move(path));
            pos = end + 1;
        }
    }
    return paths;
}

std::vector<std::string> file_names(std::span<const std::string> paths) {
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const std::string& path : paths) {
        if (std::optional<std::string_view> name = final_component(path)) {
            names.push_back(text::sanitize_utf8(*name));
        }
    }
    return names;
}

// Takes the paths by value so they can be moved into the clip after their names are read.
CapturedClip files_clip(std::vector<std::string> paths) {
    CapturedClip clip;
    clip.kind = kKindFiles;
    // The names are computed before the paths are moved away below. A path with no final component
    // adds no line, so {"C:\", "C:\a.txt"} gives the text "a.txt".
    const std::vector<std::string> names = file_names(paths);
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) clip.text += '\n';
        clip.text += names[i];
    }
    clip.files = std::move(paths);
    return clip;
}

}  // namespace quorvel::winclip
