#pragma once
// Builders of raw clipboard blocks as other programs put them there.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"

namespace quorvel::winclip::blocks {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

inline void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A picture given top-down as RGBA bytes.
struct Picture {
    int32_t width;
    int32_t height;
    Bytes rgba;
};

// A 2 x 2 picture whose four pixels all differ; alpha values vary so a
// converter that keeps them shows up.
inline Picture small_picture() {
    return {2, 2, {10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255, 100, 110, 120, 7}};
}

struct DibOptions {
    bool top_down = false;
    uint16_t bit_count = 32;
    uint32_t compression = 0;
    uint32_t header_size = 40;
};

// A CF_DIB block of the picture: header, then BGRA rows, bottom-up unless
// top_down (negative height). The fourth byte carries the picture's alpha.
inline Bytes dib(const Picture& p, DibOptions o = {}) {
    Bytes b;
    put32(b, o.header_size);
    put32(b, static_cast<uint32_t>(p.width));
    put32(b, static_cast<uint32_t>(o.top_down ? -p.height : p.height));
    put16(b, 1);
    put16(b, o.bit_count);
    put32(b, o.compression);
    put32(b, static_cast<uint32_t>(p.width * 4 * p.height));
    for (int i = 0; i < 4; ++i) put32(b, 0);
    b.resize(o.header_size, 0);
    for (int32_t row = 0; row < p.height; ++row) {
        const int32_t y = o.top_down ? row : p.height - 1 - row;
        for (int32_t x = 0; x < p.width; ++x) {
            const uint8_t* px = &p.rgba[static_cast<size_t>((y * p.width + x) * 4)];
            b.insert(b.end(), {px[2], px[1], px[0], px[3]});
        }
    }
    return b;
}

// A bare 40-byte DIB header with the given fields, followed by `pixel_bytes`.
inline Bytes dib_header(uint32_t header_size, int32_t width, int32_t height, uint16_t bit_count,
                        uint32_t compression, size_t pixel_bytes) {
    Bytes b;
    put32(b, header_size);
    put32(b, static_cast<uint32_t>(width));
    put32(b, static_cast<uint32_t>(height));
    put16(b, 1);
    put16(b, bit_count);
    put32(b, compression);
    for (int i = 0; i < 5; ++i) put32(b, 0);
    b.resize(b.size() + pixel_bytes, 0);
    return b;
}

// A DROPFILES header with the list at `offset`, then the raw list bytes.
inline Bytes dropfiles(bool wide, const Bytes& list, uint32_t offset = 20) {
    Bytes b;
    put32(b, offset);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, wide ? 1 : 0);
    b.resize(offset, 0);
    b.insert(b.end(), list.begin(), list.end());
    return b;
}

inline void put_utf16(Bytes& b, std::u16string_view s) {
    for (char16_t u : s) put16(b, u);
}

// A well-formed wide CF_HDROP block of UTF-8 paths.
inline Bytes hdrop(const std::vector<std::string>& paths) {
    Bytes list;
    for (const std::string& p : paths) {
        put_utf16(list, text::utf8_to_utf16(p));
        put16(list, 0);
    }
    put16(list, 0);
    return dropfiles(true, list);
}

// A CF_UNICODETEXT block with its terminating NUL.
inline Bytes unicode_text(std::string_view utf8) {
    Bytes b;
    put_utf16(b, text::utf8_to_utf16(utf8));
    put16(b, 0);
    return b;
}

inline std::string ten_digits(uint64_t v) {
    std::string s = std::to_string(v);
    return std::string(10 - s.size(), '0') + s;
}

// An "HTML Format" block around `fragment` with correct offsets.
inline Bytes cf_html(std::string_view fragment) {
    const std::string before = "<html><body><!--StartFragment-->";
    const std::string after = "<!--EndFragment--></body></html>";
    const size_t header_len = std::string("Version:0.9\r\nStartFragment:0000000000\r\n"
                                          "EndFragment:0000000000\r\n").size();
    const size_t start = header_len + before.size();
    const size_t end = start + fragment.size();
    std::string block = "Version:0.9\r\nStartFragment:" + ten_digits(start) +
                        "\r\nEndFragment:" + ten_digits(end) + "\r\n" + before +
                        std::string(fragment) + after;
    return bytes_of(block);
}

}  // namespace quorvel::winclip::blocks
