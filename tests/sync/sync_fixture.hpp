/*
 * Gives tests a SyncHost they can script and inspect, plus helpers that play the peer side of the
 * framed, sealed protocol. FakeHost keeps settings, timestamps, events and logs under one mutex
 * and the database under another, so the runtime's threads and the test can both use the host
 * while it runs. RawClient and ScriptedPeer send and read frames that start with the 4-byte length
 * from encode_frame_length. sealed, opened, text_clip and clip_envelope build and read frame
 * bodies with the key derived from the token. eventually and wait_listening_port poll wall time
 * because the receiver runs on threads of its own.
 */
#pragma once
// An in-memory SyncHost over a real SQLite file in a temporary directory and
// a real loopback network, with the settings, the state fields, the events
// and the log lines open to the test; and a few raw-socket helpers that play
// a peer.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "db/schema.hpp"
#include "db/sqlite.hpp"
#include "platform/posix/network.hpp"
#include "support/temp_dir.hpp"
#include "sync/frame_io.hpp"
#include "sync/host.hpp"
#include "sync/runtime.hpp"
#include "sync/wire.hpp"

namespace quorvel::sync::testing {

using quorvel::testing::TempDir;

// Polls `done` until it holds or `limit` passes; the limit is generous and
// only bounds a failing test.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(15'000)) {
    // The deadline is on the steady clock, so changes to the wall clock cannot stretch or cut the
    // wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last check after the deadline, so a condition that turns true right at the limit still
    // counts.
    return done();
}

// kOwnId is FakeHost's default device id and kPeerId is the id text_clip and clip_envelope use, so
// items built by the helpers come from a device other than the host.
inline constexpr const char* kOwnId = "1111111111111111111111111111111111111111111111111111111111111111";
inline constexpr const char* kPeerId = "2222222222222222222222222222222222222222222222222222222222222222";
inline constexpr const char* kToken = "AbCdEfGhIjKlMnOp";

struct LogLine {
    LogLevel level;
    std::string text;
};

class FakeHost final : public SyncHost {
public:
    // Members are initialised in declaration order, so dir_ and clock_ exist before own_network_
    // receives clock_. A null network selects the host's own PosixNetwork.
    explicit FakeHost(platform::Network* network = nullptr, std::shared_ptr<Clock> clock = system_clock())
        : clock_(std::move(clock)), own_network_(clock_), network_(network ? network : &own_network_) {
        // The database lives in the temporary directory. dir_ is declared first and so destroyed
        // last, which closes db_ before the directory goes away. If opening fails, db_ stays
        // default-constructed and a failure is recorded.
        auto db = db::Database::open(dir_.path() / "quorvel.db");
        EXPECT_TRUE(db.ok()) << db.error();
        if (db.ok()) {
            EXPECT_TRUE(db::create_clips_schema(*db).ok());
            db_ = std::move(*db);
        }
        // Defaults: sync on, kToken as the token, and port 0, so tests that need a real port
        // configure one.
        config_.enabled = true;
        config_.token = kToken;
        config_.device_name = "本机";
        config_.port = 0;
    }

    // ---- SyncHost ----
    SyncConfig sync_settings() override {
        std::lock_guard<std::mutex> g(mu_);
        return config_;
    }
    // A change that returns false counts as no write. A failing write is still counted and leaves
    // the changed config_ in place, but written_ keeps its previous value.
    Status change_sync_settings(const std::function<bool(SyncConfig&)>& change) override {
        std::lock_guard<std::mutex> g(mu_);
        if (!change(config_)) return {};
        ++writes_;
        if (write_failure_) return err(*write_failure_);
        written_ = config_;
        return {};
    }
    // These two atomics are handed out by reference and read without mu_, because the runtime and
    // the test share them directly.
    std::atomic<uint64_t>& listener_epoch() override { return epoch_; }
    std::atomic<bool>& listening() override { return listening_; }
    int64_t last_in_ms() override {
        std::lock_guard<std::mutex> g(mu_);
        return last_in_;
    }
    void set_last_in_ms(int64_t ms) override {
        std::lock_guard<std::mutex> g(mu_);
        last_in_ = ms;
    }
    std::map<std::string, int64_t> peer_last_seen() override {
        std::lock_guard<std::mutex> g(mu_);
        return seen_;
    }
    void set_peer_last_seen(const std::string& host, int64_t ms) override {
        std::lock_guard<std::mutex> g(mu_);
        seen_[host] = ms;
    }
    std::filesystem::path data_dir() override { return dir_.path(); }
    std::string device_id() override {
        std::lock_guard<std::mutex> g(mu_);
        return device_id_;
    }
    // The whole of the work runs under db_mu_. scalar, text_of and exec take the same lock, so a
    // test query never overlaps the runtime's database work.
    void with_database(const std::function<void(db::Database&)>& work) override {
        std::lock_guard<std::mutex> g(db_mu_);
        if (before_database_work) before_database_work(db_);
        work(db_);
    }
    Clock& clock() override { return *clock_; }
    platform::Network& network() override { return *network_; }
    void emit_sync_clip(const std::string& payload_json) override {
        std::lock_guard<std::mutex> g(mu_);
        events_.push_back(payload_json);
    }
    void log(LogLevel level, std::string_view message) override {
        std::lock_guard<std::mutex> g(mu_);
        logs_.push_back({level, std::string(message)});
    }

    // ---- test side ----
    // Runs under the database lock before each piece of work: what another
    // holder of the lock did in between. Set it while no thread uses the host.
    std::function<void(db::Database&)> before_database_work;

    void configure(const std::function<void(SyncConfig&)>& f) {
        std::lock_guard<std::mutex> g(mu_);
        f(config_);
    }
    void set_device_id(std::string id) {
        std::lock_guard<std::mutex> g(mu_);
        device_id_ = std::move(id);
    }
    void fail_writes(std::optional<std::string> text) {
        std::lock_guard<std::mutex> g(mu_);
        write_failure_ = std::move(text);
    }
    int writes() {
        std::lock_guard<std::mutex> g(mu_);
        return writes_;
    }
    std::optional<SyncConfig> written() {
        std::lock_guard<std::mutex> g(mu_);
        return written_;
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> g(mu_);
        return events_;
    }
    std::vector<LogLine> logs() {
        std::lock_guard<std::mutex> g(mu_);
        return logs_;
    }
    // Log lines whose text starts with `prefix`.
    int count_logs(std::string_view prefix) {
        std::lock_guard<std::mutex> g(mu_);
        int n = 0;
        // Matches only from the start of the text, so count_logs("") counts every line.
        for (const auto& l : logs_) n += l.text.starts_with(prefix) ? 1 : 0;
        return n;
    }
    // Reads column 0 of the first row, or -1 when the statement fails to prepare or yields no row.
    int64_t scalar(const std::string& sql) {
        std::lock_guard<std::mutex> g(db_mu_);
        auto st = db_.prepare(sql);
        EXPECT_TRUE(st.ok()) << st.error();
        if (!st.ok()) return -1;
        auto row = st->step();
        if (!row.ok() || !*row) return -1;
        return st->column_int64(0);
    }
    std::string text_of(const std::string& sql) {
        std::lock_guard<std::mutex> g(db_mu_);
        auto st = db_.prepare(sql);
        EXPECT_TRUE(st.ok()) << st.error();
        if (!st.ok()) return "<error>";
        auto row = st->step();
        if (!row.ok() || !*row) return "<none>";
        return st->column_text(0);
    }
    void exec(const std::string& sql) {
        std::lock_guard<std::mutex> g(db_mu_);
        auto st = db_.exec(sql);
        // ASSERT inside a void helper only returns from exec. The calling test goes on unless it
        // checks HasFatalFailure.
        ASSERT_TRUE(st.ok()) << st.error();
    }
    const std::shared_ptr<Clock>& clock_ptr() { return clock_; }

private:
    TempDir dir_;
    std::shared_ptr<Clock> clock_;
    platform::posix::PosixNetwork own_network_;
    platform::Network* network_;

    std::mutex mu_;
    std::string device_id_ = kOwnId;
    SyncConfig config_;
    std::optional<SyncConfig> written_;
    std::optional<std::string> write_failure_;
    int writes_ = 0;
    int64_t last_in_ = 0;
    std::map<std::string, int64_t> seen_;
    std::vector<std::string> events_;
    std::vector<LogLine> logs_;

    std::mutex db_mu_;
    db::Database db_;

    std::atomic<uint64_t> epoch_{0};
    std::atomic<bool> listening_{false};
};

// Short timings so that tests of time-outs finish quickly; the decisions
// they exercise do not depend on the exact values.
inline SyncTimings short_timings() {
    // FrameTimeouts values are passed in the same field order everywhere. Only the accept and
    // pause times differ in kind from the rest.
    SyncTimings t;
    t.accept_poll_ms = 50;
    t.accept_error_pause_ms = 20;
    t.request = FrameTimeouts{400, 400, 64 * 1024, 400};
    t.reply_write_ms = 1000;
    t.push_connect_ms = 1000;
    t.push_reply = FrameTimeouts{1500, 1500, 64 * 1024, 1500};
    t.push_send_idle_ms = 1500;
    t.test_connect_ms = 1000;
    t.test_reply = FrameTimeouts{1500, 1500, 64 * 1024, 1500};
    t.test_send_idle_ms = 1500;
    return t;
}

// Whether nothing listens on `port` right now: a socket of our own binds it.
inline bool port_free(uint16_t port) {
    platform::posix::PosixNetwork net;
    // The probe listener is destroyed at the end of the statement, so checking a port does not
    // keep it taken.
    return net.listen_tcp({"0.0.0.0", port, 1, true}).ok();
}

// The port the current receiver listens on, once it listens.
inline uint16_t wait_listening_port(SyncRuntime& rt) {
    std::optional<platform::SocketAddress> a;
    // Waits up to eventually's default 15 s. Returns 0 and records a failure when no address
    // appears.
    eventually([&] {
        a = rt.listening_address();
        return a.has_value();
    });
    EXPECT_TRUE(a.has_value()) << "no receiver came up";
    return a ? a->port : 0;
}

// A plain client connection for playing a peer by hand.
class RawClient {
public:
    explicit RawClient(uint16_t port, const std::string& ip = "127.0.0.1") {
        // A failed connect records a failure and leaves sock_ null, which connected() reports.
        auto c = net_.connect_tcp({ip, port}, 2000);
        EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
        if (c.ok()) sock_ = std::move(*c);
    }
    bool connected() const { return sock_ != nullptr; }
    Status send(std::span<const uint8_t> bytes) { return sock_->send_all(bytes, 2000); }
    Status send_frame(std::span<const uint8_t> body) {
        auto header = encode_frame_length(static_cast<uint32_t>(body.size()));
        // The body is sent only when the header went out.
        if (auto st = send(header); !st) return st;
        return send(body);
    }
    // The reply frame, or the error of reading one (the receiver closed).
    Result<Bytes> read_reply(int64_t limit_ms = 5000) {
        Clock& c = *clock_;
        // The deadline is an absolute steady-clock time, now plus limit_ms.
        return read_frame(recv_from(*sock_, c), c, c.steady_ms() + limit_ms);
    }
    // True when the other side closes the connection within `limit_ms`
    // without sending one byte: an orderly end, or a reset when it closed
    // with our bytes still unread.
    bool closed_without_reply(int64_t limit_ms = 10'000) {
        uint8_t b;
        // Reads at most one byte: 0 means an orderly close, and a received byte means a reply
        // came, so the result is false.
        auto n = sock_->recv_some(std::span<uint8_t>(&b, 1), limit_ms);
        if (n.ok()) return *n == 0;
        // Any other error, a time-out included, gives false.
        return n.error() == "Connection reset by peer";
    }
    platform::StreamSocket& socket() { return *sock_; }

private:
    std::shared_ptr<Clock> clock_ = system_clock();
    platform::posix::PosixNetwork net_;
    std::unique_ptr<platform::StreamSocket> sock_;
};

// A peer played by hand: listens on 127.0.0.1, takes one connection per
// expected request, reads one frame and answers as told.
class ScriptedPeer {
public:
    // close answers with nothing. zero_length sends a header for an empty body, a length the
    // protocol rejects.
    enum class Answer { frame, close, zero_length };

    explicit ScriptedPeer(Answer answer = Answer::frame, Bytes reply = Bytes(40, 0x42))
        : answer_(answer), reply_(std::move(reply)) {
        // Port 0 lets the system pick a free port, which port() reports.
        auto l = net_.listen_tcp({"127.0.0.1", 0, 8, true});
        EXPECT_TRUE(l.ok());
        listener_ = std::move(*l);
        port_ = listener_->local_address()->port;
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedPeer() {
        stop_ = true;
        // stop_ is polled between accepts, so the join waits for at most one accept poll plus any
        // frame read in progress, which can take up to 5 s.
        thread_.join();
    }
    uint16_t port() const { return port_; }
    std::vector<Bytes> received() {
        std::lock_guard<std::mutex> g(mu_);
        return received_;
    }
    // Order in which peers were reached, across all ScriptedPeers.
    int order() {
        std::lock_guard<std::mutex> g(mu_);
        return order_;
    }

private:
    void serve() {
        while (!stop_) {
            // Accepting with a 20 ms limit keeps the loop checking stop_.
            auto c = listener_->accept(20);
            if (!c.ok() || !*c) continue;
            auto& conn = **c;
            Clock& clock = *clock_;
            auto body = read_frame(recv_from(conn, clock), clock, clock.steady_ms() + 5000);
            {
                std::lock_guard<std::mutex> g(mu_);
                // A frame that failed to read is not stored, but the connection still takes an
                // order number.
                if (body) received_.push_back(*body);
                // counter() is shared by every ScriptedPeer, so order() is the global sequence
                // number of the last connection this peer served. Comparing two peers shows which
                // was reached later.
                order_ = ++counter();
            }
            if (answer_ == Answer::frame) {
                auto h = encode_frame_length(static_cast<uint32_t>(reply_.size()));
                (void)conn.send_all(h, 2000);
                (void)conn.send_all(reply_, 2000);
            } else if (answer_ == Answer::zero_length) {
                (void)conn.send_all(encode_frame_length(0), 2000);
            }
            conn.close();
        }
    }
    static std::atomic<int>& counter() {
        // A function-local static avoids an out-of-class definition in a header.
        static std::atomic<int> c{0};
        return c;
    }

    std::shared_ptr<Clock> clock_ = system_clock();
    platform::posix::PosixNetwork net_;
    std::unique_ptr<platform::Listener> listener_;
    uint16_t port_ = 0;
    Answer answer_;
    Bytes reply_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<Bytes> received_;
    int order_ = 0;
    std::thread thread_;
};

inline Bytes sealed(const std::string& token, const Envelope& env) {
    auto json = encode_envelope(env);
    EXPECT_TRUE(json.ok());
    auto body = seal_frame(derive_sync_key(token), *json);
    EXPECT_TRUE(body.ok());
    // On failure a test failure is recorded and an empty body returned.
    return body.ok() ? *body : Bytes{};
}

inline Result<Envelope> opened(const std::string& token, const Bytes& body) {
    auto plain = open_frame(derive_sync_key(token), body);
    // A failure to open and a failure to decode both come back as errors. The open error's text is
    // passed through unchanged.
    if (!plain) return err(plain.error());
    return decode_envelope(std::span<const uint8_t>(*plain));
}

inline WireClip text_clip(const std::string& text, const std::string& hash_seed = "") {
    WireClip c;
    // The hash follows the text unless a seed is given. Equal texts therefore look like the same
    // item, and different seeds make equal texts distinct.
    c.hash = crypto::sha256_hex(hash_seed.empty() ? text : hash_seed);
    c.kind = "text";
    c.text = text;
    c.created_at = 1'700'000'000'123;
    c.device_id = kPeerId;
    c.device_name = "远端";
    return c;
}

inline Envelope clip_envelope(WireClip clip, const std::string& sender_id = kPeerId) {
    Envelope e;
    e.t = "clip";
    e.id = sender_id;
    e.name = "发送端";
    e.v = "1.0.14";
    e.clip = std::move(clip);
    return e;
}

}  // namespace quorvel::sync::testing
