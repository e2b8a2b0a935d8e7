#include "base/png.hpp"

#include <png.h>
#include <zlib.h>

#include "base/big_buffer.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <numbers>
#include <new>
#include <string>
#include <thread>

// libpng reports errors by longjmp. Every function below that calls setjmp
// keeps only plain data in its own frame, so the jump never skips a
// destructor; the C++ objects (the pixel buffer, the struct guards) live in
// the callers, which see a plain bool.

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
//
// The file is written here over zlib rather than through libpng, because the
// fast path needs to steer deflate while it runs and to split the work.
//
// Every row gets filter Up (the cheapest to apply and to undo, and as good as
// any other on screen content). The filtered bytes are deflated at level 1,
// switched to run-length coding (Z_RLE) over noisy stretches: there the match
// search of level 1 finds nothing worth its cost (it is most of the time spent
// on a photo) and codes slightly longer than plain Huffman coding of the
// residues, while flat colour and text need it. A stretch counts as noisy
// when fewer than half of its filtered bytes are zero (a byte unchanged from
// the row above); short noisy stretches stay with level 1 so that antialiased
// text does not flap between the two.
//
// The rows are cut into strips of about kStripBytes, each deflated on its own
// (a fresh window, ended on a byte boundary by a sync flush) so that several
// threads can share a large picture; the pieces in order form one valid zlib
// stream. Where the cuts fall depends on the width only, never on the number
// of threads, the time or the machine: the same pixels always take the same
// decisions and make the same zlib calls, so with the same zlib (Debian 12's
// 1.2.13) they give the same bytes.

constexpr size_t kStripBytes = size_t{2} << 20;  // filtered bytes per independently deflated strip
constexpr size_t kBandBytes = 256 * 1024;         // filtered bytes prepared at a time
constexpr size_t kUnitBytes = 512;                // granularity of the noisy/plain decision
constexpr size_t kMinNoisyUnits = 8;              // 4 KiB: shorter noisy stretches stay with level 1
constexpr size_t kIdatBytes = 256 * 1024;         // data bytes per IDAT chunk
constexpr unsigned kMaxThreads = 8;               // when the caller leaves it to us
constexpr unsigned kMaxThreadsAsked = 64;         // when it asks for a number
constexpr int kLevel = 1;
constexpr int kMemLevel = 8;
constexpr int kWindowBits = 15;
constexpr uint8_t kFilterUp = 2;
constexpr size_t kMaxFeed = size_t{1} << 30;  // deflate counts its buffers in 32 bits
constexpr size_t kOutBlockBytes = 64 * 1024;  // room for deflate data handed to a strip at a time
constexpr size_t kZlibBytes = 384 * 1024;     // zlib state of one worker (1.2.13 asks for about 262 KiB)
constexpr size_t kCacheLine = 64;

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t chunk_crc(const uint8_t* type_and_data, size_t n) {
    return static_cast<uint32_t>(crc32_z(crc32_z(0, Z_NULL, 0), type_and_data, n));
}

// Appends one whole chunk. Throws std::bad_alloc.
void append_chunk(std::vector<uint8_t>& out, const char (&type)[5], const uint8_t* data, size_t n) {
    const size_t at = out.size();
    out.resize(at + 12 + n);
    put_be32(&out[at], static_cast<uint32_t>(n));
    std::memcpy(&out[at + 4], type, 4);
    if (n != 0) std::memcpy(&out[at + 8], data, n);
    put_be32(&out[at + 8 + n], chunk_crc(&out[at + 4], n + 4));
}

// Filter Up: each byte minus the byte above it (nothing above the first row).
void filter_up(const uint8_t* row, const uint8_t* above, size_t n, uint8_t* out) {
    *out++ = kFilterUp;
    if (above == nullptr) {
        std::memcpy(out, row, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - above[i]);
}

// For each kUnitBytes of `data`: whether it is noisy, after short noisy
// stretches are given back to level 1. `noisy` has room for every unit.
void mark_noisy(const uint8_t* data, size_t n, std::vector<uint8_t>& noisy) {
    const size_t units = (n + kUnitBytes - 1) / kUnitBytes;
    noisy.resize(units);
    for (size_t u = 0; u < units; ++u) {
        const uint8_t* q = data + u * kUnitBytes;
        const size_t len = std::min(kUnitBytes, n - u * kUnitBytes);
        size_t zeros = 0;
        for (size_t i = 0; i < len; ++i) zeros += q[i] == 0 ? 1 : 0;
        noisy[u] = zeros * 2 < len ? 1 : 0;
    }
    for (size_t u = 0; u < units;) {
        size_t v = u;
        while (v < units && noisy[v] == noisy[u]) ++v;
        if (noisy[u] != 0 && v - u < kMinNoisyUnits) std::fill(noisy.begin() + u, noisy.begin() + v, 0);
        u = v;
    }
}

// Rows [y0, y1) filtered and deflated as raw deflate data (no zlib header or
// check value); the last strip of the picture carries the final block. The
// data is in the scratch blocks the strip took, in the order it took them,
// then in `spill`.
struct Strip {
    size_t y0 = 0, y1 = 0;
    uint32_t adler = 1;          // Adler-32 of the filtered bytes
    std::vector<uint8_t> spill;  // deflate data that found no scratch block left
    const char* error = nullptr;
};

// Scratch room set aside for a strip's deflate data: three quarters of the
// filtered bytes, which a screenshot or a photo needs far from all of, plus
// the strip's last, partly used block. Noise that does not compress goes on
// into the strip's spill.
size_t strip_room(size_t filtered) { return filtered / 4 * 3 + 2 * kOutBlockBytes; }

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

// All the memory the deflating of the strips touches, in one allocation the
// calling thread makes before any helper starts: each worker's band and
// zlib state, then the room for the deflate data, handed out in blocks in
// the order the strips ask for them.
//
// A helper thread that allocated would get a malloc arena of its own, whose
// memory glibc hands back to the system when the thread's buffers are freed,
// so that every picture faulted all of it in again; and memory fresh from
// the system comes a 4 KiB page at a time unless it asks for huge pages. The
// blocks go out from the front, so the memory touched is about what deflate
// writes, in a few huge pages.
class Scratch {
public:
    static constexpr size_t kNone = SIZE_MAX;

    // Throws std::bad_alloc.
    Scratch(size_t workers, size_t band_bytes, size_t blocks)
        : band_bytes_(round_up(band_bytes, kCacheLine)),
          zlib_at_(workers * band_bytes_),
          blocks_at_(zlib_at_ + workers * kZlibBytes),
          blocks_(blocks),
          owner_(blocks),
          used_(blocks) {
        const size_t bytes = blocks_at_ + blocks * kOutBlockBytes;
        // A large one from a huge page boundary, so that every huge page of
        // it can be one.
        const size_t align = bytes >= 2 * kHugePageBytes ? kHugePageBytes : kCacheLine;
        mem_ = std::make_unique_for_overwrite<uint8_t[]>(bytes + align);
        const auto at = reinterpret_cast<uintptr_t>(mem_.get());
        base_ = mem_.get() + (round_up(at, align) - at);
        advise_huge_pages(base_, bytes);
    }

    uint8_t* band(size_t worker) const { return base_ + worker * band_bytes_; }
    uint8_t* zlib(size_t worker) const { return base_ + zlib_at_ + worker * kZlibBytes; }

    // The next free block, now strip `s`'s, or kNone when all are taken.
    size_t take(size_t s) {
        const size_t b = next_.fetch_add(1, std::memory_order_relaxed);
        if (b >= blocks_) return kNone;
        owner_[b] = s;
        return b;
    }
    uint8_t* block(size_t b) const { return base_ + blocks_at_ + b * kOutBlockBytes; }
    void set_used(size_t b, size_t n) { used_[b] = n; }

    // After every strip is done.
    size_t taken() const { return std::min(next_.load(std::memory_order_relaxed), blocks_); }
    size_t owner(size_t b) const { return owner_[b]; }
    size_t used(size_t b) const { return used_[b]; }

private:
    size_t band_bytes_;
    size_t zlib_at_;
    size_t blocks_at_;
    size_t blocks_;
    std::unique_ptr<uint8_t[]> mem_;
    uint8_t* base_ = nullptr;
    std::atomic<size_t> next_{0};
    std::vector<size_t> owner_;
    std::vector<size_t> used_;
};

// zlib's memory for one stream, cut from the worker's part of the scratch
// (and from the heap only if a zlib wanted more).
struct ZlibMemory {
    uint8_t* block = nullptr;
    size_t used = 0;
};

voidpf zlib_alloc(voidpf opaque, uInt items, uInt size) {
    auto* m = static_cast<ZlibMemory*>(opaque);
    const size_t n = round_up(size_t{items} * size, kCacheLine);
    if (kZlibBytes - m->used >= n) {
        void* p = m->block + m->used;
        m->used += n;
        return p;
    }
    return std::malloc(size_t{items} * size);
}

void zlib_free(voidpf opaque, voidpf p) {
    auto* m = static_cast<ZlibMemory*>(opaque);
    const auto* b = static_cast<const uint8_t*>(p);
    if (b < m->block || b >= m->block + kZlibBytes) std::free(p);
}

// Deflates strips, one after the other, with one z_stream reset for each.
// Set up by the calling thread (nothing here allocates afterwards unless the
// scratch runs out of blocks). Each worker has cache lines of its own:
// deflate updates the z_stream at every step, and two of them sharing a line
// would have the threads take it from each other.
class alignas(kCacheLine) StripWorker {
public:
    StripWorker(Scratch& scratch, size_t index, size_t band_bytes)
        : scratch_(scratch), band_(scratch.band(index)), band_bytes_(band_bytes) {
        memory_.block = scratch.zlib(index);
        noisy_.reserve(band_bytes / kUnitBytes + 1);
    }
    StripWorker(const StripWorker&) = delete;
    StripWorker& operator=(const StripWorker&) = delete;
    ~StripWorker() {
        if (live_) deflateEnd(&zs_);
    }

    bool init() {
        zs_.zalloc = zlib_alloc;
        zs_.zfree = zlib_free;
        zs_.opaque = &memory_;
        const int rc = deflateInit2(&zs_, kLevel, Z_DEFLATED, -kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
        if (rc != Z_OK) return fail(rc);
        live_ = true;
        return true;
    }

    const char* error() const { return error_; }

    // Strip number `s` of the picture. Returns false with strip.error set
    // when zlib fails; throws std::bad_alloc (only when the scratch ran out
    // of blocks).
    bool deflate_strip(const Rgba& image, size_t s, bool last, Strip& strip) {
        strip_ = &strip;
        index_ = s;
        if (!start_strip() || !fill(image, strip) || !pump(nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH)) {
            strip.error = error_;
            return false;
        }
        end_output();
        return true;
    }

private:
    Scratch& scratch_;
    uint8_t* band_;
    size_t band_bytes_;
    ZlibMemory memory_;
    z_stream zs_{};
    bool live_ = false;
    int strategy_ = Z_DEFAULT_STRATEGY;
    const char* error_ = "zlib error";
    std::vector<uint8_t> noisy_;
    Strip* strip_ = nullptr;
    size_t index_ = 0;
    size_t block_ = Scratch::kNone;  // the scratch block deflate writes into
    bool spilling_ = false;          // into strip_->spill instead

    bool fail(int rc) {
        error_ = zs_.msg != nullptr ? zs_.msg : rc == Z_MEM_ERROR ? "内存不足" : "zlib error";
        return false;
    }

    // Back to the state of a fresh stream, whatever strip came before: the
    // bytes of a strip never depend on which worker deflated it.
    bool start_strip() {
        if (const int rc = deflateReset(&zs_); rc != Z_OK) return fail(rc);
        if (const int rc = deflateParams(&zs_, kLevel, Z_DEFAULT_STRATEGY); rc != Z_OK) return fail(rc);
        strategy_ = Z_DEFAULT_STRATEGY;
        block_ = Scratch::kNone;
        spilling_ = false;
        zs_.next_out = nullptr;
        zs_.avail_out = 0;  // the first deflate call takes a block
        return true;
    }

    bool fill(const Rgba& image, Strip& strip) {
        const size_t stride = size_t{image.width} * 4;
        const size_t line = stride + 1;
        const size_t band_rows = band_bytes_ / line;
        const uint8_t* pixels = image.pixels.data();
        for (size_t y0 = strip.y0; y0 < strip.y1; y0 += band_rows) {
            const size_t rows = std::min(band_rows, strip.y1 - y0);
            for (size_t r = 0; r < rows; ++r) {
                const size_t y = y0 + r;
                filter_up(pixels + y * stride, y == 0 ? nullptr : pixels + (y - 1) * stride, stride,
                          band_ + r * line);
            }
            const size_t n = rows * line;
            strip.adler = static_cast<uint32_t>(adler32_z(strip.adler, band_, n));
            mark_noisy(band_, n, noisy_);
            for (size_t u = 0; u < noisy_.size();) {
                size_t v = u;
                while (v < noisy_.size() && noisy_[v] == noisy_[u]) ++v;
                const size_t from = u * kUnitBytes;
                const size_t to = std::min(v * kUnitBytes, n);
                if (!use_rle(noisy_[u] != 0) || !write(band_ + from, to - from)) return false;
                u = v;
            }
        }
        return true;
    }

    // Codes the bytes that follow with run-length coding or with level 1.
    bool use_rle(bool rle) {
        const int strategy = rle ? Z_RLE : Z_DEFAULT_STRATEGY;
        if (strategy == strategy_) return true;
        // deflateParams ends the current block itself, but only as far as the
        // output space allows; ending it here first leaves it nothing to write.
        if (!pump(nullptr, 0, Z_BLOCK)) return false;
        if (const int rc = deflateParams(&zs_, kLevel, strategy); rc != Z_OK) return fail(rc);
        strategy_ = strategy;
        return true;
    }

    bool write(const uint8_t* data, size_t n) {
        while (n > 0) {
            const size_t part = std::min(n, kMaxFeed);
            if (!pump(data, part, Z_NO_FLUSH)) return false;
            data += part;
            n -= part;
        }
        return true;
    }

    static constexpr uInt kFlushRoom = 6;

    // deflate has filled the room it had (or all but the few bytes a flush
    // must not start in): the next scratch block, or, once there is none
    // left, the end of the spill grown by half.
    void more_room() {
        if (!spilling_) {
            if (block_ != Scratch::kNone) scratch_.set_used(block_, kOutBlockBytes - zs_.avail_out);
            zs_.avail_out = 0;  // what was left of the block stays unused
            block_ = scratch_.take(index_);
            if (block_ != Scratch::kNone) {
                zs_.next_out = scratch_.block(block_);
                zs_.avail_out = static_cast<uInt>(kOutBlockBytes);
                return;
            }
            spilling_ = true;
        }
        std::vector<uint8_t>& spill = strip_->spill;
        const size_t used = spill.size() - zs_.avail_out;
        const size_t room = std::clamp<size_t>(used / 2, 64 * 1024, kMaxFeed);
        spill.resize(used + room);
        zs_.next_out = spill.data() + used;
        zs_.avail_out = static_cast<uInt>(room);
    }

    // Records how much of the last block or of the spill deflate used.
    void end_output() {
        if (spilling_)
            strip_->spill.resize(strip_->spill.size() - zs_.avail_out);
        else if (block_ != Scratch::kNone)
            scratch_.set_used(block_, kOutBlockBytes - zs_.avail_out);
    }

    // Runs deflate over `data` until it has taken all of it and, for a flush,
    // written all it owes.
    bool pump(const uint8_t* data, size_t n, int flush) {
        zs_.next_in = const_cast<Bytef*>(data);  // zlib's API is not const
        zs_.avail_in = static_cast<uInt>(n);
        for (;;) {
            // A flush that starts with fewer than seven bytes of room can end
            // in a second flush marker; where the room ends depends on how the
            // strips shared the scratch, so the bytes would too.
            if (zs_.avail_out == 0 || (flush != Z_NO_FLUSH && zs_.avail_out <= kFlushRoom)) more_room();
            const int rc = deflate(&zs_, flush);
            if (rc == Z_STREAM_END) return true;
            if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(rc);
            if (zs_.avail_out != 0) {
                // Room left over: all input is taken and any flush complete.
                if (flush != Z_FINISH && zs_.avail_in == 0) return true;
                if (rc == Z_BUF_ERROR) return fail(rc);
            }
        }
    }
};

// Deflates every strip, each worker on a thread of its own (the first on
// this one). Never throws: a strip that fails keeps its error.
void deflate_strips(const Rgba& image, std::vector<Strip>& strips,
                    std::vector<std::unique_ptr<StripWorker>>& workers) {
    std::atomic<size_t> next{0};
    auto work = [&](StripWorker& worker) noexcept {
        for (size_t i; (i = next.fetch_add(1)) < strips.size();) {
            try {
                worker.deflate_strip(image, i, i + 1 == strips.size(), strips[i]);
            } catch (...) {  // bad_alloc
                strips[i].error = "内存不足";
            }
        }
    };
    std::vector<std::thread> threads;
    try {
        threads.reserve(workers.size() - 1);
        for (size_t i = 1; i < workers.size(); ++i) threads.emplace_back(work, std::ref(*workers[i]));
    } catch (...) {
        // Fewer threads than hoped (none at worst): the ones there, this one
        // included, take every strip all the same.
    }
    work(*workers[0]);
    for (std::thread& t : threads) t.join();
}

// Appends a byte stream as IDAT chunks of kIdatBytes (the last one shorter).
class IdatWriter {
public:
    explicit IdatWriter(std::vector<uint8_t>& out) : out_(out) {}

    void add(const uint8_t* p, size_t n) {
        while (n > 0) {
            if (fill_ == kIdatBytes) seal();
            if (fill_ == 0) {
                at_ = out_.size();
                out_.resize(at_ + 8);
            }
            const size_t part = std::min(n, kIdatBytes - fill_);
            out_.insert(out_.end(), p, p + part);
            fill_ += part;
            p += part;
            n -= part;
        }
    }

    void seal() {
        if (fill_ == 0) return;
        uint8_t* c = out_.data() + at_;
        put_be32(c, static_cast<uint32_t>(fill_));
        std::memcpy(c + 4, "IDAT", 4);
        const uint32_t crc = chunk_crc(c + 4, fill_ + 4);
        out_.resize(out_.size() + 4);
        put_be32(out_.data() + out_.size() - 4, crc);
        fill_ = 0;
    }

private:
    std::vector<uint8_t>& out_;
    size_t at_ = 0;
    size_t fill_ = 0;
};

// The scratch for the strips; when the room for their deflate data cannot
// be had in one piece, one without it (the strips then spill onto the heap).
// Throws std::bad_alloc.
std::unique_ptr<Scratch> make_scratch(size_t workers, size_t band_bytes, size_t room) {
    try {
        return std::make_unique<Scratch>(workers, band_bytes, room / kOutBlockBytes);
    } catch (const std::bad_alloc&) {
        return std::make_unique<Scratch>(workers, band_bytes, 0);
    }
}

unsigned default_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads); }

// Returns false with `error` set when zlib fails; throws std::bad_alloc.
bool write_png(const Rgba& image, unsigned max_threads, std::vector<uint8_t>& out, const char** error) {
    const size_t line = size_t{image.width} * 4 + 1;
    const size_t strip_rows = std::max<size_t>(kStripBytes / line, 1);
    std::vector<Strip> strips((image.height + strip_rows - 1) / strip_rows);
    size_t room = 0;
    for (size_t i = 0; i < strips.size(); ++i) {
        Strip& s = strips[i];
        s.y0 = i * strip_rows;
        s.y1 = std::min<size_t>(s.y0 + strip_rows, image.height);
        room += strip_room((s.y1 - s.y0) * line);
    }
    const size_t band_rows = std::clamp<size_t>(kBandBytes / line, 1, strip_rows);
    const size_t threads = std::min<size_t>(strips.size(), max_threads);
    const std::unique_ptr<Scratch> scratch = make_scratch(threads, band_rows * line, room);
    std::vector<std::unique_ptr<StripWorker>> workers;
    for (size_t i = 0; i < threads; ++i) {
        workers.push_back(std::make_unique<StripWorker>(*scratch, i, band_rows * line));
        if (!workers.back()->init()) {
            *error = workers.back()->error();
            return false;
        }
    }
    deflate_strips(image, strips, workers);

    size_t compressed = 0;
    uint32_t adler = 1;
    for (const Strip& s : strips) {
        if (s.error != nullptr) {
            *error = s.error;
            return false;
        }
        compressed += s.spill.size();
        const size_t filtered = size_t{s.y1 - s.y0} * line;
        adler = static_cast<uint32_t>(adler32_combine(adler, s.adler, static_cast<z_off_t>(filtered)));
    }
    // The blocks of each strip, in the order it took them.
    std::vector<std::vector<size_t>> blocks(strips.size());
    for (size_t b = 0; b < scratch->taken(); ++b) {
        blocks[scratch->owner(b)].push_back(b);
        compressed += scratch->used(b);
    }

    reserve_large(out, compressed + compressed / kIdatBytes * 12 + 128);
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.resize(sizeof kSignature);
    std::memcpy(out.data(), kSignature, sizeof kSignature);
    uint8_t ihdr[13];
    put_be32(ihdr, image.width);
    put_be32(ihdr + 4, image.height);
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 6;   // colour type RGBA
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering (one filter byte per row)
    ihdr[12] = 0;  // not interlaced
    append_chunk(out, "IHDR", ihdr, sizeof ihdr);

    IdatWriter idat(out);
    // zlib header: deflate with a 32 KiB window, no preset dictionary, the
    // check bits making it a multiple of 31.
    static constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};
    idat.add(kZlibHeader, sizeof kZlibHeader);
    for (size_t i = 0; i < strips.size(); ++i) {
        for (size_t b : blocks[i]) idat.add(scratch->block(b), scratch->used(b));
        idat.add(strips[i].spill.data(), strips[i].spill.size());
    }
    uint8_t check[4];
    put_be32(check, adler);
    idat.add(check, sizeof check);
    idat.seal();
    append_chunk(out, "IEND", nullptr, 0);
    return true;
}

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

bool has_signature(std::span<const uint8_t> bytes) {
    return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
}

}  // namespace

Result<std::vector<uint8_t>> encode_png(const Rgba& image, unsigned max_threads) {
    if (image.width == 0 || image.height == 0 || image.width > kPngMaxDim || image.height > kPngMaxDim)
        return err("PNG 编码失败: 图片尺寸无效");
    if (uint64_t{image.width} * image.height * 4 != image.pixels.size())
        return err("PNG 编码失败: 像素数据长度与尺寸不符");

    std::vector<uint8_t> out;
    const char* error = nullptr;
    try {
        const unsigned threads = max_threads == 0 ? default_threads() : std::min(max_threads, kMaxThreadsAsked);
        if (!write_png(image, threads, out, &error)) return err(std::string("PNG 编码失败: ") + error);
    } catch (const std::exception&) {  // bad_alloc, or length_error past max_size
        return err("PNG 编码失败: 内存不足");
    }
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
    // Every chunk's CRC-32 is checked, which catches a damaged file; the
    // zlib stream's own Adler-32 over the inflated pixels adds nothing to
    // that and costs about a sixth of the decode.
    png_set_option(g.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);

    Header h{};
    if (!read_header(g.png, g.info, &h)) return err(st.msg);
    if (!limits.admits(h.width, h.height)) return err("图片尺寸过大");

    Rgba img;
    img.width = h.width;
    img.height = h.height;
    try {
        const size_t n = static_cast<size_t>(h.width) * h.height * 4;
        reserve_large(img.pixels, n);
        img.pixels.resize(n);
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

// One RGBA pixel in float: four lanes of one SSE/NEON register, so that a tap
// is one multiply and one add (GCC and Clang vector extension, plain C++
// arithmetic elsewhere).
using Px = float __attribute__((vector_size(16)));

// The factor that premultiplies a pixel of each alpha: a / 255 for the colour,
// 1 for the alpha itself.
struct AlphaScale {
    Px k[256];
    AlphaScale() {
        for (int a = 0; a < 256; ++a) {
            const float f = static_cast<float>(a) / 255.0f;
            k[a] = Px{f, f, f, 1.0f};
        }
    }
};

// Source row `s` (in_w pixels) premultiplied, into `row`.
void premultiply_row(const uint8_t* s, size_t in_w, Px* row) {
    static const AlphaScale scale;
    size_t x = 0;
#if defined(__SSE2__)
    // Four pixels at a time: bytes widened to 32-bit lanes and converted in
    // one step each, where plain code converts every byte on its own.
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= in_w; x += 4, s += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i lo = _mm_unpacklo_epi8(v, zero);
        const __m128i hi = _mm_unpackhi_epi8(v, zero);
        row[x] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)) * scale.k[s[3]];
        row[x + 1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)) * scale.k[s[7]];
        row[x + 2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)) * scale.k[s[11]];
        row[x + 3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)) * scale.k[s[15]];
    }
#endif
    for (; x < in_w; ++x, s += 4)
        row[x] = Px{static_cast<float>(s[0]), static_cast<float>(s[1]), static_cast<float>(s[2]),
                    static_cast<float>(s[3])} *
                 scale.k[s[3]];
}

// One output pixel of the horizontal pass: the weighted sum of `count` source
// pixels. Two sums halve the wait on each add.
Px weighted_sum(const float* w, const Px* p, uint32_t count) {
    Px a = {0, 0, 0, 0};
    Px b = {0, 0, 0, 0};
    uint32_t k = 0;
    for (; k + 1 < count; k += 2) {
        a += w[k] * p[k];
        b += w[k + 1] * p[k + 1];
    }
    if (k < count) a += w[k] * p[k];
    return a + b;
}

}  // namespace

// Works on premultiplied alpha: colour under a transparent pixel carries no
// weight, so edges against transparency keep their colour instead of fading
// towards whatever the transparent pixels happen to hold. The weights of each
// output column and row are worked out once (make_taps); the horizontal pass,
// which sees every source pixel, runs on whole pixels in vector registers.
Rgba resize_lanczos3(const Rgba& src, uint32_t width, uint32_t height) {
    Rgba dst;
    dst.width = std::max<uint32_t>(width, 1);
    dst.height = std::max<uint32_t>(height, 1);
    const size_t out_w = dst.width, out_h = dst.height;
    dst.pixels.assign(out_w * out_h * 4, 0);
    const size_t in_w = src.width, in_h = src.height;
    if (in_w == 0 || in_h == 0 || src.pixels.size() != in_w * in_h * 4) return dst;

    // Horizontal pass: source rows, premultiplied, to out_w columns. A source
    // row is filtered when the first output row needs it and kept in a ring
    // of as many rows as the tallest vertical window (the windows move down
    // monotonically), which stays in cache where a whole intermediate picture
    // would not.
    const Taps tx = make_taps(src.width, dst.width);
    const Taps ty = make_taps(src.height, dst.height);
    const size_t ring_rows = *std::max_element(ty.count.begin(), ty.count.end());
    std::vector<Px> ring(ring_rows * out_w);
    std::vector<size_t> ring_row(ring_rows, SIZE_MAX);  // source row held by each slot
    std::vector<Px> row(in_w);
    auto filtered = [&](size_t y) -> const Px* {
        Px* m = ring.data() + (y % ring_rows) * out_w;
        if (ring_row[y % ring_rows] == y) return m;
        premultiply_row(src.pixels.data() + y * in_w * 4, in_w, row.data());
        for (size_t x = 0; x < out_w; ++x)
            m[x] = weighted_sum(tx.weights.data() + tx.offset[x], row.data() + tx.first[x], tx.count[x]);
        ring_row[y % ring_rows] = y;
        return m;
    };

    // Vertical pass, then back to straight alpha.
    std::vector<Px> acc(out_w);
    for (size_t y = 0; y < out_h; ++y) {
        std::fill(acc.begin(), acc.end(), Px{0, 0, 0, 0});
        const float* w = ty.weights.data() + ty.offset[y];
        for (uint32_t k = 0; k < ty.count[y]; ++k) {
            const Px* m = filtered(size_t{ty.first[y]} + k);
            const float wk = w[k];
            for (size_t x = 0; x < out_w; ++x) acc[x] += wk * m[x];
        }
        uint8_t* d = dst.pixels.data() + y * out_w * 4;
        for (size_t x = 0; x < out_w; ++x) {
            const double a = acc[x][3];
            const uint8_t alpha = to_byte(a);
            d[x * 4 + 3] = alpha;
            if (alpha == 0) continue;  // colour of an invisible pixel stays 0
            for (int c = 0; c < 3; ++c) d[x * 4 + c] = to_byte(acc[x][c] * 255.0 / a);
        }
    }
    return dst;
}

}  // namespace quorvel::png
