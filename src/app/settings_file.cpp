#include "app/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "app/logging.hpp"

namespace quorvel::app {

namespace fs = std::filesystem;

namespace {

std::string os_error_text(int errnum) { return std::system_category().message(errnum); }

json::OrderedJson peer_to_json(const Peer& p) {
    json::OrderedJson j = json::OrderedJson::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["host"] = p.host;
    j["port"] = p.port;
    j["enabled"] = p.enabled;
    j["lastOkMs"] = p.last_ok_ms;
    return j;
}

// Writes `text` to `tmp` (created 0600, or truncated and narrowed to 0600),
// flushes it, closes it. Returns 0 or the errno of the failure.
int write_private_file(const fs::path& tmp, std::string_view text) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    int error = 0;
    if (::fchmod(fd, 0600) != 0) error = errno;
    const char* p = text.data();
    size_t left = text.size();
    while (error == 0 && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno != EINTR) error = errno;
            continue;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // Without this a crash shortly after the rename can leave an empty file
    // under the final name on file systems that delay data but not metadata.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

// Makes the folder's entries (the new file, the rename) durable. Some file
// systems refuse fsync on a folder; that is no failure of the write.
void sync_folder(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// tmp -> durable -> rename over `final`. Returns 0 on success; otherwise
// `stage` says which step failed (1 write, 2 rename) and the errno.
struct WriteFailure {
    int stage = 0;
    int error = 0;
};

WriteFailure replace_file(const fs::path& dir, const fs::path& tmp, const fs::path& final, std::string_view text) {
    // An empty data directory means there is none (see data_dir.hpp); without
    // this check the relative path would write into the working directory.
    if (dir.empty()) return {1, ENOENT};
    if (const int e = write_private_file(tmp, text); e != 0) return {1, e};
    sync_folder(dir);
    if (::rename(tmp.c_str(), final.c_str()) != 0) return {2, errno};
    sync_folder(dir);
    return {};
}

// Moves `tmp` to `final` only when nothing is there yet. 0, or the errno
// (EEXIST when the name is taken).
int rename_no_replace(const fs::path& tmp, const fs::path& final) {
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without that flag: a hard link never replaces either.
    if (::link(tmp.c_str(), final.c_str()) != 0) return errno;
    ::unlink(tmp.c_str());
    return 0;
}

// "20261213T162600Z": the UTC second of `unix_ms`.
std::string utc_stamp(int64_t unix_ms) {
    const time_t secs = static_cast<time_t>(unix_ms / 1000);
    struct tm t {};
    ::gmtime_r(&secs, &t);
    char buf[32];
    const size_t n = std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &t);
    return std::string(buf, n);
}

// Keeps `text` beside the settings file under kSettingsBadFileName, or, when
// an earlier copy holds that name, under that name, "-", the UTC time and,
// for a second copy within the same second, "-2", "-3"...: each copy may
// hold the only vault salt of its time. Never replaces a file. The name
// used, or the stage and errno of the failure.
struct KeptCopy {
    std::string name;
    WriteFailure failure;
};

KeptCopy keep_bad_copy(const fs::path& dir, std::string_view text, int64_t now_ms) {
    const fs::path tmp = dir / (std::string(kSettingsBadFileName) + ".tmp");
    if (const int e = write_private_file(tmp, text); e != 0) return {{}, {1, e}};
    sync_folder(dir);
    const std::string stamped = std::string(kSettingsBadFileName) + "-" + utc_stamp(now_ms);
    constexpr int kMaxSameSecond = 10000;
    int error = EEXIST;
    for (int n = 0; n <= kMaxSameSecond && error == EEXIST; ++n) {
        const std::string name = n == 0 ? std::string(kSettingsBadFileName)
                                 : n == 1 ? stamped
                                          : stamped + "-" + std::to_string(n);
        error = rename_no_replace(tmp, dir / name);
        if (error == 0) {
            sync_folder(dir);
            return {name, {}};
        }
    }
    ::unlink(tmp.c_str());
    return {{}, {2, error}};
}

enum class ReadOutcome { Ok, Missing, Failed };

// `error` gets the reason of a failure, in words for the log.
ReadOutcome read_whole_file(const fs::path& path, std::string& out, std::string& error) {
    // Without O_NONBLOCK a pipe planted at the name would hold start-up in
    // open() for ever; only a regular file is read at all.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        error = os_error_text(e);
        return e == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? os_error_text(EISDIR) : "不是普通文件";
        ::close(fd);
        return ReadOutcome::Failed;
    }
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = os_error_text(errno);
            ::close(fd);
            return ReadOutcome::Failed;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ReadOutcome::Ok;
}

}  // namespace

json::OrderedJson settings_to_json(const Settings& s) {
    json::OrderedJson general = json::OrderedJson::object();
    general["hotkey"] = s.general.hotkey;
    general["autoStart"] = s.general.auto_start;
    general["maxItems"] = s.general.max_items;
    general["theme"] = s.general.theme;
    general["pasteOnEnter"] = s.general.paste_on_enter;
    general["hideOnBlur"] = s.general.hide_on_blur;
    general["ignoreSensitive"] = s.general.ignore_sensitive;

    json::OrderedJson peers = json::OrderedJson::array();
    for (const Peer& p : s.sync.peers) peers.push_back(peer_to_json(p));
    json::OrderedJson sync = json::OrderedJson::object();
    sync["enabled"] = s.sync.enabled;
    sync["port"] = s.sync.port;
    sync["token"] = s.sync.token;
    sync["deviceName"] = s.sync.device_name;
    sync["peers"] = std::move(peers);
    sync["syncImages"] = s.sync.sync_images;
    sync["maxImageKb"] = s.sync.max_image_kb;

    json::OrderedJson vault = json::OrderedJson::object();
    vault["salt"] = s.vault.salt;
    vault["verifier"] = s.vault.verifier;

    json::OrderedJson snippets = json::OrderedJson::object();
    snippets["enabled"] = s.snippets.enabled;

    json::OrderedJson root = json::OrderedJson::object();
    root["general"] = std::move(general);
    root["sync"] = std::move(sync);
    root["vault"] = std::move(vault);
    root["snippets"] = std::move(snippets);
    return root;
}

std::string settings_file_text(const Settings& settings) {
    // Invalid UTF-8 cannot come from the readers; should a text from the
    // system carry some, it is replaced rather than failing the save.
    return settings_to_json(settings).dump(2, ' ', /*ensure_ascii=*/false,
                                           json::OrderedJson::error_handler_t::replace);
}

std::string settings_reply_json(const Settings& settings) { return json::dump_compact(settings_to_json(settings)); }

Status write_settings_file(const fs::path& data_dir, const Settings& settings) {
    const std::string text = settings_file_text(settings);
    const fs::path tmp = data_dir.empty() ? fs::path() : data_dir / kSettingsTempFileName;
    const auto failure = replace_file(data_dir, tmp, data_dir / kSettingsFileName, text);
    if (failure.stage == 1) return err("写入设置失败: " + os_error_text(failure.error));
    if (failure.stage == 2) return err("保存设置失败: " + os_error_text(failure.error));
    return {};
}

Settings load_settings_file(const fs::path& data_dir, std::string_view default_device_name, const Clock& clock) {
    auto defaults = [&] { return default_settings(std::string(default_device_name)); };
    if (data_dir.empty()) return defaults();
    const fs::path path = data_dir / kSettingsFileName;
    std::string text;
    std::string error;
    switch (read_whole_file(path, text, error)) {
        case ReadOutcome::Missing: return defaults();
        case ReadOutcome::Failed:
            log_warn(kTargetLib, "读取设置文件失败，已改用默认设置: {}", error);
            return defaults();
        case ReadOutcome::Ok: break;
    }
    auto settings = deserialize_settings(text, default_device_name);
    if (settings) return std::move(settings).value();

    const KeptCopy kept = keep_bad_copy(data_dir, text, clock.now_ms());
    const WriteFailure& failure = kept.failure;
    if (failure.stage == 0) {
        log_warn(kTargetLib, "设置文件无效，已改用默认设置；原文件已另存为 {}", kept.name);
    } else {
        log_warn(kTargetLib, "设置文件无效，已改用默认设置；另存为 settings.json.bad 失败: {}",
                 os_error_text(failure.error));
    }
    return defaults();
}

}  // namespace quorvel::app
