/*
 * Converts between the bodies of X11 selection targets and the Win32-style clipboard blocks. Text
 * becomes NUL-terminated UTF-16LE, HTML becomes a CF_HTML block with byte offsets, file lists
 * become DROPFILES with wide paths, and pictures become 32-bit BITMAPINFOHEADER DIBs. The
 * little-endian put/le helpers build and read every binary field. Readers check each offset and
 * length against the block before indexing, and they repair malformed text into valid UTF-8 rather
 * than failing. Writers emit one fixed layout, so each reader also accepts more than its writer
 * produces.
 */
#include "platform/gtk/x11_formats.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/big_buffer.hpp"
#include "base/text.hpp"

namespace quorvel::platform::gtk {
namespace {

// Writes least significant byte first, as the Win32 block layouts require.
void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint16_t le16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t le32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

void put_utf16(Bytes& b, std::u16string_view units) {
    for (char16_t u : units) put16(b, static_cast<uint16_t>(u));
}

// Pairs bytes into units, and an odd final byte is dropped.
std::u16string utf16le_units(std::span<const uint8_t> b) {
    std::u16string out;
    out.reserve(b.size() / 2);
    for (size_t i = 0; i + 1 < b.size(); i += 2) out.push_back(static_cast<char16_t>(le16(b, i)));
    return out;
}

std::string as_text(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }

// Each byte is taken as its own code point (U+0000 to U+00FF), so 0xE9 becomes "é" as two UTF-8
// bytes.
std::string latin1_to_utf8(std::span<const uint8_t> latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (uint8_t c : latin1) text::append_utf8(out, c);
    return out;
}

// A CF_HTML header field: the first line that starts with `key`, its value
// after ':' as an unsigned decimal number.
std::optional<uint64_t> header_value(std::string_view header, std::string_view key) {
    // Walks the header one line at a time, accepting LF or CR LF endings.
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find('\n', pos);
        if (end == std::string_view::npos) end = header.size();
        std::string_view line = header.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with(key)) {
            const size_t colon = line.find(':');
            if (colon == std::string_view::npos) return std::nullopt;
            std::string_view v = line.substr(colon + 1);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
            // Eighteen digits stay below 10^18, so n * 10 + digit cannot overflow uint64_t.
            if (v.empty() || v.size() > 18) return std::nullopt;
            uint64_t n = 0;
            for (char c : v) {
                if (c < '0' || c > '9') return std::nullopt;
                n = n * 10 + static_cast<uint64_t>(c - '0');
            }
            return n;
        }
        pos = end + 1;
    }
    return std::nullopt;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The local path of one URI line, if it is a file URI of this computer.
std::optional<std::string> file_uri_path(std::string_view uri, std::string_view host_name) {
    constexpr std::string_view kScheme = "file:";
    // The scheme compares case-insensitively, so "FILE:/x" is accepted.
    if (uri.size() < kScheme.size() || !iequals_ascii(uri.substr(0, kScheme.size()), kScheme)) return std::nullopt;
    std::string_view rest = uri.substr(kScheme.size());
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !iequals_ascii(host, "localhost") && !(host_name.size() && iequals_ascii(host, host_name))) {
            return std::nullopt;
        }
        rest = rest.substr(slash);
    }
    if (!rest.starts_with('/')) return std::nullopt;
    // A query or fragment is no part of a file's name.
    const size_t cut = rest.find_first_of("?#");
    // Cutting happens before decoding, so an encoded "%23" stays part of the name as '#'.
    if (cut != std::string_view::npos) rest = rest.substr(0, cut);
    std::string path = text::percent_decode(rest);
    // An encoded NUL ("%00") would cut the path short in C APIs, so such a URI yields nothing.
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    return text::sanitize_utf8(path);
}

// Shared by both list formats. skip_first drops the "copy"/"cut" line of the GNOME format.
// Trailing NULs are trimmed because some senders end the body with one.
std::vector<std::string> paths_of_lines(std::string_view body, std::string_view host_name, bool skip_first) {
    std::vector<std::string> paths;
    size_t pos = 0;
    bool first = true;
    while (pos < body.size()) {
        size_t end = body.find('\n', pos);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first && skip_first) {
            first = false;
            continue;
        }
        first = false;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\0')) line.remove_suffix(1);
        // A line starting with '#' is a comment in text/uri-list.
        if (line.empty() || line.front() == '#') continue;
        if (auto p = file_uri_path(line, host_name)) paths.push_back(std::move(*p));
    }
    return paths;
}

constexpr size_t kDibHeaderBytes = 40;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

}  // namespace

// Non-ASCII characters go through next_scalar, which consumes at least one byte, so every pass
// advances pos.
Bytes utf8_to_unicode_block(std::string_view utf8) {
    // Counted first, then written in place: a text of many MiB becomes one
    // block of its final size, without a copy of its units on the way.
    const auto each_unit = [&](auto&& put) {
        for (size_t pos = 0; pos < utf8.size();) {
            const auto byte = static_cast<unsigned char>(utf8[pos]);
            if (byte < 0x80) {
                put(byte);
                ++pos;
                continue;
            }
            const text::Scalar s = text::next_scalar(utf8, pos);
            pos += s.length;
            // A character beyond the BMP becomes a surrogate pair: U+1F600 gives v = 0xF600, high
            // unit 0xD800 + 0x3D = 0xD83D and low unit 0xDC00 + 0x200 = 0xDE00.
            if (s.value >= 0x10000) {
                const char32_t v = s.value - 0x10000;
                put(static_cast<char16_t>(0xD800 + (v >> 10)));
                put(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
            } else {
                put(static_cast<char16_t>(s.value));
            }
        }
    };
    size_t units = 0;
    each_unit([&units](char16_t) { ++units; });
    Bytes b;
    // One extra unit of two bytes holds the NUL; resize zero-fills it, and the second pass writes
    // only the first `units` units.
    reserve_large(b, units * 2 + 2);
    b.resize(units * 2 + 2);  // the last unit stays 0: the terminating NUL
    uint8_t* p = b.data();
    each_unit([&p](char16_t u) {
        *p++ = static_cast<uint8_t>(u);
        *p++ = static_cast<uint8_t>(u >> 8);
    });
    return b;
}

Bytes latin1_to_unicode_block(std::span<const uint8_t> latin1) {
    Bytes b;
    b.reserve(latin1.size() * 2 + 2);
    for (uint8_t c : latin1) put16(b, c);
    put16(b, 0);
    return b;
}

std::string unicode_block_to_utf8(std::span<const uint8_t> block) { return text::utf16le_to_utf8_lenient(block); }

std::string html_target_to_utf8(std::span<const uint8_t> bytes) {
    std::string out;
    // FF FE marks UTF-16LE and FE FF marks UTF-16BE. Anything else is read as UTF-8, with or
    // without the EF BB BF mark.
    if (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        const bool big_endian = bytes[0] == 0xFE;
        std::u16string units;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            // The mark's two bytes are skipped, and an odd final byte is dropped.
            units.push_back(big_endian ? static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1])
                                       : static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
        }
        out = text::utf16_to_utf8_lenient(units);
    } else {
        std::span<const uint8_t> body = bytes;
        if (body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF) body = body.subspan(3);
        out = text::sanitize_utf8(as_text(body));
    }
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return out;
}

Bytes wrap_cf_html(std::string_view fragment) {
    static constexpr std::string_view kPrefix = "<html><body><!--StartFragment-->";
    static constexpr std::string_view kSuffix = "<!--EndFragment--></body></html>";
    // The header length: "Version:0.9" (13 bytes with CR LF), then 22 + 20 + 26 + 24 bytes for the
    // four ten-digit fields, 105 in all.
    constexpr size_t kHeader = 105;
    const size_t start_fragment = kHeader + kPrefix.size();
    const size_t end_fragment = start_fragment + fragment.size();
    const size_t end_html = end_fragment + kSuffix.size();
    // The extra byte takes snprintf's NUL, which block.append(header, kHeader) leaves out. For a
    // fragment "ab", StartFragment is 105 + 32 = 137, EndFragment is 139 and EndHTML is 139 + 32 =
    // 171.
    char header[kHeader + 1];
    std::snprintf(header, sizeof header,
                  "Version:0.9\r\nStartHTML:%010zu\r\nEndHTML:%010zu\r\nStartFragment:%010zu\r\nEndFragment:%010zu\r\n",
                  kHeader, end_html, start_fragment, end_fragment);
    std::string block;
    block.reserve(end_html);
    block.append(header, kHeader);
    block.append(kPrefix);
    block.append(fragment);
    block.append(kSuffix);
    return Bytes(block.begin(), block.end());
}

std::string unwrap_cf_html(std::span<const uint8_t> block) {
    // Only the first 2048 bytes are searched for header fields, so a "StartFragment:" inside the
    // HTML of a longer block is not found.
    const std::string header = as_text(block.first(std::min<size_t>(block.size(), 2048)));
    if (header.starts_with("Version:")) {
        // The fragment pair is tried first, and the whole-HTML pair is the fallback when the
        // fragment offsets are absent or unusable.
        for (auto [from, to] : {std::pair{"StartFragment", "EndFragment"}, std::pair{"StartHTML", "EndHTML"}}) {
            const auto start = header_value(header, from);
            const auto end = header_value(header, to);
            // The range must be non-empty and within the block, so subspan cannot leave the block.
            if (start && end && *start < *end && *end <= block.size()) {
                return text::sanitize_utf8(as_text(block.subspan(*start, *end - *start)));
            }
        }
    }
    std::string whole = text::sanitize_utf8(as_text(block));
    while (!whole.empty() && whole.back() == '\0') whole.pop_back();
    return whole;
}

std::vector<std::string> uri_list_paths(std::string_view uri_list, std::string_view host_name) {
    return paths_of_lines(uri_list, host_name, false);
}

std::vector<std::string> gnome_copied_files_paths(std::string_view body, std::string_view host_name) {
    return paths_of_lines(body, host_name, true);
}

std::string file_uri(std::string_view path) {
    if (!path.starts_with('/')) return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string uri_list_of(std::span<const std::string> paths) {
    std::string out;
    for (const std::string& p : paths) {
        std::string uri = file_uri(p);
        if (uri.empty()) continue;
        out += uri;
        out += "\r\n";
    }
    return out;
}

// The 20-byte DROPFILES header is five 32-bit fields, the last (fWide = 1) saying the names are
// UTF-16. For {"/a"} the block is 20 + 4 + 2 + 2 = 28 bytes.
Bytes build_hdrop(std::span<const std::string> paths) {
    Bytes b;
    put32(b, 20);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, 1);
    for (const std::string& p : paths) {
        put_utf16(b, text::utf8_to_utf16(p));
        put16(b, 0);
    }
    put16(b, 0);
    return b;
}

std::vector<std::string> parse_hdrop(std::span<const uint8_t> block) {
    std::vector<std::string> paths;
    // Below 20 bytes there is no room even for the header fields read next.
    if (block.size() < 20) return paths;
    const uint32_t offset = le32(block, 0);
    if (offset < 20 || offset > block.size()) return paths;
    // fWide is the fifth 32-bit field, at offset 16; non-zero means UTF-16 names, zero means
    // single-byte names.
    const bool wide = le32(block, 16) != 0;
    const std::span<const uint8_t> list = block.subspan(offset);
    if (wide) {
        const std::u16string units = utf16le_units(list);
        size_t pos = 0;
        while (pos < units.size()) {
            size_t end = units.find(u'\0', pos);
            if (end == std::u16string::npos) end = units.size();
            // A name without a terminating NUL runs to the end of the block and is still returned.
            if (end == pos) break;  // the empty name ends the list
            paths.push_back(text::utf16_to_utf8_lenient(std::u16string_view(units).substr(pos, end - pos)));
            pos = end + 1;
        }
    } else {
        size_t pos = 0;
        while (pos < list.size()) {
            size_t end = pos;
            while (end < list.size() && list[end] != 0) ++end;
            if (end == pos) break;
            paths.push_back(latin1_to_utf8(list.subspan(pos, end - pos)));
            pos = end + 1;
        }
    }
    return paths;
}

// A positive height means bottom-up rows, so the loop writes the last image row first and turns
// RGBA into BGRA. A 2 x 1 image gives 40 + 8 = 48 bytes.
Bytes dib_from_rgba(const png::Rgba& image) {
    const uint32_t w = image.width;
    const uint32_t h = image.height;
    Bytes b;
    b.reserve(kDibHeaderBytes + static_cast<size_t>(w) * h * 4);
    put32(b, kDibHeaderBytes);
    put32(b, w);
    put32(b, h);
    put16(b, 1);
    put16(b, 32);
    put32(b, kBiRgb);
    put32(b, w * 4 * h);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    // Counting down with row-- > 0 visits h - 1 through 0 and stops without the unsigned wrapping
    // below zero.
    for (uint32_t row = h; row-- > 0;) {
        const uint8_t* px = image.pixels.data() + static_cast<size_t>(row) * w * 4;
        for (uint32_t x = 0; x < w; ++x, px += 4) b.insert(b.end(), {px[2], px[1], px[0], px[3]});
    }
    return b;
}

Result<Bytes> dib_from_png(std::span<const uint8_t> png_bytes) {
    auto image = png::decode_png(png_bytes, kClipboardPngLimits);
    if (!image) return err(image.error());
    return dib_from_rgba(*image);
}

// Accepts only the layouts that the checks below let through, and rejects each other layout with a
// message naming the reason.
Result<png::Rgba> rgba_from_dib(std::span<const uint8_t> block) {
    if (block.size() < kDibHeaderBytes) return err("bitmap block shorter than its header");
    const uint32_t header = le32(block, 0);
    if (header < kDibHeaderBytes || header > block.size()) return err("bitmap header size out of range");
    const auto width = static_cast<int32_t>(le32(block, 4));
    const auto height = static_cast<int32_t>(le32(block, 8));
    const uint16_t bits = le16(block, 14);
    const uint32_t compression = le32(block, 16);
    const uint32_t colours_used = le32(block, 32);
    // A negative height marks top-down rows, and its magnitude is the row count.
    if (width <= 0 || height == 0 || height == INT32_MIN) return err("bitmap size out of range");
    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t h = static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
    if (!kClipboardPngLimits.admits(w, h)) return err("bitmap too large");

    uint64_t pixel_offset = header;
    uint32_t masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
    // With BI_BITFIELDS the three masks are read from offset 40. After a bare 40-byte header they
    // lie ahead of the pixels, so the pixel offset moves 12 bytes on. Only the plain B, G, R byte
    // order is accepted.
    if (bits == 32 && compression == kBiBitfields) {
        // The masks follow a 40-byte header; larger headers hold them inside.
        const size_t at = 40;
        if (block.size() < at + 12) return err("bitmap masks missing");
        for (int i = 0; i < 3; ++i) masks[i] = le32(block, at + 4 * static_cast<size_t>(i));
        if (header == kDibHeaderBytes) pixel_offset += 12;
        const bool usual = (masks[0] == 0x00FF0000 && masks[1] == 0x0000FF00 && masks[2] == 0x000000FF);
        if (!usual) return err("bitmap colour masks not supported");
    } else if (!((bits == 32 || bits == 24) && compression == kBiRgb)) {
        return err("bitmap format not supported (" + std::to_string(bits) + " bits, compression " +
                   std::to_string(compression) + ")");
    }
    // Any colour table is skipped, at 4 bytes per entry.
    pixel_offset += static_cast<uint64_t>(colours_used) * 4;
    // 24-bit rows are padded to a multiple of four bytes: a width of 3 needs 9 bytes and is stored
    // as 12.
    const uint64_t stride = bits == 32 ? w * 4 : (w * 3 + 3) / 4 * 4;
    // The offset is checked first so the subtraction cannot wrap below zero.
    if (pixel_offset > block.size() || block.size() - pixel_offset < stride * h) {
        return err("bitmap block shorter than its pixels");
    }

    png::Rgba image;
    image.width = static_cast<uint32_t>(w);
    image.height = static_cast<uint32_t>(h);
    image.pixels.resize(static_cast<size_t>(w * h * 4));
    bool any_alpha = false;
    // Bottom-up blocks are flipped so the resulting image is top-down.
    const bool bottom_up = height > 0;
    for (uint64_t y = 0; y < h; ++y) {
        const uint64_t src_row = bottom_up ? h - 1 - y : y;
        const uint8_t* src = block.data() + pixel_offset + src_row * stride;
        uint8_t* dst = image.pixels.data() + y * w * 4;
        for (uint64_t x = 0; x < w; ++x) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            if (bits == 32) {
                dst[3] = src[3];
                any_alpha = any_alpha || src[3] != 0;
                src += 4;
            } else {
                dst[3] = 255;
                src += 3;
            }
            dst += 4;
        }
    }
    // All-zero alpha is taken as an image with no alpha data, so every pixel becomes opaque
    // instead of fully transparent.
    if (bits == 32 && !any_alpha) {
        for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    }
    return image;
}

}  // namespace quorvel::platform::gtk
