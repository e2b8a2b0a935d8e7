// The capture path of one clipboard change, stage by stage, for a short text
// and for two screenshot sizes: bitmap to RGBA, PNG encode, content hash,
// picture and thumbnail files, the statements run under the database lock,
// and the whole add_clip.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/png.hpp"
#include "db/clips.hpp"
#include "db/images.hpp"
#include "db/schema.hpp"
#include "service/store.hpp"
#include "winclip/clip.hpp"
#include "winclip/formats.hpp"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

class BenchDir {
public:
    BenchDir() {
        // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's own writable
        // buffer; if it fails, path stays empty.
        std::string tmpl = (fs::temp_directory_path() / "quorvel-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) path = tmpl;
    }
    ~BenchDir() {
        std::error_code ec;
        // The error_code overload reports failure through ec instead of throwing, so the
        // destructor cannot throw while a benchmark unwinds.
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// ru_minflt is a running total for the whole process (faults served without disk I/O), so callers
// read it before and after a loop and divide the difference.
long minor_faults() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return r.ru_minflt;
}

// Writes v as four little-endian bytes starting at `at`; for example 1920 (0x780) becomes 80 07 00
// 00.
void put_le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A bottom-up 32-bit BI_RGB CF_DIB block that looks roughly like a
// screenshot: flat panels and gradients, with a noisy photo-like region that
// keeps the PNG from compressing too well.
std::vector<uint8_t> make_dib(uint32_t w, uint32_t h) {
    // The block is a 40-byte header followed by w*h*4 pixel bytes. The size is computed in size_t,
    // so 3840x2160 gives 40 + 33,177,600 bytes.
    std::vector<uint8_t> b(40 + size_t{w} * h * 4);
    put_le32(b, 0, 40);
    put_le32(b, 4, w);
    // A positive height is the DIB convention for bottom-up rows. The compression field at offset
    // 16 stays zero, which is BI_RGB.
    put_le32(b, 8, h);
    b[12] = 1;   // planes
    b[14] = 32;  // bit count
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &b[40 + (size_t{y} * w + x) * 4];
            // Only the quarter where x and y both pass the midpoint gets noise. The seed advances
            // once per noisy pixel, so every call with the same size yields the same bytes.
            if (x > w / 2 && y > h / 2) {
                seed = seed * 1103515245u + 12345u;
                p[0] = static_cast<uint8_t>((x + (seed >> 24)) & 0xFF);
                p[1] = static_cast<uint8_t>((y * 3 + (seed >> 16)) & 0xFF);
                p[2] = static_cast<uint8_t>(((x ^ y) + (seed >> 8)) & 0xFF);
            } else if ((y / 24) % 5 == 0) {
                p[0] = p[1] = p[2] = 0xF0;
                if ((x / 7 + y) % 11 == 0) p[0] = p[1] = p[2] = 0x20;  // "text"
            } else {
                // Pixels are stored as B, G, R, unused. Blue rises with x and green with y; since
                // x < w, x*255/w stays in 0..254.
                p[0] = static_cast<uint8_t>(x * 255 / w);
                p[1] = static_cast<uint8_t>(y * 255 / h);
                p[2] = 0x80;
            }
            p[3] = 0;
        }
    }
    return b;
}

// A photo-like 32-bit CF_DIB: smooth shading under sensor-like noise in every
// pixel, the hard case for PNG (little to match, every byte coded).
std::vector<uint8_t> make_photo_dib(uint32_t w, uint32_t h) {
    std::vector<uint8_t> b(40 + size_t{w} * h * 4);
    put_le32(b, 0, 40);
    put_le32(b, 4, w);
    put_le32(b, 8, h);
    b[12] = 1;
    b[14] = 32;
    uint32_t seed = 777;
    // Adding two bytes and subtracting 255 gives -255..255, a triangular spread around zero.
    // Scaling by 12/255 maps it to -12..12; for example a = c = 127 gives -1*12/255 = 0.
    auto noise = [&seed] {  // roughly bell-shaped, -12..+12
        seed = seed * 1103515245u + 12345u;
        const int a = static_cast<int>((seed >> 16) & 0xFF), c = static_cast<int>((seed >> 24) & 0xFF);
        return (a + c - 255) * 12 / 255;
    };
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &b[40 + (size_t{y} * w + x) * 4];
            // Blue runs 60..159 across the width and green 90..169 down the height. Red runs
            // 140..199 and repeats every 512 pixels along the diagonal. clamp keeps each value
            // plus noise within a byte.
            const int base[3] = {static_cast<int>(60 + 100 * x / w), static_cast<int>(90 + 80 * y / h),
                                 static_cast<int>(140 + 60 * ((x + y) % 512) / 512)};
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::clamp(base[c] + noise(), 0, 255));
            p[3] = 0;
        }
    }
    return b;
}

// Holds one size's output of every capture stage, so each stage benchmark starts from a ready
// input instead of timing earlier stages.
struct Picture {
    std::vector<uint8_t> dib;
    png::Rgba rgba;
    std::vector<uint8_t> png;
    winclip::CapturedClip clip;
    std::string hash;
};

// Builds the stages in capture order, each from the one before: DIB, RGBA, PNG, image clip, hash.
// The static map caches the result per (w, h), and returned references stay valid because std::map
// never moves its nodes on insertion.
const Picture& picture(uint32_t w, uint32_t h) {
    static std::map<std::pair<uint32_t, uint32_t>, Picture> cache;
    auto it = cache.find({w, h});
    if (it != cache.end()) return it->second;
    Picture p;
    p.dib = make_dib(w, h);
    p.rgba = *winclip::dib_to_rgba(p.dib);
    p.png = *png::encode_png(p.rgba);
    p.clip.kind = "image";
    p.clip.image = p.png;
    p.clip.width = w;
    p.clip.height = h;
    p.hash = winclip::clip_content_hash(p.clip);
    return cache.emplace(std::make_pair(w, h), std::move(p)).first->second;
}

// n makes every text, and so every content hash, distinct; for example n = 3 ends the text in
// "#3". The mix of ASCII and CJK exercises multi-byte UTF-8.
winclip::CapturedClip text_clip(int n = 0) {
    winclip::CapturedClip c;
    c.kind = "text";
    c.text = "The quick brown fox jumps over the lazy dog 敏捷的棕色狐狸 #" + std::to_string(n);
    c.html = "<p>" + c.text + "</p>";
    return c;
}

// Each Args pair becomes range(0) = width and range(1) = height for the benchmarks that apply it.
void image_args(benchmark::internal::Benchmark* b) {
    b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}

// ---- stages ------------------------------------------------------------------

void BM_DibToRgba(benchmark::State& state) {
    const auto& pic = picture(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(winclip::dib_to_rgba(pic.dib));
    // Throughput is measured against the DIB input size, header included.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pic.dib.size()));
}
BENCHMARK(BM_DibToRgba)->Apply(image_args);

void BM_EncodePng(benchmark::State& state) {
    const auto& pic = picture(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    // The page_faults counter averages minor faults per iteration over the whole loop.
    const long faults_before = minor_faults();
    for (auto _ : state) benchmark::DoNotOptimize(png::encode_png(pic.rgba));
    // The input is the same every time, so the size of the cached encode stands for every
    // iteration.
    state.counters["png_bytes"] = static_cast<double>(pic.png.size());
    state.counters["page_faults"] =
        static_cast<double>(minor_faults() - faults_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EncodePng)->Apply(image_args);

// The photo-like picture at 4K: encode time and size (the capture refuses a
// PNG above 24 MiB).
void BM_EncodePngPhoto(benchmark::State& state) {
    // The static means the 4K photo is built and converted once, outside any timing.
    static const png::Rgba rgba = *winclip::dib_to_rgba(make_photo_dib(3840, 2160));
    size_t bytes = 0;
    for (auto _ : state) {
        auto r = png::encode_png(rgba);
        // A failed encode marks the run; bytes keeps the size of the last successful encode.
        if (!r) state.SkipWithError(r.error().c_str());
        else bytes = r->size();
    }
    state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodePngPhoto)->Unit(benchmark::kMillisecond);

// The three steps of a new thumbnail: decode the picture, shrink it, encode it.
void BM_DecodePng(benchmark::State& state) {
    const auto& pic = picture(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(png::decode_png(pic.png, db::kImageDecodeLimits));
}
BENCHMARK(BM_DecodePng)->Apply(image_args);

void BM_ResizeThumb(benchmark::State& state) {
    const auto& pic = picture(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    // The target size is computed outside the loop so that only the Lanczos resize is timed.
    const auto [tw, th] = db::thumbnail_size(pic.rgba.width, pic.rgba.height);
    for (auto _ : state) benchmark::DoNotOptimize(png::resize_lanczos3(pic.rgba, tw, th));
}
BENCHMARK(BM_ResizeThumb)->Apply(image_args);

void BM_EncodeThumb(benchmark::State& state) {
    const auto& pic = picture(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    const auto [tw, th] = db::thumbnail_size(pic.rgba.width, pic.rgba.height);
    // The thumbnail is made once, outside the loop, so that only its PNG encode is timed.
    const png::Rgba thumb = png::resize_lanczos3(pic.rgba, tw, th);
    for (auto _ : state) benchmark::DoNotOptimize(png::encode_png(thumb));
}
BENCHMARK(BM_EncodeThumb)->Apply(image_args);

void BM_HashText(benchmark::State& state) {
    const auto clip = text_clip();
    for (auto _ : state) benchmark::DoNotOptimize(winclip::clip_content_hash(clip));
}
BENCHMARK(BM_HashText);

void BM_HashImage(benchmark::State& state) {
    const auto& pic = picture(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(winclip::clip_content_hash(pic.clip));
}
BENCHMARK(BM_HashImage)->Apply(image_args);

// Picture file, decode and thumbnail, into a data directory where neither
// file exists yet.
void BM_StoreClipImage(benchmark::State& state) {
    const auto& pic = picture(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    BenchDir dir;
    for (auto _ : state) {
        auto r = db::store_clip_image(dir.path, pic.hash, pic.png);
        if (!r) state.SkipWithError(r.error().c_str());
        // With timing paused, deleting both folders returns the directory to its empty state, so
        // each iteration writes anew and the deletions are not counted.
        state.PauseTiming();
        fs::remove_all(dir.path / "images");
        fs::remove_all(dir.path / "thumbs");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StoreClipImage)->Apply(image_args);

// The same picture captured again: both files exist, only the decode runs.
void BM_StoreClipImageAgain(benchmark::State& state) {
    const auto& pic = picture(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    BenchDir dir;
    (void)db::store_clip_image(dir.path, pic.hash, pic.png);
    for (auto _ : state) benchmark::DoNotOptimize(db::store_clip_image(dir.path, pic.hash, pic.png));
}
BENCHMARK(BM_StoreClipImageAgain)->Apply(image_args);

// ---- the locked section ------------------------------------------------------

constexpr int64_t kKeep = 200;

// Opens or creates the database file in dir and creates the clips schema on it; the schema result
// is discarded.
db::Database open_db(const fs::path& dir) {
    auto db = db::Database::open(dir / "quorvel.db");
    (void)db::create_clips_schema(*db);
    return std::move(*db);
}

// Inserts `rows` text rows in one transaction with a single reused statement. t and serial are
// passed by reference and keep counting across calls, so created_at keeps rising and each fill-N
// hash is new. For example, after a first fill of 200, the next call starts at fill-200 with
// created_at 201.
void fill_unpinned(db::Database& db, int rows, int64_t& t, int& serial) {
    (void)db.exec("BEGIN");
    auto st = db.prepare(
        "INSERT INTO clips (kind, text, bytes, hash, created_at) VALUES ('text', ?1, ?2, ?3, ?4)");
    for (int i = 0; i < rows; ++i) {
        const std::string text = "row " + std::to_string(serial);
        // reset lets the same prepared statement run again with fresh bindings for each row.
        st->reset();
        (void)st->bind_text(1, text);
        (void)st->bind_int64(2, static_cast<int64_t>(text.size()));
        (void)st->bind_text(3, "fill-" + std::to_string(serial++));
        (void)st->bind_int64(4, ++t);
        (void)st->run();
    }
    (void)db.exec("COMMIT");
}

service::NewClipRow new_row(int n, int64_t t) {
    service::NewClipRow r;
    r.kind = "text";
    r.text = text_clip(n).text;
    r.html = text_clip(n).html;
    r.files_json = "[]";
    // bytes counts UTF-8 bytes of text and html together, so CJK characters weigh three bytes
    // each.
    r.bytes = static_cast<int64_t>(r.text.size() + r.html.size());
    r.hash = "new-" + std::to_string(n);
    r.created_at = t;
    // device_id is a fixed 64-character string, the same length that BenchHost::device_id returns.
    r.device_id = std::string(64, 'd');
    r.device_name = "bench";
    return r;
}

// A history at its limit: each new item prunes one row.
void BM_LockedStoreSteady(benchmark::State& state) {
    BenchDir dir;
    auto db = open_db(dir.path);
    int64_t t = 0;
    int serial = 0;
    // The history starts at exactly kKeep rows, so each stored row is one past the limit.
    fill_unpinned(db, kKeep, t, serial);
    int n = 0;
    for (auto _ : state) {
        // Advancing t before storing keeps the new row later than every fill row. The same t is
        // passed both as the row's time and as the call's last argument.
        ++t;
        auto r = service::store_clip_row(db, new_row(n++, t), kKeep, t);
        if (!r) state.SkipWithError(r.error().c_str());
    }
}
BENCHMARK(BM_LockedStoreSteady)->Unit(benchmark::kMicrosecond);

// The limit lowered to 200 with 2000 rows beyond it: one item prunes 2000.
void BM_LockedStorePrune2000(benchmark::State& state) {
    BenchDir dir;
    auto db = open_db(dir.path);
    int64_t t = 0;
    int serial = 0;
    fill_unpinned(db, kKeep, t, serial);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // 200 kept rows + 1999 untimed fills + 1 new row = 2200 rows. Pruning back to kKeep then
        // removes 2000 inside the timed call.
        fill_unpinned(db, 2000 - 1, t, serial);
        state.ResumeTiming();
        ++t;
        auto r = service::store_clip_row(db, new_row(n++, t), kKeep, t);
        if (!r) state.SkipWithError(r.error().c_str());
    }
}
BENCHMARK(BM_LockedStorePrune2000)->Unit(benchmark::kMillisecond);

// ---- the whole add_clip -------------------------------------------------------

class BenchHost : public service::StoreHost {
public:
    // A StoreHost with default settings. with_database serializes work on the single connection
    // through mu_; clip-added notices and pushes are dropped; the last warning is kept so a run
    // can be failed on it.
    explicit BenchHost(const fs::path& dir) : dir_(dir), db_(open_db(dir)) {}
    service::StoreSettings settings_snapshot() override { return settings_; }
    fs::path data_dir() override { return dir_; }
    std::string device_id() override { return std::string(64, 'd'); }
    void with_database(const std::function<void(db::Database&)>& work) override {
        std::lock_guard lock(mu_);
        work(db_);
    }
    Clock& clock() override { return clock_; }
    void emit_clip_added(int64_t) override {}
    void start_push(service::SyncPush) override {}
    void log_warn(std::string_view, const std::string& m) override { last_warning = m; }

    // Gives direct access that bypasses mu_. It is used only while timing is paused, on the
    // benchmark's own thread.
    db::Database& db() { return db_; }
    std::string last_warning;

private:
    fs::path dir_;
    db::Database db_;
    std::mutex mu_;
    SystemClock clock_;
    service::StoreSettings settings_;
};

void BM_AddClipText(benchmark::State& state) {
    BenchDir dir;
    BenchHost host(dir.path);
    int n = 0;
    // Each iteration adds a different text, so none is a repeat of an earlier clip.
    for (auto _ : state) service::add_clip(text_clip(n++), host);
    // Checked once after the loop: a warning from any iteration fails the whole run, reporting
    // only the latest message.
    if (!host.last_warning.empty()) state.SkipWithError(host.last_warning.c_str());
}
BENCHMARK(BM_AddClipText)->Unit(benchmark::kMicrosecond);

// A new picture each time (files absent), as for a fresh screenshot.
void BM_AddClipImage(benchmark::State& state) {
    const auto& pic = picture(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    BenchDir dir;
    BenchHost host(dir.path);
    for (auto _ : state) {
        service::add_clip(pic.clip, host);
        state.PauseTiming();
        (void)db::clear_clips(host.db(), false);
        fs::remove_all(dir.path / "images");
        fs::remove_all(dir.path / "thumbs");
        state.ResumeTiming();
    }
    if (!host.last_warning.empty()) state.SkipWithError(host.last_warning.c_str());
}
BENCHMARK(BM_AddClipImage)->Apply(image_args);

// The whole capture of a new screenshot: the bitmap to PNG as the watcher
// does it, then add_clip (hash, picture and thumbnail files, the row).
void BM_CaptureImage(benchmark::State& state) {
    const auto& pic = picture(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    BenchDir dir;
    BenchHost host(dir.path);
    const long faults_before = minor_faults();
    for (auto _ : state) {
        // The DIB-to-clip conversion is inside the timing, as part of the capture. On failure,
        // break stops the loop after marking the run.
        auto clip = winclip::image_clip_from_dib(pic.dib);
        if (!clip) {
            state.SkipWithError("image_clip_from_dib failed");
            break;
        }
        service::add_clip(*clip, host);
        state.PauseTiming();
        (void)db::clear_clips(host.db(), false);
        fs::remove_all(dir.path / "images");
        fs::remove_all(dir.path / "thumbs");
        state.ResumeTiming();
    }
    // Fresh pages the process touched per capture (and per clean-up): a cost
    // that depends on how the allocator hands out the large pixel buffers.
    state.counters["page_faults"] =
        static_cast<double>(minor_faults() - faults_before) / static_cast<double>(state.iterations());
    if (!host.last_warning.empty()) state.SkipWithError(host.last_warning.c_str());
}
BENCHMARK(BM_CaptureImage)->Apply(image_args);

}  // namespace

BENCHMARK_MAIN();
