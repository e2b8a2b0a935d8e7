#include "base/png.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/crypto.hpp"

namespace quorvel::png {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- a tiny PNG writer for fixtures ------------------------------------------
// Builds files of every colour type and depth by hand (stored deflate blocks,
// so no compressor is needed), which lets the tests feed the decoder formats
// our own encoder never writes, and headers no encoder would write.

uint32_t crc32_of(const uint8_t* p, size_t n) {
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void put32(Bytes& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void add_chunk(Bytes& out, const char* type, const Bytes& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, crc32_of(out.data() + start, out.size() - start));
}

Bytes zlib_stored(const Bytes& raw) {
    Bytes z = {0x78, 0x01};
    size_t pos = 0;
    do {
        const size_t n = std::min<size_t>(raw.size() - pos, 65535);
        z.push_back(pos + n == raw.size() ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
        pos += n;
    } while (pos < raw.size());
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);
    return z;
}

Bytes ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t color, bool interlace) {
    Bytes d;
    put32(d, w);
    put32(d, h);
    d.insert(d.end(), {depth, color, 0, 0, static_cast<uint8_t>(interlace ? 1 : 0)});
    return d;
}

const Bytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

struct Fixture {
    uint32_t w, h;
    uint8_t depth, color;  // colour type: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    std::vector<uint16_t> samples;  // w*h*channels, row-major
    Bytes plte, trns;
    bool interlace = false;
};

int channels(uint8_t color) {
    switch (color) {
        case 0: case 3: return 1;
        case 4: return 2;
        case 2: return 3;
        default: return 4;
    }
}

// One scan line (filter byte 0) of the pixels at xs, xs+dx, ... of row y.
void pack_row(const Fixture& f, uint32_t y, uint32_t xs, uint32_t dx, Bytes& raw) {
    const int ch = channels(f.color);
    raw.push_back(0);
    uint32_t acc = 0;
    int bits = 0;
    for (uint32_t x = xs; x < f.w; x += dx) {
        for (int c = 0; c < ch; ++c) {
            const uint16_t v = f.samples[(size_t{y} * f.w + x) * ch + c];
            if (f.depth == 16) {
                raw.push_back(static_cast<uint8_t>(v >> 8));
                raw.push_back(static_cast<uint8_t>(v));
            } else if (f.depth == 8) {
                raw.push_back(static_cast<uint8_t>(v));
            } else {
                acc = (acc << f.depth) | v;
                bits += f.depth;
                if (bits == 8) raw.push_back(static_cast<uint8_t>(acc)), acc = 0, bits = 0;
            }
        }
    }
    if (bits > 0) raw.push_back(static_cast<uint8_t>(acc << (8 - bits)));
}

Bytes make_png(const Fixture& f) {
    Bytes raw;
    if (!f.interlace) {
        for (uint32_t y = 0; y < f.h; ++y) pack_row(f, y, 0, 1, raw);
    } else {
        struct Pass { uint32_t xs, ys, dx, dy; };
        const Pass adam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const Pass& p : adam7) {
            if (p.xs >= f.w) continue;  // an empty pass has no scan lines at all
            for (uint32_t y = p.ys; y < f.h; y += p.dy) pack_row(f, y, p.xs, p.dx, raw);
        }
    }
    Bytes out = kSignature;
    add_chunk(out, "IHDR", ihdr(f.w, f.h, f.depth, f.color, f.interlace));
    if (!f.plte.empty()) add_chunk(out, "PLTE", f.plte);
    if (!f.trns.empty()) add_chunk(out, "tRNS", f.trns);
    add_chunk(out, "IDAT", zlib_stored(raw));
    add_chunk(out, "IEND", {});
    return out;
}

// A small picture with every alpha level that matters, including colour
// under full transparency (which must survive unchanged).
Rgba pattern(uint32_t w, uint32_t h) {
    Rgba img{w, h, {}};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t alpha[] = {255, 0, 1, 128, 254};
            img.pixels.insert(img.pixels.end(), {static_cast<uint8_t>(x * 37 + y), static_cast<uint8_t>(y * 53),
                                                 static_cast<uint8_t>(x ^ y), alpha[(x + y) % 5]});
        }
    return img;
}

std::vector<std::string> chunk_types(const Bytes& png) {
    std::vector<std::string> types;
    for (size_t pos = 8; pos + 12 <= png.size();) {
        const uint32_t len = (uint32_t{png[pos]} << 24) | (uint32_t{png[pos + 1]} << 16) |
                             (uint32_t{png[pos + 2]} << 8) | png[pos + 3];
        types.emplace_back(reinterpret_cast<const char*>(&png[pos + 4]), 4);
        pos += 12 + size_t{len};
    }
    return types;
}

// ---- encoding -----------------------------------------------------------------

TEST(EncodePng, DeterministicPlainRgbaThatRoundTrips) {
    const Rgba img = pattern(7, 5);
    auto a = encode_png(img);
    auto b = encode_png(img);
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(*a, *b);

    // Only the critical chunks: nothing that carries a time, text or gamma.
    for (const auto& t : chunk_types(*a)) EXPECT_TRUE(t == "IHDR" || t == "IDAT" || t == "IEND") << t;
    // IHDR: bit depth 8, colour type 6 (RGBA), no interlace.
    EXPECT_EQ((*a)[24], 8);
    EXPECT_EQ((*a)[25], 6);
    EXPECT_EQ((*a)[28], 0);

    auto back = decode_png(*a);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->width, 7u);
    EXPECT_EQ(back->height, 5u);
    EXPECT_EQ(back->pixels, img.pixels);

    // A larger picture spans several deflate buffers and still round-trips.
    const Rgba big = pattern(300, 200);
    auto big_png = encode_png(big);
    ASSERT_TRUE(big_png.ok());
    auto big_back = decode_png(*big_png);
    ASSERT_TRUE(big_back.ok());
    EXPECT_EQ(big_back->pixels, big.pixels);
}

// Screenshot-sized and mixed: flat panels with text-like marks, a gradient,
// and grain like a photo's over the bottom right. Large enough to be cut into
// several strips and IDAT chunks and to take both ways of coding.
Rgba screenshot_like(uint32_t w, uint32_t h) {
    Rgba img{w, h, Bytes(size_t{w} * h * 4)};
    uint32_t seed = 99;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &img.pixels[(size_t{y} * w + x) * 4];
            if (x > w / 2 && y > h / 2) {
                seed = seed * 1103515245u + 12345u;
                p[0] = static_cast<uint8_t>(x + (seed >> 24));
                p[1] = static_cast<uint8_t>(y + (seed >> 16));
                p[2] = static_cast<uint8_t>(seed >> 8);
            } else if ((y / 20) % 3 == 0) {
                p[0] = p[1] = p[2] = ((x / 6 + y) % 9 == 0) ? 0x20 : 0xF0;
            } else {
                p[0] = static_cast<uint8_t>(x * 255 / w);
                p[1] = static_cast<uint8_t>(y * 255 / h);
                p[2] = 0x80;
            }
            p[3] = (x % 97 == 0) ? 0 : 255;
        }
    return img;
}

TEST(EncodePng, LargePictureIsStableAndRoundTrips) {
    const Rgba img = screenshot_like(1024, 1200);
    auto a = encode_png(img);
    ASSERT_TRUE(a.ok()) << a.error();
    // The strips are deflated on several threads; the bytes never depend on
    // how they ran.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(encode_png(img).value(), *a);

    const auto types = chunk_types(*a);
    ASSERT_GE(types.size(), 4u);
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
    for (size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT") << i;

    auto back = decode_png(*a);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->pixels, img.pixels);

    // Pictures are stored and de-duplicated by the hash of these bytes: a
    // change here means a picture captured before and after it gets a new
    // hash. (With Debian 12's zlib 1.2.13.)
    EXPECT_EQ(crypto::sha256_hex(*a), "e75aa417cc0010269d61467c48fe0c4aac2234002b62c356045e5c8585b7b03c");
}

// The screenshot with grain over whole rows in its lower third, like a photo
// on the screen: noisy stretches long enough to be coded run-length, and
// switches to and from it where flat rows meet the grain.
Rgba grainy(uint32_t w, uint32_t h) {
    Rgba img = screenshot_like(w, h);
    uint32_t seed = 7;
    for (uint32_t y = h * 2 / 3; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            uint8_t* p = &img.pixels[(size_t{y} * w + x) * 4];
            const uint8_t base = static_cast<uint8_t>(60 + (x + y) / 16);
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(base + ((seed >> (8 * c + 8)) & 15));
            p[3] = 255;
        }
    return img;
}

// Random bytes, alpha included: nothing for deflate to find.
Rgba noise(uint32_t w, uint32_t h) {
    Rgba img{w, h, Bytes(size_t{w} * h * 4)};
    uint32_t seed = 3;
    for (uint8_t& b : img.pixels) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 23);
    }
    return img;
}

// Strips are cut by the width alone and each is deflated from a fresh state
// by whichever thread takes it: any number of threads gives the same bytes,
// and they decode back to the pixels.
TEST(EncodePng, SameBytesOnAnyNumberOfThreads) {
    struct Case {
        const char* name;
        Rgba img;
    };
    const Case cases[] = {
        {"1x1", pattern(1, 1)},
        {"3x7", pattern(3, 7)},
        {"fully transparent", Rgba{64, 48, Bytes(64 * 48 * 4, 0)}},
        // Rows of 2.4 MB: one strip and one band each.
        {"rows longer than a strip", pattern(600000, 3)},
        // 524 rows a strip: four whole strips and a short one.
        {"last strip short", screenshot_like(1000, 2200)},
        {"grain over whole rows", grainy(1500, 1700)},
        // Deflates to more than the room set aside for it.
        {"noise", noise(1200, 1000)},
    };
    const DecodeLimits roomy{1u << 20, 1u << 20, uint64_t{1} << 32};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto one = encode_png(c.img, 1);
        ASSERT_TRUE(one.ok()) << one.error();
        const std::string want = crypto::sha256_hex(*one);
        for (unsigned threads : {2u, 3u, 8u, 0u})
            EXPECT_EQ(crypto::sha256_hex(encode_png(c.img, threads).value()), want) << threads << " threads";
        auto back = decode_png(*one, roomy);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(back->width, c.img.width);
        EXPECT_EQ(back->height, c.img.height);
        EXPECT_EQ(back->pixels, c.img.pixels);
    }
    // Run-length coded stretches keep their bytes too (same zlib as above).
    EXPECT_EQ(crypto::sha256_hex(encode_png(grainy(1500, 1700)).value()),
              "324a30b48d5d96eb329c420fe7192b3cdf5ed2c65f865f007ae6d0d689cc6e0c");
}

TEST(EncodePng, RefusesImpossibleBuffers) {
    const std::string prefix = "PNG 编码失败: ";
    Rgba zero_w{0, 3, {}};
    Rgba zero_h{3, 0, {}};
    Rgba short_buf{2, 2, Bytes(15)};
    Rgba long_buf{2, 2, Bytes(17)};
    for (const Rgba* img : {&zero_w, &zero_h, &short_buf, &long_buf}) {
        auto r = encode_png(*img);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
    }
}

// ---- decoding every PNG flavour to 8-bit RGBA ---------------------------------

struct DecodeCase {
    const char* name;
    Fixture f;
    Bytes rgba;
};

TEST(DecodePng, ConvertsEveryColourTypeToRgba8) {
    const DecodeCase cases[] = {
        {"grey 8", {3, 1, 8, 0, {0, 128, 255}, {}, {}}, {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
        {"grey 1", {3, 1, 1, 0, {1, 0, 1}, {}, {}}, {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
        {"grey 4", {3, 1, 4, 0, {0, 1, 15}, {}, {}}, {0, 0, 0, 255, 17, 17, 17, 255, 255, 255, 255, 255}},
        {"grey 16", {3, 1, 16, 0, {0x0000, 0x8080, 0xffff}, {}, {}},
         {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
        {"grey 8 with tRNS", {3, 1, 8, 0, {7, 8, 7}, {}, {0, 7}}, {7, 7, 7, 0, 8, 8, 8, 255, 7, 7, 7, 0}},
        {"grey+alpha 8", {2, 1, 8, 4, {10, 0, 200, 99}, {}, {}}, {10, 10, 10, 0, 200, 200, 200, 99}},
        {"grey+alpha 16", {1, 1, 16, 4, {0x4040, 0xc0c0}, {}, {}}, {64, 64, 64, 192}},
        {"rgb 8", {2, 1, 8, 2, {1, 2, 3, 250, 251, 252}, {}, {}}, {1, 2, 3, 255, 250, 251, 252, 255}},
        // 16 to 8 bits rounds to nearest: 0x10a0 / 257 = 16.56 gives 17, not 0x10.
        {"rgb 16", {1, 1, 16, 2, {0x0101, 0x7f7f, 0x10a0}, {}, {}}, {1, 127, 17, 255}},
        {"rgb 8 with tRNS", {2, 1, 8, 2, {1, 2, 3, 1, 2, 4}, {}, {0, 1, 0, 2, 0, 3}},
         {1, 2, 3, 0, 1, 2, 4, 255}},
        {"rgba 16", {1, 1, 16, 6, {0x1111, 0x2222, 0x3333, 0x4444}, {}, {}}, {0x11, 0x22, 0x33, 0x44}},
        {"palette 8", {2, 1, 8, 3, {1, 0}, {9, 8, 7, 6, 5, 4}, {}}, {6, 5, 4, 255, 9, 8, 7, 255}},
        // tRNS shorter than the palette: the entries past it are opaque.
        {"palette 2 with short tRNS", {3, 1, 2, 3, {0, 1, 2}, {10, 11, 12, 20, 21, 22, 30, 31, 32}, {0, 77}},
         {10, 11, 12, 0, 20, 21, 22, 77, 30, 31, 32, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode_png(make_png(c.f));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->width, c.f.w);
        EXPECT_EQ(r->height, c.f.h);
        EXPECT_EQ(r->pixels, c.rgba);
    }
}

TEST(DecodePng, InterlacedEqualsPlain) {
    // 10 x 9 makes every one of the seven passes non-empty.
    Fixture f{10, 9, 8, 6, {}, {}, {}};
    for (uint32_t i = 0; i < f.w * f.h; ++i)
        f.samples.insert(f.samples.end(), {static_cast<uint16_t>(i), static_cast<uint16_t>(i * 3 % 256),
                                           static_cast<uint16_t>(255 - i), static_cast<uint16_t>(i * 7 % 256)});
    auto plain = decode_png(make_png(f));
    f.interlace = true;
    auto laced = decode_png(make_png(f));
    ASSERT_TRUE(plain.ok()) << plain.error();
    ASSERT_TRUE(laced.ok()) << laced.error();
    EXPECT_EQ(laced->pixels, plain->pixels);
    EXPECT_EQ(plain->pixels[4 * 23], 23);
}

// A file whose header declares `w` x `h` but holds only a few bytes of image
// data: decoding it past the header would need the declared memory.
Bytes header_only(uint32_t w, uint32_t h) {
    Bytes out = kSignature;
    add_chunk(out, "IHDR", ihdr(w, h, 8, 6, false));
    add_chunk(out, "IDAT", zlib_stored({0, 1, 2, 3, 4}));
    add_chunk(out, "IEND", {});
    return out;
}

TEST(DecodePng, SizeLimitsApplyBeforeAnyPixelIsRead) {
    struct Case {
        const char* name;
        Bytes png;
        DecodeLimits limits;
        const char* error;  // nullptr: decodes
    };
    const Bytes img_3x2 = encode_png(pattern(3, 2)).value();
    const Case cases[] = {
        {"huge declared size", header_only(100000, 100000), {}, "图片尺寸过大"},
        {"one past the default width", header_only(16385, 1), {}, "图片尺寸过大"},
        {"one past the default height", header_only(1, 16385), {}, "图片尺寸过大"},
        // Limits this wide let the size through to an allocation that cannot
        // succeed; that is still an error value, not an exception.
        {"largest PNG size with limits wide open", header_only(0x7fffffff, 0x7fffffff),
         {0xffffffffu, 0xffffffffu, ~uint64_t{0}}, "内存不足"},
        {"width over", img_3x2, {2, 100, 1000}, "图片尺寸过大"},
        {"height over", img_3x2, {100, 1, 1000}, "图片尺寸过大"},
        {"pixel bytes over", img_3x2, {100, 100, 23}, "图片尺寸过大"},
        {"exactly at every limit", img_3x2, {3, 2, 24}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode_png(c.png, c.limits);
        if (c.error == nullptr) {
            EXPECT_TRUE(r.ok()) << r.error();
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(DecodePng, BrokenInputIsAnErrorNotACrash) {
    const Bytes good = encode_png(pattern(40, 30)).value();
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes bad_ihdr_crc = good;
    bad_ihdr_crc[29] ^= 0xff;
    Bytes bad_idat = good;
    bad_idat[good.size() - 20] ^= 0x55;
    Bytes after_sig = kSignature;
    after_sig.insert(after_sig.end(), 64, 0xab);
    const Case cases[] = {
        {"empty", {}},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
        {"signature only", kSignature},
        {"garbage after signature", after_sig},
        {"IHDR CRC", bad_ihdr_crc},
        {"IDAT byte", bad_idat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode_png(c.bytes);
        EXPECT_FALSE(r.ok());
        EXPECT_FALSE(r.ok() ? true : r.error().empty());
    }
    // Every cut before the closing IEND chunk loses image data or its checks.
    for (size_t n = 0; n + 12 < good.size(); ++n) {
        auto r = decode_png(std::span(good).first(n));
        ASSERT_FALSE(r.ok()) << "prefix of " << n << " bytes";
    }
    // Random damage: whatever the result, the decoder returns.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 300; ++i) {
        Bytes b = good;
        for (int k = 0; k < 3; ++k) b[next() % b.size()] ^= static_cast<uint8_t>(next() >> 16);
        auto r = decode_png(b);
        if (r.ok()) {
            EXPECT_EQ(r->pixels.size(), size_t{r->width} * r->height * 4);
        }
    }
}

TEST(PngSize, ReadsTheHeaderOnly) {
    const Bytes good = encode_png(pattern(7, 5)).value();
    auto s = png_size(good);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(*s, (std::pair<uint32_t, uint32_t>{7, 5}));
    // The pixel data is never looked at.
    auto big = png_size(header_only(100000, 3));
    ASSERT_TRUE(big.ok());
    EXPECT_EQ(*big, (std::pair<uint32_t, uint32_t>{100000, 3}));

    Bytes bad_crc = good;
    bad_crc[20] ^= 1;
    Bytes zero_w = kSignature;
    add_chunk(zero_w, "IHDR", ihdr(0, 5, 8, 6, false));
    const Bytes refused[] = {{}, Bytes(good.begin(), good.begin() + 32), bad_crc, zero_w,
                             Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    for (const auto& b : refused) EXPECT_FALSE(png_size(b).ok()) << b.size();
}

// ---- resampling -----------------------------------------------------------------

Rgba solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> px) {
    Rgba img{w, h, {}};
    for (size_t i = 0; i < size_t{w} * h; ++i) img.pixels.insert(img.pixels.end(), px.begin(), px.end());
    return img;
}

TEST(ResizeLanczos3, SizesAndConstantColour) {
    struct Case {
        uint32_t sw, sh, dw, dh;
    };
    const Case cases[] = {{720, 200, 360, 100}, {1000, 1, 360, 1}, {1, 1000, 1, 360},
                          {5, 5, 17, 3},        {3, 3, 1, 1},      {2, 2, 2, 2}};
    for (const auto px : {std::array<uint8_t, 4>{200, 100, 50, 255}, std::array<uint8_t, 4>{10, 250, 130, 128},
                          std::array<uint8_t, 4>{0, 0, 0, 0}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " alpha "
                                            << int(px[3]));
            Rgba out = resize_lanczos3(solid(c.sw, c.sh, px), c.dw, c.dh);
            ASSERT_EQ(out.width, c.dw);
            ASSERT_EQ(out.height, c.dh);
            EXPECT_EQ(out.pixels, solid(c.dw, c.dh, px).pixels);
        }
    }
    Rgba tiny = resize_lanczos3(solid(4, 4, {1, 2, 3, 255}), 0, 0);
    EXPECT_EQ(tiny.width, 1u);
    EXPECT_EQ(tiny.height, 1u);
    EXPECT_EQ(tiny.pixels, (Bytes{1, 2, 3, 255}));
}

TEST(ResizeLanczos3, SameSizeKeepsEveryPixel) {
    // A half-pixel error in where samples sit would blur this.
    const Rgba img = pattern(9, 6);
    Rgba fixed = img;
    for (size_t i = 3; i < fixed.pixels.size(); i += 4) fixed.pixels[i] = std::max<uint8_t>(fixed.pixels[i], 1);
    EXPECT_EQ(resize_lanczos3(fixed, 9, 6).pixels, fixed.pixels);
}

TEST(ResizeLanczos3, TransparentNeighboursLeaveNoDarkFringe) {
    // Left half opaque white, right half transparent black.
    Rgba img{20, 20, {}};
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 20; ++x)
            img.pixels.insert(img.pixels.end(), x < 10 ? std::initializer_list<uint8_t>{255, 255, 255, 255}
                                                       : std::initializer_list<uint8_t>{0, 0, 0, 0});
    for (auto [w, h] : {std::pair{7u, 7u}, std::pair{45u, 45u}, std::pair{3u, 20u}}) {
        Rgba out = resize_lanczos3(img, w, h);
        bool saw_partial = false;
        for (size_t i = 0; i < out.pixels.size(); i += 4) {
            if (out.pixels[i + 3] == 0) continue;
            saw_partial |= out.pixels[i + 3] < 255;
            ASSERT_EQ(out.pixels[i], 255) << w << "x" << h << " at " << i / 4;
            ASSERT_EQ(out.pixels[i + 1], 255);
            ASSERT_EQ(out.pixels[i + 2], 255);
        }
        EXPECT_TRUE(saw_partial) << "the edge should blend alpha";
    }
}

TEST(ResizeLanczos3, ShrinkingLetsEverySourcePixelCount) {
    // One white pixel on black, half-way between two output sample points:
    // a kernel three source pixels wide would not reach it.
    Rgba img = solid(100, 1, {0, 0, 0, 255});
    img.pixels[50 * 4] = 255;
    Rgba out = resize_lanczos3(img, 10, 1);
    // The two nearest outputs sit 0.45 and 0.55 kernel units away (the kernel
    // is stretched ten-fold): 255 * L(x) / 10 gives about 17 and 14.
    EXPECT_NEAR(out.pixels[5 * 4], 17, 1);
    EXPECT_NEAR(out.pixels[4 * 4], 14, 1);
    for (size_t x : {0, 1, 2, 3, 6, 7, 8, 9}) EXPECT_LE(out.pixels[x * 4], 1) << x;
}

TEST(ResizeLanczos3, MalformedSourceGivesTransparentPicture) {
    Rgba bad{4, 4, Bytes(10, 255)};
    Rgba out = resize_lanczos3(bad, 2, 2);
    EXPECT_EQ(out.width, 2u);
    EXPECT_EQ(out.pixels, Bytes(16, 0));
}

}  // namespace
}  // namespace quorvel::png
