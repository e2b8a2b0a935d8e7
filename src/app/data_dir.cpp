/*
 * Chooses and creates the data directory: the portable folder, then roaming app data, then a
 * temporary-directory fallback that is accepted only after ownership and permission checks and
 * otherwise yields an empty path. The portable probe is cached once per process, and the start-up
 * directory is a set-once global behind its own mutex.
 */
#include "app/data_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "config/app_config.hpp"
#include "app/app.hpp"
#include "platform/system.hpp"

namespace quorvel::app {

namespace fs = std::filesystem;

namespace {

// Creates `dir` (its parent must exist) with exactly 0700, whatever the umask;
// then checks that it is a folder of `uid` that nobody else can write to.
bool private_dir_of(const fs::path& dir, unsigned uid) {
    // mkdir's mode is reduced by the umask (umask 0277 would give 0500), so a fresh folder gets
    // chmod back to 0700.
    if (::mkdir(dir.c_str(), 0700) == 0) {
        ::chmod(dir.c_str(), 0700);
    } else if (errno != EEXIST) {
        return false;
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link fails S_ISDIR even when it points at a
    // folder.
    if (::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::mutex g_startup_mu;
std::optional<fs::path> g_startup_dir;

}  // namespace

bool create_private_dirs(const fs::path& dir) {
    // A trailing slash leaves no filename; "a/b/" has parent_path "a/b", the same folder.
    fs::path target = dir.has_filename() ? dir : dir.parent_path();
    std::vector<fs::path> missing;
    // Collects missing folders up to the first existing ancestor; the root is its own parent, and
    // a relative path ends on an empty parent.
    for (fs::path p = target; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    // Created shallowest first, since each mkdir needs its parent; ancestors that already existed
    // keep their mode.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) == 0) {
            ::chmod(it->c_str(), 0700);
        } else if (errno != EEXIST) {
            return false;
        }
    }
    struct stat st {};
    // Unlike private_dir_of, stat follows links, so a link to a folder counts.
    if (::stat(target.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

std::optional<fs::path> probe_portable_root(platform::System& system) {
    auto exe = system.executable_path();
    if (!exe) return std::nullopt;
    fs::path folder = exe->parent_path();
    if (folder.empty()) return std::nullopt;
    std::error_code ec;
    // status follows links; any error, or a folder named like the marker, means not portable.
    if (!fs::is_regular_file(fs::status(folder / kPortableMarker, ec)) || ec) return std::nullopt;
    return folder;
}

const std::optional<fs::path>& detect_portable_mode(platform::System& system) {
    static std::once_flag once;
    static std::optional<fs::path> answer;
    std::call_once(once, [&] { answer = probe_portable_root(system); });
    return answer;
}

fs::path data_dir_for(const std::optional<fs::path>& portable_root, platform::System& system) {
    if (portable_root) {
        fs::path dir = *portable_root / "data";
        // The creation result is ignored; the path is returned even if it could not be made.
        create_private_dirs(dir);
        return dir;
    }
    if (auto roaming = system.roaming_app_data()) {
        fs::path dir = *roaming / std::string(config::kAppIdentifier) / "store";
        create_private_dirs(dir);
        return dir;
    }
    const unsigned uid = system.user_id();
    const fs::path base = system.temp_dir() / "Quorvel";
    if (!private_dir_of(base, uid)) return {};
    fs::path dir = base / "store";
    if (!private_dir_of(dir, uid)) return {};
    return dir;
}

fs::path resolve_data_dir(App& app) { return data_dir_for(app.portable_root(), app.system()); }

bool set_startup_data_dir(const fs::path& dir) {
    std::lock_guard<std::mutex> g(g_startup_mu);
    // The first set wins; later calls leave the stored directory unchanged.
    if (g_startup_dir) return false;
    g_startup_dir = dir;
    return true;
}

std::optional<fs::path> startup_data_dir() {
    std::lock_guard<std::mutex> g(g_startup_mu);
    return g_startup_dir;
}

}  // namespace quorvel::app
