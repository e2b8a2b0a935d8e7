#include "db/images.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "base/crypto.hpp"

namespace quorvel::db {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPngSuffix = ".png";
constexpr std::string_view kThumbPrefix = "t_";

std::string errno_message(int e) { return std::generic_category().message(e); }

// A name for the temporary file beside `target`, unique across threads and
// processes so two writers of the same picture never share one.
fs::path temp_path_for(const fs::path& target) {
    static std::atomic<uint64_t> counter{0};
    std::string suffix;
    auto random = crypto::random_bytes(8);
    if (random.ok()) {
        suffix = crypto::to_hex(*random);
    } else {
        suffix = std::to_string(static_cast<long long>(::getpid())) + "-" +
                 std::to_string(counter.fetch_add(1));
    }
    fs::path tmp = target;
    tmp += ".tmp-" + suffix;
    return tmp;
}

// Writes the whole file under a temporary name, flushes it to disk and renames
// it over `target`; on any failure the temporary file is removed and `target`
// is left as it was. The error is the system's message.
Status write_file_atomically(const fs::path& target, std::span<const uint8_t> bytes) {
    const fs::path tmp = temp_path_for(target);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return err(errno_message(errno));
    auto fail = [&](int e) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return Status(err(errno_message(e)));
    };
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return err(errno_message(e));
    }
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return err(std::generic_category().message(ec.value()));
    }
    return {};
}

// True when something (a file, a folder, a dangling link) is already there.
bool something_exists(const fs::path& p) {
    std::error_code ec;
    auto st = fs::symlink_status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

// The whole content of a regular file; absent for a folder, a missing file or
// any read failure.
std::optional<std::vector<uint8_t>> read_regular_file(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<uint8_t> out(static_cast<size_t>(st.st_size));
    size_t done = 0;
    for (;;) {
        if (done == out.size()) out.resize(out.size() + 65536);  // the file may have grown
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(done);
    return out;
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_content_hash(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        if (!is_lower_hex(c)) return false;
    }
    return true;
}

bool is_image_file_name(std::string_view name) {
    return name.size() == 64 + kPngSuffix.size() && name.ends_with(kPngSuffix) &&
           is_content_hash(name.substr(0, 64));
}

bool is_thumb_file_name(std::string_view name) {
    return name.starts_with(kThumbPrefix) && is_image_file_name(name.substr(kThumbPrefix.size()));
}

std::string image_relative_path(std::string_view image_file) {
    std::string p(kImagesDir);
    p.push_back('/');
    p.append(image_file);
    return p;
}

std::string thumb_relative_path(std::string_view thumb_file) {
    std::string p(kThumbsDir);
    p.push_back('/');
    p.append(thumb_file);
    return p;
}

std::pair<uint32_t, uint32_t> thumbnail_size(uint32_t width, uint32_t height) {
    if (width <= kThumbBound && height <= kThumbBound) return {width, height};
    const double ratio = std::min(static_cast<double>(kThumbBound) / width,
                                  static_cast<double>(kThumbBound) / height);
    auto side = [ratio](uint32_t v) {
        double r = std::round(static_cast<double>(v) * ratio);  // halves away from zero
        return r < 1.0 ? uint32_t{1} : static_cast<uint32_t>(r);
    };
    return {side(width), side(height)};
}

Result<StoredImage> store_clip_image(const fs::path& data_dir, std::string_view hash,
                                     std::span<const uint8_t> png_bytes) {
    if (!is_content_hash(hash)) return err("保存图片失败: 文件名不合法");

    const fs::path images = data_dir / kImagesDir;
    const fs::path thumbs = data_dir / kThumbsDir;
    std::error_code ec;
    fs::create_directories(images, ec);
    if (ec) return err("创建图片目录失败: " + ec.message());
    fs::create_directories(thumbs, ec);
    if (ec) return err("创建缩略图目录失败: " + ec.message());

    StoredImage out;
    out.image_file = std::string(hash) + std::string(kPngSuffix);
    out.thumb_file = std::string(kThumbPrefix) + out.image_file;
    out.bytes = png_bytes.size();

    // Decoding first: bytes that are not a picture leave no file behind.
    auto decoded = png::decode_png(png_bytes, kImageDecodeLimits);
    if (!decoded) return err("图片解析失败: " + decoded.error());
    out.width = decoded->width;
    out.height = decoded->height;

    const fs::path image_path = images / out.image_file;
    bool created_image = false;
    if (!something_exists(image_path)) {
        if (auto st = write_file_atomically(image_path, png_bytes); !st) {
            return err("保存图片失败: " + st.error());
        }
        created_image = true;
    }
    // A picture without its thumbnail would be named by no row: take back
    // what this call wrote, never a file that was there before.
    auto fail = [&](std::string message) -> Result<StoredImage> {
        if (created_image) {
            std::error_code rm;
            fs::remove(image_path, rm);
        }
        return err(std::move(message));
    };

    const fs::path thumb_path = thumbs / out.thumb_file;
    if (something_exists(thumb_path)) return out;

    auto [tw, th] = thumbnail_size(out.width, out.height);
    Result<std::vector<uint8_t>> encoded =
        (tw == out.width && th == out.height) ? png::encode_png(*decoded)
                                              : png::encode_png(png::resize_lanczos3(*decoded, tw, th));
    if (!encoded) {
        const std::string& e = encoded.error();
        return fail(e.starts_with("PNG 编码失败") ? e : "PNG 编码失败: " + e);
    }
    if (auto st = write_file_atomically(thumb_path, *encoded); !st) {
        return fail("保存缩略图失败: " + st.error());
    }
    return out;
}

bool clip_image_files_exist(const fs::path& data_dir, const StoredImage& stored) {
    if (!is_image_file_name(stored.image_file) || !is_thumb_file_name(stored.thumb_file)) return false;
    return something_exists(data_dir / kImagesDir / stored.image_file) &&
           something_exists(data_dir / kThumbsDir / stored.thumb_file);
}

std::unique_lock<std::mutex> lock_picture_files() {
    static std::mutex picture_files;
    return std::unique_lock<std::mutex>(picture_files);
}

void remove_data_files(const fs::path& data_dir, std::span<const std::string> relative_paths) {
    for (const std::string& rel : relative_paths) {
        std::string_view p = rel;
        const size_t slash = p.find('/');
        if (slash == std::string_view::npos) continue;
        const std::string_view folder = p.substr(0, slash);
        const std::string_view name = p.substr(slash + 1);
        const bool ok = (folder == kImagesDir && is_image_file_name(name)) ||
                        (folder == kThumbsDir && is_thumb_file_name(name));
        if (!ok) continue;
        std::error_code ec;
        fs::remove(data_dir / folder / name, ec);
    }
}

std::optional<ImageRequest> parse_image_request(std::string_view uri) {
    // A full URI: skip the scheme and the authority, keep the path.
    if (size_t scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
        std::string_view rest = uri.substr(scheme_end + 3);
        size_t path_start = rest.find_first_of("/?");
        uri = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
    }
    if (size_t q = uri.find('?'); q != std::string_view::npos) uri = uri.substr(0, q);
    size_t last = uri.rfind('/');
    std::string_view name = last == std::string_view::npos ? uri : uri.substr(last + 1);

    if (is_image_file_name(name)) return ImageRequest{false, std::string(name)};
    if (is_thumb_file_name(name)) return ImageRequest{true, std::string(name)};
    return std::nullopt;
}

ImageResponse serve_clip_image(std::string_view uri, const fs::path& base_dir) {
    ImageResponse resp;
    auto req = parse_image_request(uri);
    if (!req) {
        resp.status = 403;
        return resp;
    }
    const fs::path file = base_dir / (req->thumbnail ? kThumbsDir : kImagesDir) / req->name;
    auto body = read_regular_file(file);
    if (!body) {
        resp.status = 404;
        return resp;
    }
    resp.status = 200;
    resp.headers = {{"Content-Type", "image/png"}, {"Cache-Control", "max-age=3600"}};
    resp.body = std::move(*body);
    return resp;
}

}  // namespace quorvel::db
