#pragma once
// Pictures as other programs put them on the clipboard, for the tests of the
// formats other than PNG.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <vector>

#include "base/png.hpp"
#include "platform/gtk/x11_formats.hpp"

namespace quorvel::desktop_test {

using Bytes = std::vector<uint8_t>;

// An opaque picture with every pixel different.
inline png::Rgba gradient(uint32_t w, uint32_t h) {
    png::Rgba image{w, h, {}};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            image.pixels.insert(image.pixels.end(), {static_cast<uint8_t>(x * 255 / (w - 1)),
                                                     static_cast<uint8_t>(y * 255 / (h - 1)),
                                                     static_cast<uint8_t>((x + y) * 4), 255});
        }
    }
    return image;
}

// A BMP file: the file header before the bitmap block Windows programs copy.
inline Bytes bmp_file(const png::Rgba& image) {
    const Bytes dib = platform::gtk::dib_from_rgba(image);
    const uint32_t size = static_cast<uint32_t>(14 + dib.size());
    Bytes file{'B', 'M'};
    for (uint32_t v : {size, 0u, 14u + 40u}) {
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    file.insert(file.end(), dib.begin(), dib.end());
    return file;
}

// `image` saved by GdkPixbuf as `type` ("jpeg", "tiff", "ico"); empty when
// it cannot.
inline Bytes saved(const png::Rgba& image, const char* type) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(image.width), static_cast<int>(image.height),
                                                 static_cast<int>(image.width * 4), nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    const bool ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr);
    g_object_unref(pixbuf);
    Bytes out;
    if (ok) out.assign(buffer, buffer + size);
    g_free(buffer);
    return out;
}

// The pixels GdkPixbuf reads from `bytes`, as opaque RGBA; empty when none.
inline std::vector<uint8_t> opaque_pixels_of(const Bytes& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    std::vector<uint8_t> out;
    if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
        const int channels = gdk_pixbuf_get_n_channels(p);
        const int stride = gdk_pixbuf_get_rowstride(p);
        const guint8* px = gdk_pixbuf_read_pixels(p);
        for (int y = 0; y < gdk_pixbuf_get_height(p); ++y) {
            for (int x = 0; x < gdk_pixbuf_get_width(p); ++x) {
                const guint8* q = px + y * stride + x * channels;
                out.insert(out.end(), {q[0], q[1], q[2], 255});
            }
        }
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return out;
}

}  // namespace quorvel::desktop_test
