/*
 * Keeps the page-file table sorted and free of duplicate keys, turns a request path into a key,
 * looks that key up by binary search with a fallback to "/index.html", expands the stored Brotli
 * bytes to exactly the recorded size, and wraps the result in a scheme response. find relies on
 * the sort done in the constructor. load_page_file runs request_path_to_key, find and
 * brotli_expand in that order. serve_page_request turns any failure of that chain into a bare 404.
 */
#include "config/embedded_files.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "base/base64.hpp"
#include "base/crypto.hpp"
#include "base/text.hpp"

namespace quorvel::config {

namespace {

constexpr std::string_view kPageKey = "/index.html";

}  // namespace

EmbeddedFiles::EmbeddedFiles(std::vector<EmbeddedFile> files, CspHashes hashes)
    : files_(std::move(files)), hashes_(std::move(hashes)) {
    // The stable sort keeps entries with equal keys in the order given, so std::unique, which
    // keeps the first of each run, retains the first given entry.
    std::stable_sort(files_.begin(), files_.end(),
                     [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.key < b.key; });
    files_.erase(std::unique(files_.begin(), files_.end(),
                             [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.key == b.key; }),
                 files_.end());
}

const EmbeddedFile* EmbeddedFiles::find(std::string_view key) const {
    auto it = std::lower_bound(files_.begin(), files_.end(), key,
                               [](const EmbeddedFile& f, std::string_view k) { return f.key < k; });
    // lower_bound yields the first key not below the asked one; anything but an exact match means
    // absent.
    if (it == files_.end() || it->key != key) return nullptr;
    return &*it;
}

std::string request_path_to_key(std::string_view path) {
    // Dropped before decoding, so "/docs/" and "/docs" ask for the same key.
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string decoded = text::sanitize_utf8(text::percent_decode(path));
    std::string_view rest = decoded;
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // "" and "/" both end up asking for "index.html".
    if (rest.empty()) rest = "index.html";

    std::string key;
    key.reserve(rest.size() + 1);
    size_t start = 0;
    // The "<=" lets the text after the last separator count as a component: "a//./b\\c" gives the
    // parts "a", "", ".", "b", "c" and the key "/a/b/c".
    while (start <= rest.size()) {
        size_t end = rest.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view part = rest.substr(start, end - start);
        if (!part.empty() && part != ".") {
            key.push_back('/');
            key.append(part);
        }
        start = end + 1;
    }
    // Reached when every component was empty or ".", as for "/./", whose key is then "/".
    if (key.empty()) key.push_back('/');  // not = "/": g++ 12 at -O3 warns falsely (-Wrestrict)
    return key;
}

Result<std::vector<uint8_t>> brotli_expand(std::span<const uint8_t> compressed, size_t expanded_size) {
    std::vector<uint8_t> out(expanded_size);
    uint8_t spare = 0;  // the decoder wants a buffer even for an empty file
    // In: the room in the buffer; out: the bytes the decoder wrote.
    size_t produced = expanded_size;
    const BrotliDecoderResult r = BrotliDecoderDecompress(compressed.size(), compressed.data(), &produced,
                                                          out.empty() ? &spare : out.data());
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return err("brotli: the stored file does not expand");
    // A table whose recorded size disagrees with its data fails here instead of serving short or
    // padded bytes.
    if (produced != expanded_size) return err("brotli: the stored file expands to the wrong size");
    return out;
}

Result<PageFile> load_page_file(const EmbeddedFiles& files, std::string_view request_path) {
    std::string key = request_path_to_key(request_path);
    const EmbeddedFile* file = files.find(key);
    if (file == nullptr) {
        // The key is replaced as well, so the PageFile reports "/index.html" as the key that
        // answered.
        key = kPageKey;
        file = files.find(key);
    }
    if (file == nullptr) return err("no page document among the embedded files");
    auto bytes = brotli_expand(file->brotli, file->expanded_size);
    if (!bytes) return err(key + ": " + bytes.error());
    return PageFile{std::move(key), file->content_type, std::move(bytes).value()};
}

platform::SchemeResponse serve_page_request(const EmbeddedFiles& files, std::string_view policy,
                                            std::string_view request_path) {
    platform::SchemeResponse response;
    auto file = load_page_file(files, request_path);
    if (!file) {
        // The error text is dropped: the response carries no headers and an empty body.
        response.status = 404;
        return response;
    }
    response.status = 200;
    response.headers.emplace_back("Content-Type", std::string(file->content_type));
    response.headers.emplace_back("Content-Security-Policy", std::string(policy));
    response.body = std::move(file->bytes);
    return response;
}

std::string csp_hash_source(std::span<const uint8_t> script) {
    // A 32-byte digest is 44 Base64 characters; with "'sha256-" and the closing quote that makes
    // 53.
    const crypto::Key32 digest = crypto::sha256(script);
    return "'sha256-" + base64::encode(digest) + "'";
}

}  // namespace quorvel::config
