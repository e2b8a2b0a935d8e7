#include "base/png.hpp"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <numbers>
#include <new>
#include <string>

// libpng reports errors by longjmp. Every function below that calls setjmp
// keeps only plain data in its own frame, so the jump never skips a
// destructor; the C++ objects (the pixel buffer, the output vector, the
// struct guards) live in the callers, which see a plain bool.

namespace quorvel::png {

namespace {

constexpr uint32_t kPngMaxDim = 0x7fffffffu;  // largest width or height a PNG can declare
constexpr size_t kMsgLen = 256;

// The libpng message of the error that ended an operation.
void keep_message(char* dst, const char* msg) {
    if (msg == nullptr) msg = "libpng error";
    std::strncpy(dst, msg, kMsgLen - 1);
    dst[kMsgLen - 1] = '\0';
}

// Warnings (unknown chunks, odd profiles) never stop a decode.
void on_warning(png_structp, png_const_charp) {}

// ---- decoding -------------------------------------------------------------

struct ReadState {
    const uint8_t* data;
    size_t size;
    size_t pos;
    char msg[kMsgLen];
};

void on_read_error(png_structp png, png_const_charp msg) {
    keep_message(static_cast<ReadState*>(png_get_error_ptr(png))->msg, msg);
    png_longjmp(png, 1);
}

void on_read(png_structp png, png_bytep out, size_t n) {
    auto* st = static_cast<ReadState*>(png_get_io_ptr(png));
    if (st->size - st->pos < n) png_error(png, "PNG 数据不完整");
    std::memcpy(out, st->data + st->pos, n);
    st->pos += n;
}

struct Header {
    uint32_t width;
    uint32_t height;
    int bit_depth;
    int color_type;
    bool has_trns;
};

// Reads every chunk up to the first image data; no pixel memory yet.
bool read_header(png_structp png, png_infop info, Header* h) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_uint_32 w = 0, hh = 0;
    int depth = 0, color = 0;
    png_get_IHDR(png, info, &w, &hh, &depth, &color, nullptr, nullptr, nullptr);
    h->width = w;
    h->height = hh;
    h->bit_depth = depth;
    h->color_type = color;
    h->has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    return true;
}

// Decodes the pixels as 8-bit RGBA into `out` (width*height*4 bytes).
bool read_pixels(png_structp png, png_infop info, const Header* h, uint8_t* out) {
    if (setjmp(png_jmpbuf(png))) return false;
    // Palette to RGB, grey below 8 bits to 8 bits, tRNS to an alpha channel.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    if ((h->color_type & PNG_COLOR_MASK_ALPHA) == 0 && !h->has_trns)
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t stride = static_cast<size_t>(h->width) * 4;
    if (png_get_rowbytes(png, info) != stride || png_get_channels(png, info) != 4 ||
        png_get_bit_depth(png, info) != 8)
        png_error(png, "PNG 像素格式转换失败");
    // Each pass of an interlaced image fills in more pixels of the same rows.
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < h->height; ++y) png_read_row(png, out + y * stride, nullptr);
    return true;
}

struct ReadGuard {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadGuard() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

// ---- encoding -------------------------------------------------------------

struct WriteState {
    std::vector<uint8_t>* out;
    char msg[kMsgLen];
};

void on_write_error(png_structp png, png_const_charp msg) {
    keep_message(static_cast<WriteState*>(png_get_error_ptr(png))->msg, msg);
    png_longjmp(png, 1);
}

bool append(std::vector<uint8_t>* out, const uint8_t* data, size_t n) noexcept {
    try {
        out->insert(out->end(), data, data + n);
        return true;
    } catch (...) {
        return false;
    }
}

void on_write(png_structp png, png_bytep data, size_t n) {
    if (!append(static_cast<WriteState*>(png_get_io_ptr(png))->out, data, n)) png_error(png, "内存不足");
}

void on_flush(png_structp) {}

bool write_image(png_structp png, png_infop info, uint32_t width, uint32_t height, const uint8_t* pixels) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_user_limits(png, kPngMaxDim, kPngMaxDim);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Every setting that shapes the bytes is fixed here rather than left to the
    // library's defaults, so the same pixels keep giving the same file.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_level(png, 6);
    png_set_compression_mem_level(png, 8);
    png_set_compression_strategy(png, Z_FILTERED);
    png_set_compression_window_bits(png, 15);
    png_set_compression_buffer_size(png, 8192);
    png_write_info(png, info);
    const size_t stride = static_cast<size_t>(width) * 4;
    for (uint32_t y = 0; y < height; ++y) png_write_row(png, pixels + y * stride);
    png_write_end(png, nullptr);
    return true;
}

struct WriteGuard {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteGuard() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

bool has_signature(std::span<const uint8_t> bytes) {
    return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
}

}  // namespace

Result<std::vector<uint8_t>> encode_png(const Rgba& image) {
    if (image.width == 0 || image.height == 0 || image.width > kPngMaxDim || image.height > kPngMaxDim)
        return err("PNG 编码失败: 图片尺寸无效");
    if (uint64_t{image.width} * image.height * 4 != image.pixels.size())
        return err("PNG 编码失败: 像素数据长度与尺寸不符");

    std::vector<uint8_t> out;
    WriteState st{&out, {}};
    WriteGuard g;
    g.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, on_write_error, on_warning);
    if (g.png == nullptr) return err("PNG 编码失败: 内存不足");
    g.info = png_create_info_struct(g.png);
    if (g.info == nullptr) return err("PNG 编码失败: 内存不足");
    png_set_write_fn(g.png, &st, on_write, on_flush);
    if (!write_image(g.png, g.info, image.width, image.height, image.pixels.data()))
        return err(std::string("PNG 编码失败: ") + st.msg);
    return out;
}

Result<Rgba> decode_png(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
    if (!has_signature(bytes)) return err("不是 PNG 文件");

    ReadState st{bytes.data(), bytes.size(), 0, {}};
    ReadGuard g;
    g.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, on_read_error, on_warning);
    if (g.png == nullptr) return err("内存不足");
    g.info = png_create_info_struct(g.png);
    if (g.info == nullptr) return err("内存不足");
    png_set_read_fn(g.png, &st, on_read);
    // The size limits are the caller's, checked below with our own message.
    png_set_user_limits(g.png, kPngMaxDim, kPngMaxDim);

    Header h{};
    if (!read_header(g.png, g.info, &h)) return err(st.msg);
    if (h.width > limits.max_width || h.height > limits.max_height ||
        uint64_t{h.width} * h.height > limits.max_pixel_bytes / 4)
        return err("图片尺寸过大");

    Rgba img;
    img.width = h.width;
    img.height = h.height;
    try {
        img.pixels.resize(static_cast<size_t>(h.width) * h.height * 4);
    } catch (const std::exception&) {  // bad_alloc, or length_error past max_size
        return err("内存不足");
    }
    if (!read_pixels(g.png, g.info, &h, img.pixels.data())) return err(st.msg);
    return img;
}

Result<std::pair<uint32_t, uint32_t>> png_size(std::span<const uint8_t> bytes) {
    if (!has_signature(bytes)) return err("不是 PNG 文件");
    // Signature, then the IHDR chunk: length 13, type, 13 data bytes, CRC.
    if (bytes.size() < 8 + 8 + 13 + 4) return err("PNG 数据不完整");
    const uint8_t* chunk = bytes.data() + 8;
    if (be32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0) return err("PNG 文件头损坏");
    const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), chunk + 4, 4 + 13));
    if (crc != be32(chunk + 8 + 13)) return err("PNG 文件头损坏");
    const uint32_t w = be32(chunk + 8);
    const uint32_t h = be32(chunk + 12);
    if (w == 0 || h == 0 || w > kPngMaxDim || h > kPngMaxDim) return err("PNG 文件头损坏");
    return std::pair{w, h};
}

// ---- resampling -----------------------------------------------------------

namespace {

double lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// For each output position, the first source index and the normalised
// weights of the source pixels it draws from.
struct Taps {
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<uint32_t> offset;  // into weights
    std::vector<float> weights;
};

Taps make_taps(uint32_t in, uint32_t out) {
    Taps t;
    t.first.resize(out);
    t.count.resize(out);
    t.offset.resize(out);
    const double scale = static_cast<double>(in) / out;
    // Shrinking stretches the kernel over the source so that every source
    // pixel contributes; enlarging keeps it at three source pixels.
    const double fscale = std::max(scale, 1.0);
    const double support = 3.0 * fscale;
    std::vector<double> w;
    for (uint32_t i = 0; i < out; ++i) {
        const double center = (i + 0.5) * scale;  // in source coordinates
        const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(center - support)));
        const int64_t hi = std::min<int64_t>(in - 1, static_cast<int64_t>(std::ceil(center + support)));
        w.clear();
        double sum = 0;
        for (int64_t j = lo; j <= hi; ++j) {
            const double v = lanczos3((static_cast<double>(j) + 0.5 - center) / fscale);
            w.push_back(v);
            sum += v;
        }
        t.offset[i] = static_cast<uint32_t>(t.weights.size());
        if (std::fabs(sum) < 1e-9) {
            // Cannot happen for a window that holds the nearest pixel; fall
            // back to that pixel rather than divide by nothing.
            const int64_t near = std::clamp<int64_t>(static_cast<int64_t>(center), 0, in - 1);
            t.first[i] = static_cast<uint32_t>(near);
            t.count[i] = 1;
            t.weights.push_back(1.0f);
            continue;
        }
        t.first[i] = static_cast<uint32_t>(lo);
        t.count[i] = static_cast<uint32_t>(w.size());
        for (double v : w) t.weights.push_back(static_cast<float>(v / sum));
    }
    return t;
}

uint8_t to_byte(double v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

}  // namespace

// Works on premultiplied alpha: colour under a transparent pixel carries no
// weight, so edges against transparency keep their colour instead of fading
// towards whatever the transparent pixels happen to hold.
Rgba resize_lanczos3(const Rgba& src, uint32_t width, uint32_t height) {
    Rgba dst;
    dst.width = std::max<uint32_t>(width, 1);
    dst.height = std::max<uint32_t>(height, 1);
    const size_t out_w = dst.width, out_h = dst.height;
    dst.pixels.assign(out_w * out_h * 4, 0);
    const size_t in_w = src.width, in_h = src.height;
    if (in_w == 0 || in_h == 0 || src.pixels.size() != in_w * in_h * 4) return dst;

    // Horizontal pass: source rows, premultiplied, to out_w columns.
    const Taps tx = make_taps(src.width, dst.width);
    std::vector<float> mid(out_w * in_h * 4);
    std::vector<float> row(in_w * 4);
    for (size_t y = 0; y < in_h; ++y) {
        const uint8_t* s = src.pixels.data() + y * in_w * 4;
        for (size_t x = 0; x < in_w; ++x) {
            const float a = s[x * 4 + 3];
            const float k = a / 255.0f;
            row[x * 4 + 0] = s[x * 4 + 0] * k;
            row[x * 4 + 1] = s[x * 4 + 1] * k;
            row[x * 4 + 2] = s[x * 4 + 2] * k;
            row[x * 4 + 3] = a;
        }
        float* m = mid.data() + y * out_w * 4;
        for (size_t x = 0; x < out_w; ++x) {
            const float* w = tx.weights.data() + tx.offset[x];
            const float* p = row.data() + size_t{tx.first[x]} * 4;
            float acc[4] = {0, 0, 0, 0};
            for (uint32_t k = 0; k < tx.count[x]; ++k, p += 4)
                for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
            for (int c = 0; c < 4; ++c) m[x * 4 + c] = acc[c];
        }
    }

    // Vertical pass, then back to straight alpha.
    const Taps ty = make_taps(src.height, dst.height);
    std::vector<float> acc(out_w * 4);
    for (size_t y = 0; y < out_h; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* w = ty.weights.data() + ty.offset[y];
        for (uint32_t k = 0; k < ty.count[y]; ++k) {
            const float* m = mid.data() + (size_t{ty.first[y]} + k) * out_w * 4;
            for (size_t i = 0; i < out_w * 4; ++i) acc[i] += w[k] * m[i];
        }
        uint8_t* d = dst.pixels.data() + y * out_w * 4;
        for (size_t x = 0; x < out_w; ++x) {
            const double a = acc[x * 4 + 3];
            const uint8_t alpha = to_byte(a);
            d[x * 4 + 3] = alpha;
            if (alpha == 0) continue;  // colour of an invisible pixel stays 0
            for (int c = 0; c < 3; ++c) d[x * 4 + c] = to_byte(acc[x * 4 + c] * 255.0 / a);
        }
    }
    return dst;
}

}  // namespace quorvel::png
