#pragma once
// This computer's identity in the history and in sync messages.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/system.hpp"

namespace quorvel::service {

// Where the machine has no identifier of its own, a random one is kept in
// this file of the data directory.
inline constexpr std::string_view kDeviceIdFileName = "device-id";

// 64 lower-case hexadecimal digits, the same for every call with the same
// machine and data directory. It is SHA-256 over the machine identifier and
// the absolute data directory path, so the raw machine identifier never
// leaves the process and two data directories on one machine (portable and
// installed) are two devices. A machine without an identifier gets a random
// value kept in kDeviceIdFileName of the data directory, created on first use
// (through a temporary name and a rename); when that file cannot be written
// the value is still returned, but only this call knows it.
// Thread-safe.
std::string local_device_id(platform::System& system, const std::filesystem::path& data_dir);

}  // namespace quorvel::service
