// quorvel_embed: turns the web build into the C++ table of embedded page
// files (Brotli-compressed), together with the program icon as PNG.
//
//   quorvel_embed --out FILE.cpp --dist DIR     every file under DIR
//   quorvel_embed --out FILE.cpp --fallback     a placeholder page, for builds
//                                               without the web build
//
// Files whose name starts with "." and source maps are left out. The page
// document must pass prepare_page_document (page_check.hpp), which also puts
// the program's page policy into it. The output is
// written through a temporary file and only when its content changed, so an
// unchanged web build recompiles nothing.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/png.hpp"
#include "config/app_config.hpp"
#include "config/content_types.hpp"
#include "icon.hpp"
#include "page_check.hpp"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

constexpr uint32_t kIconSize = 32;

struct Input {
    std::string key;
    std::string content_type;
    std::vector<uint8_t> bytes;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "quorvel_embed: %s\n", message.c_str());
    std::exit(1);
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string());
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool is_text(std::string_view type) {
    return type.starts_with("text/") || type == "image/svg+xml" || type == "application/json";
}

std::vector<uint8_t> compress(const Input& in) {
    size_t size = BrotliEncoderMaxCompressedSize(in.bytes.size());
    if (size == 0) size = in.bytes.size() + 1024;
    std::vector<uint8_t> out(size);
    const BrotliEncoderMode mode = is_text(in.content_type) ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC;
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, in.bytes.size(),
                               in.bytes.data(), &size, out.data()))
        fail("brotli failed on " + in.key);
    out.resize(size);
    return out;
}

std::vector<Input> collect_dist(const fs::path& dir) {
    if (!fs::is_directory(dir)) fail(dir.string() + " is not a directory");
    std::vector<Input> files;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".")) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || name.ends_with(".map")) continue;
        const std::string rel = fs::relative(it->path(), dir).generic_string();
        if (rel.find('\\') != std::string::npos) fail("a file name holds a backslash: " + rel);
        for (unsigned char c : rel)
            if (c < 0x20 || c == 0x7f) fail("a file name holds a control character: " + rel);
        Input in;
        in.key = "/" + rel;
        in.content_type = std::string(config::content_type_for_path(in.key));
        in.bytes = read_file(it->path());
        files.push_back(std::move(in));
    }
    return files;
}

std::vector<Input> fallback_page() {
    std::string html;
    html += "<!doctype html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"UTF-8\">\n";
    html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n";
    html += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + config::page_content_security_policy() +
            "\">\n";
    html += "<title>" + std::string(config::kAppTitle) + "</title>\n</head>\n";
    html += "<body>\n<div id=\"app\"><p>" + std::string(config::kAppTitle) +
            "：本次构建未包含界面文件。</p></div>\n</body>\n</html>\n";
    Input in;
    in.key = "/index.html";
    in.content_type = std::string(config::content_type_for_path(in.key));
    in.bytes.assign(html.begin(), html.end());
    return {std::move(in)};
}

// A C++ string literal for a key; octal escapes never swallow a following digit
// the way hex escapes do, being at most three digits long.
std::string literal(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\' || c == '?') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c >= 0x20 && c < 0x7f) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

void write_array(std::ostringstream& os, const std::string& name, const std::vector<uint8_t>& bytes) {
    os << "constexpr uint8_t " << name << "[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 20 == 0) os << "\n   ";
        os << ' ' << static_cast<unsigned>(bytes[i]) << ',';
    }
    os << "\n};\n";
}

std::string generate(const std::vector<Input>& files, const std::vector<uint8_t>& icon_png,
                     const std::string& source) {
    std::ostringstream os;
    os << "// Generated by quorvel_embed from " << source << ". Do not edit.\n";
    os << "#include \"config/embedded_files.hpp\"\n\n";
    os << "namespace quorvel::config {\n\nnamespace {\n\n";
    std::vector<size_t> sizes;
    for (size_t i = 0; i < files.size(); ++i) {
        os << "// " << files[i].key << ": " << files[i].bytes.size() << " bytes\n";
        write_array(os, "kFile" + std::to_string(i), compress(files[i]));
    }
    write_array(os, "kIconPng", icon_png);
    os << "\n}  // namespace\n\n";
    os << "EmbeddedFiles embedded_ui_files() {\n    std::vector<EmbeddedFile> files{\n";
    for (size_t i = 0; i < files.size(); ++i) {
        os << "        {" << literal(files[i].key) << ", " << literal(files[i].content_type) << ", {kFile" << i
           << ", sizeof kFile" << i << "}, " << files[i].bytes.size() << "},\n";
    }
    os << "    };\n    CspHashes hashes;\n";
    for (const Input& f : files)
        if (f.content_type == "text/html") os << "    hashes.pages.push_back({" << literal(f.key) << ", {}});\n";
    os << "    return EmbeddedFiles(std::move(files), std::move(hashes));\n}\n\n";
    os << "std::span<const uint8_t> default_icon_png() { return {kIconPng, sizeof kIconPng}; }\n\n";
    os << "}  // namespace quorvel::config\n";
    return os.str();
}

void write_if_changed(const fs::path& out, const std::string& text) {
    {
        std::ifstream in(out, std::ios::binary);
        if (in) {
            std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (old == text) return;
        }
    }
    const fs::path tmp = out.string() + ".tmp";
    {
        std::ofstream os(tmp, std::ios::binary | std::ios::trunc);
        os << text;
        if (!os.flush()) fail("cannot write " + tmp.string());
    }
    std::error_code ec;
    fs::rename(tmp, out, ec);
    if (ec) fail("cannot replace " + out.string() + ": " + ec.message());
}

}  // namespace

int main(int argc, char** argv) {
    std::string out, dist;
    bool fallback = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "--dist" && i + 1 < argc) {
            dist = argv[++i];
        } else if (a == "--fallback") {
            fallback = true;
        } else {
            fail("usage: quorvel_embed --out FILE.cpp (--dist DIR | --fallback)");
        }
    }
    if (out.empty() || fallback == !dist.empty())
        fail("usage: quorvel_embed --out FILE.cpp (--dist DIR | --fallback)");

    std::vector<Input> files = fallback ? fallback_page() : collect_dist(dist);
    std::sort(files.begin(), files.end(), [](const Input& a, const Input& b) { return a.key < b.key; });

    std::set<std::string> keys;
    Input* page = nullptr;
    for (Input& f : files) {
        keys.insert(f.key);
        if (f.key == "/index.html") page = &f;
    }
    const std::string source = fallback ? "the built-in placeholder page" : dist;
    if (page == nullptr) fail(source + ": no index.html");
    const std::string_view html(reinterpret_cast<const char*>(page->bytes.data()), page->bytes.size());
    const embed::PageCheck check =
        embed::prepare_page_document(html, keys, config::page_content_security_policy());
    if (!check.problems.empty()) {
        for (const auto& p : check.problems)
            std::fprintf(stderr, "quorvel_embed: %s/index.html: %s\n", source.c_str(), p.c_str());
        return 1;
    }
    if (!check.replaced_policy.empty() || check.html != html) {
        std::printf("quorvel_embed: index.html: policy \"%s\" replaced by the program's page policy\n",
                    check.replaced_policy.c_str());
        page->bytes.assign(check.html.begin(), check.html.end());
    }

    auto icon = png::encode_png(embed::render_icon(kIconSize));
    if (!icon) fail("icon: " + icon.error());

    write_if_changed(out, generate(files, *icon, fallback ? source : fs::path(dist).filename().string()));
    return 0;
}
