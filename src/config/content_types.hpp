#pragma once
// The content type of a page file, from its name. Decided once, when the
// embedder builds the file table, and stored with each file; header-only so
// that the build-time embedder and the tests share the one mapping.
//
// Module scripts must be served as text/javascript: a web view refuses to run
// a module script of any non-script type.

#include <array>
#include <string_view>
#include <utility>

namespace quorvel::config {

inline constexpr std::string_view kDefaultContentType = "application/octet-stream";

inline constexpr std::string_view content_type_for_path(std::string_view path) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kByExtension{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain"},
    }};
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return kDefaultContentType;
    const std::string_view ext = name.substr(dot);
    for (const auto& [known, type] : kByExtension) {
        if (known.size() != ext.size()) continue;
        bool same = true;
        for (size_t i = 0; i < ext.size(); ++i) {
            char c = ext[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != known[i]) {
                same = false;
                break;
            }
        }
        if (same) return type;
    }
    return kDefaultContentType;
}

}  // namespace quorvel::config
