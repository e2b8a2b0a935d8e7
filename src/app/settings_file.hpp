#pragma once
// The settings file "settings.json" in the data directory, and the JSON forms
// of a Settings record.
//
// File format: UTF-8 without a byte-order mark; pretty JSON with a two-space
// indent, every key of every record in declaration order (nothing omitted,
// nothing added), non-ASCII text written as it is, "[]" for an empty list, no
// line end after the final "}". The file is always written whole: a
// temporary "settings.json.tmp" (mode 0600) is written, flushed to the disk
// with its folder, and renamed over "settings.json", so a reader (or a power
// cut) sees either the previous file or the complete new one.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/json_strict.hpp"
#include "base/result.hpp"
#include "app/settings.hpp"

namespace quorvel::app {

inline constexpr const char* kSettingsFileName = "settings.json";
inline constexpr const char* kSettingsTempFileName = "settings.json.tmp";
// Where start-up keeps a settings file it could not read, before any save can
// replace it: it may hold the only copy of the vault's salt. A later copy,
// while this name is taken, gets "-" and the UTC time added
// ("settings.json.bad-20261213T162600Z", then "…Z-2" within the same second).
inline constexpr const char* kSettingsBadFileName = "settings.json.bad";

// The record as an ordered JSON object, keys in declaration order.
json::OrderedJson settings_to_json(const Settings& settings);

// The exact text of the settings file.
std::string settings_file_text(const Settings& settings);

// The compact form that answers get_settings and save_settings: the same
// members in the same order, no white space between tokens.
std::string settings_reply_json(const Settings& settings);

// Stores `settings` as the settings file of `data_dir`. Takes no lock and
// reads nothing else; the caller chooses the copy it passes. Failures:
// "写入设置失败: <OS text>" when the temporary file cannot be written
// ("settings.json" untouched; the temporary file may stay, partly written),
// "保存设置失败: <OS text>" when the rename fails ("settings.json" untouched,
// the complete temporary file stays). Nothing is logged.
Status write_settings_file(const std::filesystem::path& data_dir, const Settings& settings);

// Start-up's one read of the settings file. A missing file gives the defaults
// silently. A file that cannot be read (anything but a regular file counts
// so: a pipe there is never waited for) or does not parse also gives the
// defaults, with a WARN line (target quorvel_lib, without the reader's message,
// which may quote the file); a file that was read but does not parse is first
// copied to "settings.json.bad" (mode 0600), or beside an earlier copy under
// the name with the UTC time of `clock`; no copy is ever replaced. The file
// itself is never changed here. The result is not normalised.
Settings load_settings_file(const std::filesystem::path& data_dir, std::string_view default_device_name,
                            const Clock& clock);

}  // namespace quorvel::app
