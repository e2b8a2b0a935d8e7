#pragma once
// The page files stored inside the program, Brotli-compressed, and how a
// request from a page finds one of them.
//
// The table is generated at build time by tools/embed from the web build
// (or, without one, from a placeholder page) and compiled into this library;
// embedded_ui_files() hands it out. Entries point into static data, so a
// table is cheap to copy and lives as long as the process. Files are expanded
// on every request and never kept: each window loads each file once.
//
// Threads: everything here is read-only after construction and may be used
// from any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/shell.hpp"

namespace quorvel::config {

// One stored file. The views point at storage that outlives the table (the
// generated static arrays, or a test's own buffers).
struct EmbeddedFile {
    std::string_view key;           // absolute path: "/index.html", "/assets/index-x.js"
    std::string_view content_type;  // "text/html", "text/javascript", ...
    std::span<const uint8_t> brotli;
    size_t expanded_size = 0;
};

// Script hashes for the page policy, each a source "'sha256-<Base64>'". The
// shell may add them to the policy of a page for scripts it injects itself.
// The program's own pages carry no inline script, so the lists are empty, and
// a bridge injected as a user script is outside the page's policy, so the
// global hash is empty too.
struct CspHashes {
    std::string global_script;  // empty: none
    std::vector<std::pair<std::string, std::vector<std::string>>> pages;  // by page key
};

class EmbeddedFiles {
public:
    EmbeddedFiles() = default;
    // Sorted by key; of two entries with one key, the first given stays.
    explicit EmbeddedFiles(std::vector<EmbeddedFile> files, CspHashes hashes = {});

    // Exact match of the whole key, case included.
    const EmbeddedFile* find(std::string_view key) const;
    std::span<const EmbeddedFile> files() const { return files_; }
    const CspHashes& csp_hashes() const { return hashes_; }

private:
    std::vector<EmbeddedFile> files_;
    CspHashes hashes_;
};

// The table built into this program.
EmbeddedFiles embedded_ui_files();

// The program icon as PNG bytes (32 x 32 RGBA), built into this program.
std::span<const uint8_t> default_icon_png();

// The key that a request path asks for: one trailing "/" dropped, the rest
// percent-decoded (invalid UTF-8 becomes U+FFFD), one leading "/" dropped,
// "index.html" when nothing is left, and the components, separated by "/" or
// "\", joined by "/" behind a leading "/". Empty components and "." vanish.
std::string request_path_to_key(std::string_view path);

// Expands Brotli data that must come to exactly `expanded_size` bytes.
Result<std::vector<uint8_t>> brotli_expand(std::span<const uint8_t> compressed, size_t expanded_size);

// A file as a request receives it.
struct PageFile {
    std::string key;                // the key that answered: the asked one or "/index.html"
    std::string_view content_type;
    std::vector<uint8_t> bytes;     // expanded
};

// Finds the file for a request path (without query or fragment): the asked
// key, else the page document "/index.html" (so every unknown address shows
// the page); fails only when even the page is missing or a file does not
// expand.
Result<PageFile> load_page_file(const EmbeddedFiles& files, std::string_view request_path);

// The whole answer of the page scheme to one request: status 200 with
// "Content-Type" and "Content-Security-Policy" (`policy`) and the expanded
// bytes; status 404 with an empty body when load_page_file fails.
platform::SchemeResponse serve_page_request(const EmbeddedFiles& files, std::string_view policy,
                                            std::string_view request_path);

// The policy source for a script: "'sha256-" + Base64(SHA-256) + "'", 53
// characters.
std::string csp_hash_source(std::span<const uint8_t> script);

}  // namespace quorvel::config
