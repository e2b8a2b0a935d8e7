#pragma once
// Start at log-on on a freedesktop desktop: an XDG autostart entry, a
// Desktop Entry file in $XDG_CONFIG_HOME/autostart (else ~/.config/autostart)
// that starts the executable without arguments.
//
// Plain file work; any thread, but the shell calls it on the main thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quorvel::platform::gtk {

// The folder of autostart entries from the two environment values (absent or
// relative values count as unset); absent when neither gives an absolute path.
std::optional<std::filesystem::path> autostart_dir(const std::optional<std::string>& xdg_config_home,
                                                   const std::optional<std::string>& home);

// One argument of an Exec key, quoted as the Desktop Entry specification
// asks (double quotes; '"', '`', '$' and '\' escaped by a backslash), then
// escaped as a string value ('\' doubled, control characters as \n \t \r)
// with '%' doubled for the field codes. The result goes after "Exec=".
std::string desktop_exec_quote(std::string_view argument);

// The arguments of an Exec value as written in the file (string escapes
// undone, quoting resolved, "%%" read as '%'); fails on an unterminated quote,
// a field code, or a reserved character outside quotes.
Result<std::vector<std::string>> parse_desktop_exec(std::string_view value);

// The whole entry for `executable`, named `app_name`.
std::string autostart_entry_text(std::string_view app_name, const std::filesystem::path& executable);

class Autostart {
public:
    // `file` is the entry's full path (autostart_dir() / "quorvel.desktop").
    Autostart(std::filesystem::path file, std::string app_name, std::filesystem::path executable);

    // True when the entry exists, is not hidden or disabled, and its Exec
    // starts exactly this executable with no arguments. A missing file is
    // false, not an error; an unreadable one is an error.
    Result<bool> is_enabled() const;
    // Whether the file is there at all, whatever it holds.
    Result<bool> exists() const;
    // Writes the entry (creating the folder) through a temporary file and a
    // rename, so a reader never sees half of it.
    Status enable() const;
    // Removes the entry whatever it holds; a missing entry is success.
    Status disable() const;

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    std::string app_name_;
    std::filesystem::path executable_;
};

}  // namespace quorvel::platform::gtk
