#pragma once
// Where a file a page hands over (an export) is saved: the user's download
// folder, under the page's suggested name reduced to a base name, never over
// a file that is already there.

#include <filesystem>
#include <functional>
#include <string_view>

namespace quorvel::platform::gtk {

// The path for `suggested` inside `dir`: its last path component (either
// separator), "download" when nothing usable is left ("", ".", ".."), and
// " (2)", " (3)", ... before the extension while `exists` says the name is
// taken.
std::filesystem::path download_destination(const std::filesystem::path& dir, std::string_view suggested,
                                           const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace quorvel::platform::gtk
