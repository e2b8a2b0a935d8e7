#include "platform/gtk/downloads.hpp"

#include <string>

namespace quorvel::platform::gtk {

std::filesystem::path download_destination(const std::filesystem::path& dir, std::string_view suggested,
                                           const std::function<bool(const std::filesystem::path&)>& exists) {
    // A page names the file; it never picks the folder.
    const size_t cut = suggested.find_last_of("/\\");
    std::string base(cut == std::string_view::npos ? suggested : suggested.substr(cut + 1));
    if (base.empty() || base == "." || base == "..") base = "download";
    std::filesystem::path candidate = dir / base;
    if (!exists(candidate)) return candidate;

    // "lib.json" -> "lib (2).json"; a name that starts with its only dot
    // (".hidden") has no extension.
    const size_t dot = base.find_last_of('.');
    const bool has_ext = dot != std::string::npos && dot > 0;
    const std::string stem = has_ext ? base.substr(0, dot) : base;
    const std::string ext = has_ext ? base.substr(dot) : std::string();
    for (int n = 2;; ++n) {
        candidate = dir / (stem + " (" + std::to_string(n) + ")" + ext);
        if (!exists(candidate)) return candidate;
    }
}

}  // namespace quorvel::platform::gtk
