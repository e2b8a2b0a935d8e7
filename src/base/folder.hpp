#pragma once
// A folder held open by its descriptor, whose files are created, written,
// read and removed by name without ever following a symbolic link.
//
// The data directory's sub-folders ("images", "thumbs", "temp") hold files
// whose names come from peers and pages. A link planted at a file's name, or
// at a sub-folder's, would otherwise send a write or a read somewhere else:
// every name here is one component looked up inside the open folder (openat,
// O_NOFOLLOW), and a sub-folder that is a link is refused. Only the folder
// handed to open() may lie behind links of its own (a home folder may).
//
// Error texts are the system's messages. Safe on any thread; a Folder itself
// is not shared between threads.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quorvel {

class Folder {
public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens the folder at `path`; with `create`, first creates it and its
    // missing parents when it is missing.
    static Result<Folder> open(const std::filesystem::path& path, bool create = false);

    // The sub-folder `name` (one component), created with mode 0700 when
    // missing and `create` is set. A link at `name`, or anything that is not
    // a folder, is refused.
    Result<Folder> subfolder(std::string_view name, bool create) const;

    // True when a regular file is there under `name` (a link is none,
    // whatever it points to).
    bool has_file(std::string_view name) const;

    // The whole content of the regular file `name`; absent for a link, a
    // folder, a missing file or any read failure. Never blocks on a pipe.
    std::optional<std::vector<uint8_t>> read(std::string_view name) const;

    // Writes `bytes` to a new file `temp_name` (mode 0600; an entry already
    // there under that name is removed first), flushes it to the disk with
    // `durable`, and renames it over `name`, which thus always holds a whole
    // file. On failure the temporary file is removed and `name` is as it was.
    Status replace(std::string_view name, std::string_view temp_name, std::span<const uint8_t> bytes,
                   bool durable) const;

    // Removes the entry `name` (a link itself, never its target); false when
    // nothing was removed.
    bool remove(std::string_view name) const;

    // The names of the folder's entries, "." and ".." left out; empty when
    // they cannot be listed.
    std::vector<std::string> names() const;

private:
    explicit Folder(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace quorvel
