// LAN sync: sealing and opening a frame body at three sizes, and the time
// from storing a captured item on one computer to its row being committed on
// every peer, over loopback, for a short text and an 8 MiB picture with one
// and three peers.
//
// The latency benchmarks run the real path in one process: add_clip on the
// sender (hash, picture files, the row, the hand-off), the push thread
// (encode, seal, one connection per peer), each receiver (read, open,
// decode, picture and thumbnail files, the row) up to its "sync-clip"
// notice. The clipboard watcher's fixed poll and settle pauses are left out.
// Each iteration reports its own time (manual time); the counters give the
// median and the 95th percentile in ms, and the process's peak resident
// memory during the benchmark (VmHWM, reset before each one; it includes the
// receivers, which live in the same process).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "base/clock.hpp"
#include "base/crypto.hpp"
#include "base/png.hpp"
#include "db/schema.hpp"
#include "db/sqlite.hpp"
#include "platform/posix/network.hpp"
#include "service/store.hpp"
#include "sync/frame_io.hpp"
#include "sync/push.hpp"
#include "sync/receiver.hpp"
#include "sync/runtime.hpp"
#include "sync/wire.hpp"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

// ---------------------------------------------------------------- seal / open

void BM_SealFrame(benchmark::State& state) {
    const sync::Key32 key = sync::derive_sync_key("0123456789abcdef");
    const std::string plain(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        auto body = sync::seal_frame(key, plain);
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// As the receiver opens a body it has just read: where it lies, in the
// buffer the read filled (a fresh copy of it, made outside the timing).
void BM_OpenFrame(benchmark::State& state) {
    const sync::Key32 key = sync::derive_sync_key("0123456789abcdef");
    const sync::Bytes body = sync::seal_frame(key, std::string(static_cast<size_t>(state.range(0)), 'x')).value();
    for (auto _ : state) {
        state.PauseTiming();
        sync::Bytes received = body;
        state.ResumeTiming();
        auto plain = sync::open_frame(key, std::move(received));
        benchmark::DoNotOptimize(plain);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// 1 KiB, 1 MiB, and the largest plain text that still fits one frame.
constexpr int64_t kLargestPlain = sync::kMaxFrameBody - sync::kSealOverhead;
BENCHMARK(BM_SealFrame)->Arg(1024)->Arg(1 << 20)->Arg(kLargestPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenFrame)->Arg(1024)->Arg(1 << 20)->Arg(kLargestPlain)->Unit(benchmark::kMicrosecond);

// Reading one frame from a stream that hands over up to 256 KiB per receive,
// as a loopback socket does: the reader's own cost per byte, without the
// kernel's.
void BM_ReadFrame(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> stream(4 + n, 'x');
    const auto header = sync::encode_frame_length(static_cast<uint32_t>(n));
    std::copy(header.begin(), header.end(), stream.begin());
    SystemClock clock;
    for (auto _ : state) {
        size_t at = 0;
        const sync::RecvFn recv = [&](uint8_t* buf, size_t want, int64_t) -> Result<size_t> {
            const size_t k = std::min({want, stream.size() - at, size_t{256} << 10});
            std::memcpy(buf, stream.data() + at, k);
            at += k;
            return k;
        };
        auto body = sync::read_frame(recv, clock, clock.steady_ms() + 60'000);
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_ReadFrame)->Arg(1 << 20)->Arg(sync::kMaxFrameBody)->Unit(benchmark::kMicrosecond);

// The JSON step for a "clip" carrying an 8 MiB picture (about 11 MB of
// Base64): where a large item spends its time besides the picture files.
sync::Envelope picture_envelope() {
    sync::WireClip c;
    c.hash = std::string(64, 'c');
    c.kind = "image";
    std::mt19937 rng(1);
    std::vector<uint8_t> raw(8u << 20);
    for (auto& b : raw) b = uint8_t(rng());
    c.image_b64 = base64::encode(raw);
    c.width = c.height = 1414;
    c.device_id = std::string(64, 'a');
    return sync::Envelope{"clip", std::string(64, 'a'), "bench", "1.0.14", std::move(c)};
}

void BM_EncodeEnvelopePicture8MiB(benchmark::State& state) {
    const sync::Envelope env = picture_envelope();
    for (auto _ : state) {
        auto json = sync::encode_envelope(env);
        benchmark::DoNotOptimize(json);
    }
}

void BM_DecodeEnvelopePicture8MiB(benchmark::State& state) {
    const std::string json = sync::encode_envelope(picture_envelope()).value();
    for (auto _ : state) {
        auto env = sync::decode_envelope(std::string_view(json));
        benchmark::DoNotOptimize(env);
    }
}

BENCHMARK(BM_EncodeEnvelopePicture8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEnvelopePicture8MiB)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- memory

int64_t status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key));
    }
    return -1;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// ---------------------------------------------------------------- one computer

class BenchDir {
public:
    BenchDir() {
        std::string tmpl = (fs::temp_directory_path() / "quorvel-bench-sync-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) path = tmpl;
    }
    ~BenchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// Enough of an application for storing, pushing and receiving: a database
// in a folder of its own, the sync settings, the sync fields.
class Computer final : public sync::SyncHost, public service::StoreHost {
public:
    explicit Computer(std::string device_id) : device_id_(std::move(device_id)), net_(system_clock()) {
        auto db = db::Database::open(dir_.path / "quorvel.db");
        if (!db || !db::create_clips_schema(*db)) std::abort();
        db_ = std::move(*db);
        config_.enabled = true;
        config_.token = "0123456789abcdef";
        config_.port = 0;
        config_.device_name = "bench";
    }

    sync::SyncRuntime& runtime() {
        if (!runtime_) runtime_ = std::make_unique<sync::SyncRuntime>(*this);
        return *runtime_;
    }
    void stop() { runtime_.reset(); }

    // Called by the receiver once a new row is committed.
    void on_committed(std::function<void()> f) {
        std::lock_guard<std::mutex> g(mu_);
        committed_ = std::move(f);
    }
    void add_peer(uint16_t port) {
        std::lock_guard<std::mutex> g(mu_);
        config_.peers.push_back(sync::PeerEntry{"127.0.0.1:" + std::to_string(port), "peer", "127.0.0.1", port,
                                                true, 0});
    }
    // Drops the picture files and rows between iterations, so the disk and
    // the history stay small.
    void clear() {
        {
            std::lock_guard<std::mutex> g(db_mu_);
            (void)db_.exec("DELETE FROM clips");
        }
        std::error_code ec;
        fs::remove_all(dir_.path / "images", ec);
        fs::remove_all(dir_.path / "thumbs", ec);
    }

    // ---- SyncHost ----
    sync::SyncConfig sync_settings() override {
        std::lock_guard<std::mutex> g(mu_);
        return config_;
    }
    Status change_sync_settings(const std::function<bool(sync::SyncConfig&)>& change) override {
        std::lock_guard<std::mutex> g(mu_);
        (void)change(config_);
        return {};
    }
    std::atomic<uint64_t>& listener_epoch() override { return epoch_; }
    std::atomic<bool>& listening() override { return listening_; }
    int64_t last_in_ms() override { return last_in_.load(); }
    void set_last_in_ms(int64_t ms) override { last_in_ = ms; }
    std::map<std::string, int64_t> peer_last_seen() override { return {}; }
    void set_peer_last_seen(const std::string&, int64_t) override {}
    std::filesystem::path data_dir() override { return dir_.path; }
    std::string device_id() override { return device_id_; }
    void with_database(const std::function<void(db::Database&)>& work) override {
        std::lock_guard<std::mutex> g(db_mu_);
        work(db_);
    }
    Clock& clock() override { return clock_; }
    platform::Network& network() override { return net_; }
    void emit_sync_clip(const std::string&) override {
        std::function<void()> f;
        {
            std::lock_guard<std::mutex> g(mu_);
            f = committed_;
        }
        if (f) f();
    }
    void log(sync::LogLevel level, std::string_view message) override {
        if (level == sync::LogLevel::Warn) std::fprintf(stderr, "WARN %.*s\n", int(message.size()), message.data());
    }

    // ---- StoreHost ----
    service::StoreSettings settings_snapshot() override {
        const sync::SyncConfig c = sync_settings();
        service::StoreSettings s;
        s.max_items = 2000;
        s.sync_enabled = c.enabled;
        s.token = c.token;
        s.device_name = c.device_name;
        for (const auto& p : c.peers) s.peers.push_back({p.id, p.name, p.host, p.port, p.enabled});
        s.sync_images = true;
        s.max_image_kb = c.max_image_kb;
        return s;
    }
    void emit_clip_added(int64_t) override {}
    void start_push(service::SyncPush push) override { sync::start_push(runtime(), std::move(push)); }
    void log_warn(std::string_view, const std::string& message) override {
        std::fprintf(stderr, "WARN %s\n", message.c_str());
    }

private:
    BenchDir dir_;
    std::string device_id_;
    SystemClock clock_;
    platform::posix::PosixNetwork net_;
    std::mutex mu_;
    sync::SyncConfig config_;
    std::function<void()> committed_;
    std::mutex db_mu_;
    db::Database db_;
    std::atomic<uint64_t> epoch_{0};
    std::atomic<bool> listening_{false};
    std::atomic<int64_t> last_in_{0};
    std::unique_ptr<sync::SyncRuntime> runtime_;
};

// ---------------------------------------------------------------- pictures

// A PNG of random pixels (so it does not compress) of about `target` bytes.
std::vector<uint8_t> random_png(size_t target) {
    const auto side = static_cast<uint32_t>(std::sqrt(static_cast<double>(target) / 4.0));
    png::Rgba img{side, side, std::vector<uint8_t>(size_t{side} * side * 4)};
    std::mt19937 rng(42);
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
        const uint32_t v = rng();
        img.pixels[i] = uint8_t(v);
        img.pixels[i + 1] = uint8_t(v >> 8);
        img.pixels[i + 2] = uint8_t(v >> 16);
        img.pixels[i + 3] = 0xFF;
    }
    return png::encode_png(img).value();
}

uint32_t crc32_of(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// The same picture with a text chunk after the header that names `n`: a
// different file (and content hash) that decodes to the same pixels.
std::vector<uint8_t> variant(const std::vector<uint8_t>& png, uint32_t n) {
    const std::string body = std::string("tEXtComment") + '\0' + std::to_string(n);  // type, then data
    const uint32_t length = static_cast<uint32_t>(body.size() - 4);
    const uint32_t crc = crc32_of(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    constexpr size_t kAfterHeader = 8 + 25;  // signature, IHDR
    std::vector<uint8_t> out(png.size() + 12 + length);
    std::memcpy(out.data(), png.data(), kAfterHeader);
    size_t at = kAfterHeader;
    for (int s = 24; s >= 0; s -= 8) out[at++] = uint8_t(length >> s);
    std::memcpy(out.data() + at, body.data(), body.size());
    at += body.size();
    for (int s = 24; s >= 0; s -= 8) out[at++] = uint8_t(crc >> s);
    std::memcpy(out.data() + at, png.data() + kAfterHeader, png.size() - kAfterHeader);
    return out;
}

// ---------------------------------------------------------------- latency

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void run_latency(benchmark::State& state, bool picture) {
    const int peers = static_cast<int>(state.range(0));
    Computer sender(std::string(64, 'a'));
    std::vector<std::unique_ptr<Computer>> receivers;
    std::mutex mu;
    std::condition_variable cv;
    int committed = 0;
    for (int i = 0; i < peers; ++i) {
        auto r = std::make_unique<Computer>(std::string(63, 'b') + char('0' + i));
        r->on_committed([&] {
            std::lock_guard<std::mutex> g(mu);
            ++committed;
            cv.notify_all();
        });
        sync::start_sync_listener(r->runtime());
        while (!r->runtime().listening_address()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sender.add_peer(r->runtime().listening_address()->port);
        receivers.push_back(std::move(r));
    }

    const std::vector<uint8_t> base = picture ? random_png(8'000'000) : std::vector<uint8_t>{};
    if (picture && base.size() > 8u * 1024 * 1024) state.SkipWithError("picture above 8 MiB");
    const uint32_t side = picture ? png::png_size(base)->first : 0;

    reset_peak_rss();
    const int64_t base_rss = status_kib("VmRSS:");
    std::vector<double> ms;
    uint32_t n = 0;
    for (auto _ : state) {
        winclip::CapturedClip clip;
        if (picture) {
            clip.kind = "image";
            clip.image = variant(base, ++n);
            clip.width = clip.height = side;
        } else {
            clip.kind = "text";
            clip.text = "同步延迟测试 sync latency sample #" + std::to_string(++n);
        }
        {
            std::lock_guard<std::mutex> g(mu);
            committed = 0;
        }
        const auto t0 = std::chrono::steady_clock::now();
        service::add_clip(std::move(clip), sender);
        {
            std::unique_lock<std::mutex> lock(mu);
            cv.wait(lock, [&] { return committed == peers; });
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        ms.push_back(s * 1000.0);

        state.PauseTiming();
        while (sender.runtime().running_threads() > 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        sender.clear();
        for (auto& r : receivers) r->clear();
        state.ResumeTiming();
    }
    state.counters["median_ms"] = percentile(ms, 0.5);
    state.counters["p95_ms"] = percentile(ms, 0.95);
    state.counters["peak_rss_MiB"] = static_cast<double>(status_kib("VmHWM:")) / 1024.0;
    state.counters["base_rss_MiB"] = static_cast<double>(base_rss) / 1024.0;
    for (auto& r : receivers) r->stop();
    sender.stop();
}

void BM_SyncLatencyText(benchmark::State& state) { run_latency(state, false); }
void BM_SyncLatencyPicture8MiB(benchmark::State& state) { run_latency(state, true); }

BENCHMARK(BM_SyncLatencyText)->Arg(1)->Arg(3)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncLatencyPicture8MiB)->Arg(1)->Arg(3)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
