#include "icon.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel::embed {

namespace {

struct Vec {
    double x, y;
};

struct Colour {
    double r, g, b;
};

constexpr Colour kTile{0x0e, 0x13, 0x1a};
constexpr Colour kCyan{0x06, 0xb6, 0xd4};

// Signed distance to a rounded rectangle given by its centre, half size and
// corner radius: negative inside.
double rounded_rect(Vec p, Vec centre, Vec half, double radius) {
    const double qx = std::abs(p.x - centre.x) - half.x + radius;
    const double qy = std::abs(p.y - centre.y) - half.y + radius;
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    const double inside = std::min(std::max(qx, qy), 0.0);
    return outside + inside - radius;
}

double segment(Vec p, Vec a, Vec b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// The colour of one point of the 48 x 48 design, or none (transparent).
// Layers bottom to top: the tile with its outline, the board outline, the
// clip tab (filled with the tile colour so the board's edge does not show
// through it), the three text lines.
bool sample(Vec p, Colour& out) {
    bool hit = false;
    const double tile = rounded_rect(p, {24, 24}, {22, 22}, 11);
    if (tile <= 0) out = kTile, hit = true;
    if (std::abs(tile) <= 0.75) out = kCyan, hit = true;

    constexpr double kHalfStroke = 0.85;
    if (std::abs(rounded_rect(p, {24, 25}, {7, 8.5}, 2.2)) <= kHalfStroke) out = kCyan, hit = true;
    const double tab = rounded_rect(p, {24, 16.5}, {3, 1.7}, 1.2);
    if (tab <= 0) out = kTile, hit = true;
    if (std::abs(tab) <= kHalfStroke) out = kCyan, hit = true;
    if (segment(p, {20.5, 22.5}, {27.5, 22.5}) <= kHalfStroke ||
        segment(p, {20.5, 26}, {27.5, 26}) <= kHalfStroke || segment(p, {20.5, 29.5}, {24.5, 29.5}) <= kHalfStroke)
        out = kCyan, hit = true;
    return hit;
}

uint8_t to_byte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

png::Rgba render_icon(uint32_t size) {
    constexpr int kSub = 4;
    png::Rgba img;
    img.width = img.height = size;
    img.pixels.assign(static_cast<size_t>(size) * size * 4, 0);
    const double scale = 48.0 / size;
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            double r = 0, g = 0, b = 0;
            int covered = 0;
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    const Vec p{(x + (sx + 0.5) / kSub) * scale, (y + (sy + 0.5) / kSub) * scale};
                    Colour c{};
                    if (!sample(p, c)) continue;
                    r += c.r, g += c.g, b += c.b;
                    ++covered;
                }
            }
            uint8_t* px = &img.pixels[(static_cast<size_t>(y) * size + x) * 4];
            if (covered == 0) continue;
            px[0] = to_byte(r / covered);
            px[1] = to_byte(g / covered);
            px[2] = to_byte(b / covered);
            px[3] = to_byte(255.0 * covered / (kSub * kSub));
        }
    }
    return img;
}

}  // namespace quorvel::embed
