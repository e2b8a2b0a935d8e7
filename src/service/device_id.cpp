#include "service/device_id.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/crypto.hpp"
#include "base/text.hpp"

namespace quorvel::service {

namespace fs = std::filesystem;

namespace {

bool is_hex64(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The data directory as one stable text: absolute, normalised, without a
// trailing separator, so "…/store" and "…/store/" are one device.
std::string normalised_dir(const fs::path& dir) {
    std::error_code ec;
    fs::path p = fs::absolute(dir, ec);
    if (ec) p = dir;
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p.string();
}

std::optional<std::string> read_id_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content(128, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<size_t>(in.gcount()));
    std::string id = text::trim_unicode(content);
    if (!is_hex64(id)) return std::nullopt;
    return id;
}

bool write_whole(const fs::path& file, std::string_view data) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    bool ok = ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// The random identifier of a machine without one, created once per data
// directory. A file that is already there wins, so two processes that race
// on first use agree on one value.
std::string stored_random_id(const fs::path& data_dir) {
    static std::mutex mu;
    std::lock_guard lock(mu);

    const fs::path file = data_dir / kDeviceIdFileName;
    if (auto id = read_id_file(file)) return *id;

    std::string fresh;
    if (auto bytes = crypto::random_bytes(32); bytes.ok()) {
        fresh = crypto::to_hex(*bytes);
    } else {
        // No secure source: still unique enough to tell devices apart.
        fresh = crypto::sha256_hex(normalised_dir(data_dir) + "|" + std::to_string(::getpid()));
    }

    std::error_code ec;
    fs::create_directories(data_dir, ec);
    fs::path tmp = file;
    tmp += ".tmp-" + fresh.substr(0, 16);
    if (!write_whole(tmp, fresh)) {
        fs::remove(tmp, ec);
        return fresh;
    }
    if (::link(tmp.c_str(), file.c_str()) == 0) {
        fs::remove(tmp, ec);
        return fresh;
    }
    if (errno == EEXIST) {
        if (auto id = read_id_file(file)) {
            fs::remove(tmp, ec);
            return *id;
        }
    }
    // A damaged file, or a file system without hard links: replace it.
    fs::rename(tmp, file, ec);
    if (ec) fs::remove(tmp, ec);
    return fresh;
}

}  // namespace

std::string local_device_id(platform::System& system, const fs::path& data_dir) {
    std::optional<std::string> machine = system.machine_id();
    if (machine && !text::is_blank(*machine)) {
        crypto::Sha256 h;
        h.update(std::string_view("quorvel-device-id"));
        h.update(std::string_view("\0", 1));
        h.update(text::trim_unicode(*machine));
        h.update(std::string_view("\0", 1));
        h.update(normalised_dir(data_dir));
        return h.finish_hex();
    }
    return stored_random_id(data_dir);
}

}  // namespace quorvel::service
