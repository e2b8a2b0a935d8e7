#pragma once
// PNG over libpng, and image resampling.
//
// encode_png is deterministic: fixed compression level and filter choice, no
// time, text or gamma chunks, so the same pixels always give the same bytes
// (content hashes of images depend on it). decode_png checks width, height and
// pixel-byte limits from the header before allocating anything.

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace quorvel::png {

// 8-bit RGBA, rows top to bottom, no padding: pixels.size() == width*height*4.
struct Rgba {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

struct DecodeLimits {
    uint32_t max_width = 16384;
    uint32_t max_height = 16384;
    uint64_t max_pixel_bytes = 256ull * 1024 * 1024;

    // Whether a picture of this size may be decoded; an empty one may not.
    bool admits(uint64_t width, uint64_t height) const {
        return width > 0 && height > 0 && width <= max_width && height <= max_height &&
               width * height <= max_pixel_bytes / 4;
    }
};

// On at most `max_threads` threads (0: as many as the machine has, up to 8).
// The bytes never depend on the count; tests hold it to that.
Result<std::vector<uint8_t>> encode_png(const Rgba& image, unsigned max_threads = 0);
Result<Rgba> decode_png(std::span<const uint8_t> bytes, const DecodeLimits& limits = {});

// Reads width and height from the header only (no pixel decode).
Result<std::pair<uint32_t, uint32_t>> png_size(std::span<const uint8_t> bytes);

// Lanczos3 resampling to the given size (each at least 1). When shrinking, the
// filter's support widens with the scale factor so every source pixel counts.
Rgba resize_lanczos3(const Rgba& src, uint32_t width, uint32_t height);

}  // namespace quorvel::png
