/*
 * Holds one directory descriptor and resolves every file name against it with the *at system
 * calls, so only open() ever walks a full path. subfolder() derives new Folder objects from the
 * same descriptor, and the rest read, write, list and remove entries within it. A Folder is
 * move-only: the moved-from object keeps -1 and closes nothing. Failures carry the system's
 * message for the errno value.
 */
#include "base/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

namespace quorvel {

namespace {

std::string os_text(int e) { return std::generic_category().message(e); }

// One component inside the folder: anything else could reach past it.
bool is_component(std::string_view name) {
    // A NUL byte is refused because the name is passed as a C string, so "a\0b" would silently act
    // on "a".
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

// Leaving -1 behind keeps the moved-from object's destructor from closing the descriptor a second
// time.
Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    // Without this check, self-assignment would close the descriptor it then keeps.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Result<Folder> Folder::open(const std::filesystem::path& path, bool create) {
    if (path.empty()) return err(os_text(ENOENT));
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Only a missing folder is created; other failures such as EACCES or ENOTDIR are reported as
    // they are.
    if (fd < 0 && errno == ENOENT && create) {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        if (ec) return err(ec.message());
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return err(os_text(errno));
    return Folder(fd);
}

Result<Folder> Folder::subfolder(std::string_view name, bool create) const {
    if (!is_component(name)) return err(os_text(EINVAL));
    const std::string n(name);
    // EEXIST is tolerated so an existing entry is opened; O_DIRECTORY below then refuses it when
    // it is not a folder.
    if (create && ::mkdirat(fd_, n.c_str(), 0700) != 0 && errno != EEXIST) return err(os_text(errno));
    // A link at the name fails here (ELOOP), whatever it points to.
    const int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return err(os_text(errno));
    return Folder(fd);
}

bool Folder::has_file(std::string_view name) const {
    if (!is_component(name)) return false;
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW stats the link itself, which is never S_ISREG.
    return ::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::vector<uint8_t>> Folder::read(std::string_view name) const {
    if (!is_component(name)) return std::nullopt;
    // O_NONBLOCK: opening a pipe planted under the name must not hang the
    // caller; a regular file reads the same either way.
    const int fd = ::openat(fd_, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // The check runs on the opened descriptor, so the name cannot be swapped between the check and
    // the read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<uint8_t> out;
    try {
        // A huge st_size can throw bad_alloc here, which the catch below turns into absent.
        out.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        for (;;) {
            // Past the size fstat gave, the file may have grown: read on into
            // a small buffer, so a whole file never grows the big one (which
            // would copy every byte of it).
            std::array<uint8_t, 4096> more;
            // For example, with st_size 10 and a file grown to 15, the first read fills 10 bytes,
            // the next puts 5 into `more`, and a read of 0 ends the loop.
            const bool past_end = done == out.size();
            const ssize_t n = past_end ? ::read(fd, more.data(), more.size())
                                       : ::read(fd, out.data() + done, out.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                ::close(fd);
                return std::nullopt;
            }
            if (n == 0) break;
            if (past_end) out.insert(out.end(), more.begin(), more.begin() + n);
            done += static_cast<size_t>(n);
        }
        // A file that shrank after fstat leaves done below the size, so the vector is trimmed.
        out.resize(done);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return std::nullopt;
    }
    ::close(fd);
    return out;
}

Status Folder::replace(std::string_view name, std::string_view temp_name, std::span<const uint8_t> bytes,
                       bool durable) const {
    if (!is_component(name) || !is_component(temp_name)) return err(os_text(EINVAL));
    const std::string target(name);
    const std::string tmp(temp_name);
    // Removing the old entry first lets O_EXCL succeed, and O_EXCL refuses anything planted under
    // the name in between rather than following it.
    if (::unlinkat(fd_, tmp.c_str(), 0) != 0 && errno != ENOENT) return err(os_text(errno));
    int fd = ::openat(fd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return err(os_text(errno));
    // The errno value is taken as an argument, before close and unlinkat can change errno.
    auto fail = [&](int e) {
        if (fd >= 0) ::close(fd);
        ::unlinkat(fd_, tmp.c_str(), 0);
        return Status(err(os_text(e)));
    };
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        // write may take fewer bytes than asked, so the loop continues from where it stopped.
        done += static_cast<size_t>(n);
    }
    if (durable && ::fsync(fd) != 0) return fail(errno);
    // Closing is checked before the rename because close can report a write that failed late.
    const int closed = ::close(fd);
    // Marks the descriptor closed so that fail does not close it again.
    fd = -1;
    if (closed != 0) return fail(errno);
    // rename replaces a link at the target name; it never follows it.
    if (::renameat(fd_, tmp.c_str(), fd_, target.c_str()) != 0) return fail(errno);
    return {};
}

bool Folder::remove(std::string_view name) const {
    if (!is_component(name)) return false;
    return ::unlinkat(fd_, std::string(name).c_str(), 0) == 0;
}

std::vector<std::string> Folder::names() const {
    std::vector<std::string> out;
    // A descriptor of its own: reading entries moves the position.
    int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return out;
    // On success fdopendir owns fd and closedir closes it, while fd_ is left untouched.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return out;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view n = entry->d_name;
        if (n != "." && n != "..") out.emplace_back(n);
    }
    ::closedir(dir);
    return out;
}

}  // namespace quorvel
