#pragma once
// Where the program keeps everything it writes, and whether it runs portable.
//
// Portable mode: a file "quorvel.portable" beside the executable puts the data
// directory in the folder "data" beside it. Otherwise the directory is
// <roaming app data>/com.ravisk.quorvel/store, and when there is no roaming
// folder, <temp>/Quorvel/store. Folders this code creates get mode 0700.
//
// A shared temporary directory is open to every user, so its "Quorvel" and
// "store" folders are used only when they are real folders (not links) owned
// by the current user and writable by nobody else; otherwise there is no data
// directory at all (an empty path), and logging set-up, the first consumer,
// ends start-up on it. Writing private files into a folder that another user
// controls would hand them the settings and the history.

#include <filesystem>
#include <optional>

namespace quorvel::platform {
class System;
}

namespace quorvel::app {

class App;

inline constexpr const char* kPortableMarker = "quorvel.portable";

// The test itself, made afresh: the executable's folder when a file named
// "quorvel.portable" (an empty one counts; a link is followed) lies in it.
// A folder of that name, a missing executable path or any error: not portable.
std::optional<std::filesystem::path> probe_portable_root(platform::System& system);

// The portable answer of this process: probe_portable_root on the first call
// (concurrent first callers wait for it), the same answer ever after. Never
// touches the file system again.
const std::optional<std::filesystem::path>& detect_portable_mode(platform::System& system);

// The data directory for a given portable answer, created (with its missing
// parents) when it is missing; a failure to create it is ignored. Empty only
// when the temporary-directory fallback was refused (see above).
std::filesystem::path data_dir_for(const std::optional<std::filesystem::path>& portable_root,
                                   platform::System& system);

// The data directory of the application, computed and created anew on every
// call. Any thread; takes no lock.
std::filesystem::path resolve_data_dir(App& app);

// Creates `dir` and its missing parents, each with mode 0700. True when `dir`
// is a directory afterwards; otherwise errno says why.
bool create_private_dirs(const std::filesystem::path& dir);

// The directory that start-up resolved, for the one reader without an
// application handle (the image URL handler). Set once; a later set is
// ignored and returns false. Any thread.
bool set_startup_data_dir(const std::filesystem::path& dir);
std::optional<std::filesystem::path> startup_data_dir();

}  // namespace quorvel::app
