/*
 * Decodes pictures offered in formats other than PNG through GdkPixbuf into RGBA. decodable_types
 * builds, once, a map from each MIME type of the installed sized-format loaders to that format's
 * rank. picture_targets uses this map to order offered targets, with image/png ahead of all.
 * decode_picture feeds the bytes to a loader whose size-prepared signal reaches on_size with a
 * Probe on its stack, so an oversized picture is refused before pixels exist; an accepted 8-bit
 * RGB pixbuf is then copied out as packed RGBA.
 */
#include "platform/gtk/x11_images.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <map>

namespace quorvel::platform::gtk {
namespace {

// GdkPixbuf's formats whose loaders call the size function before they make
// the picture's pixels, most faithful first.
constexpr const char* kSizedFormats[] = {"bmp", "tiff", "gif", "webp", "ico", "jpeg"};

// Fed to the loader a piece at a time, so that after a refused size it is
// given nothing more to decode.
constexpr size_t kFeedBytes = 64 * 1024;

// MIME type -> rank in kSizedFormats, for the loaders installed here.
const std::map<std::string, size_t>& decodable_types() {
    // Built on the first call and kept for the process; the language makes that first
    // initialisation run once even when threads race.
    static const std::map<std::string, size_t> types = [] {
        std::map<std::string, size_t> out;
        GSList* formats = gdk_pixbuf_get_formats();
        for (GSList* f = formats; f; f = f->next) {
            auto* format = static_cast<GdkPixbufFormat*>(f->data);
            // Scalable formats have no pixel size of their own, so they are left out with the
            // disabled ones.
            if (gdk_pixbuf_format_is_disabled(format) || gdk_pixbuf_format_is_scalable(format)) continue;
            gchar* name = gdk_pixbuf_format_get_name(format);
            // The rank is the format name's index in kSizedFormats; a loader whose name is missing
            // or not listed gets none.
            const auto rank = std::find_if(std::begin(kSizedFormats), std::end(kSizedFormats),
                                           [&](const char* n) { return name && std::string_view(n) == name; });
            g_free(name);
            if (rank == std::end(kSizedFormats)) continue;
            gchar** mimes = gdk_pixbuf_format_get_mime_types(format);
            for (gchar** m = mimes; m && *m; ++m) {
                // The WebP loader also claims "audio/x-riff".
                if (std::string_view(*m).starts_with("image/")) {
                    // emplace keeps the first rank seen if two loaders claim one MIME type.
                    out.emplace(*m, static_cast<size_t>(rank - std::begin(kSizedFormats)));
                }
            }
            g_strfreev(mimes);
        }
        g_slist_free(formats);
        return out;
    }();
    return types;
}

// Shared between decode_picture and on_size for one decode; `limits` must be set before the signal
// is connected.
struct Probe {
    const png::DecodeLimits* limits = nullptr;
    int width = 0;
    int height = 0;
    bool refused = false;
};

// Negative sizes become huge unsigned ones, which no limit admits.
bool within(const png::DecodeLimits& limits, int64_t width, int64_t height) {
    return limits.admits(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
}

// The size is recorded even when admitted, so a later refusal can name it.
void on_size(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    probe->width = width;
    probe->height = height;
    if (within(*probe->limits, width, height)) return;
    probe->refused = true;
    // A size of 0 x 0 makes the loader stop before it makes any pixels.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

std::string error_text(const GError* error, const char* fallback) {
    return error && error->message ? error->message : fallback;
}

}  // namespace

std::vector<std::string> picture_targets(const std::set<std::string>& offered) {
    std::vector<std::pair<size_t, std::string>> ranked;
    for (const std::string& target : offered) {
        if (target == kPngTarget) {
            // PNG takes rank 0 and every other type its kSizedFormats index plus one, so "bmp"
            // (index 0) ranks 1 and "jpeg" (index 5) ranks 6; stable_sort keeps the set's
            // alphabetical order within one rank.
            ranked.emplace_back(0, target);
        } else if (auto it = decodable_types().find(target); it != decodable_types().end()) {
            ranked.emplace_back(it->second + 1, target);
        }
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [rank, target] : ranked) out.push_back(std::move(target));
    return out;
}

Result<png::Rgba> decode_picture(std::span<const uint8_t> bytes, std::string_view mime_type,
                                 const png::DecodeLimits& limits) {
    const std::string type(mime_type);
    // Refuses image/png and any type outside kSizedFormats, even where GdkPixbuf could load it.
    if (!decodable_types().count(type)) return err("no decoder for " + type);
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type(type.c_str(), &error);
    if (!loader) {
        Result<png::Rgba> none = err(error_text(error, "no decoder"));
        if (error) g_error_free(error);
        return none;
    }
    Probe probe;
    probe.limits = &limits;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size), &probe);

    bool written = true;
    // Writing stops at the first failed write or refusal; 150 KiB goes in as 64, 64 and 22 KiB,
    // and empty bytes write nothing.
    for (size_t at = 0; at < bytes.size() && written && !probe.refused; at += kFeedBytes) {
        written = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(kFeedBytes, bytes.size() - at), &error);
    }
    GError* close_error = nullptr;
    // After a failed write `error` already holds the cause, so close is given no error slot.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &close_error : nullptr);
    Result<png::Rgba> result = err("no picture");
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // A refusal is reported ahead of any write or close failure.
    if (probe.refused) {
        result = err("picture too large: " + std::to_string(probe.width) + " x " + std::to_string(probe.height));
    } else if (!written) {
        result = err(error_text(error, "the picture does not decode"));
    } else if (!closed) {
        result = err(error_text(close_error, "the picture is incomplete"));
    } else if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
               gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
               !within(limits, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf))) {
        result = err("no picture of a usable layout");
    } else {
        png::Rgba image;
        image.width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
        image.height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
        // Channels are 3, or 4 with alpha; rows may be padded, so each row starts at y times the
        // stride.
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
        const size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
        const guint8* src = gdk_pixbuf_read_pixels(pixbuf);
        image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
        uint8_t* dst = image.pixels.data();
        for (uint32_t y = 0; y < image.height; ++y) {
            const guint8* p = src + y * stride;
            for (uint32_t x = 0; x < image.width; ++x, p += channels, dst += 4) {
                dst[0] = p[0];
                dst[1] = p[1];
                dst[2] = p[2];
                dst[3] = alpha ? p[3] : 255;
            }
        }
        result = std::move(image);
    }
    // The pixbuf belongs to the loader, so it is released only after the copy.
    g_object_unref(loader);
    if (error) g_error_free(error);
    if (close_error) g_error_free(close_error);
    return result;
}

}  // namespace quorvel::platform::gtk
