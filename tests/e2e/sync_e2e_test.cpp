// Three test nodes on loopback pair with each other and sync items, as three
// computers on a LAN would. Every wait polls for a condition with a generous
// upper bound.

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "base/crypto.hpp"
#include "base/text.hpp"
#include "e2e/node_process.hpp"
#include "sync/frame_io.hpp"
#include "sync/wire.hpp"

namespace quorvel::e2e {
namespace {

// A text with CJK, emoji and more than 60 characters.
const std::string kLongText =
    "同步测试：剪贴板内容😀🎉从节点A发往B和C，包含中文、emoji 与 ASCII text, "
    "long enough to be cut at sixty characters in the notice 第二行";

// Each test starts from three nodes: A has sync on and holds one pairing text; B and C each added
// that text and switched on; and A listed B and C by LAN address and port.
class SyncE2E : public ::testing::Test {
protected:
    // With SIGPIPE ignored, writing to a node or socket that has closed returns an error instead
    // of ending the test process.
    static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }

    void SetUp() override {
        // Each node gets a port free on its own loopback address, the one it will listen on.
        a_ = std::make_unique<NodeProcess>(1, "节点A", free_port("127.0.0.1"));
        b_ = std::make_unique<NodeProcess>(2, "节点B", free_port("127.0.0.2"));
        c_ = std::make_unique<NodeProcess>(3, "节点C", free_port("127.0.0.3"));
        a_id_ = a_->info()["deviceId"].get<std::string>();

        // A switches sync on: a token is made and its pairing text appears.
        a_->call("set_sync_enabled", {{"enabled", true}});
        ASSERT_TRUE(eventually([&] { return a_->status()["listening"] == true; }));
        const Json a_status = a_->status();
        ASSERT_EQ(a_status["pairing"].size(), 1u) << a_status.dump();
        EXPECT_EQ(a_status["pairing"][0]["ip"], "10.77.0.1");
        pairing_ = a_status["pairing"][0]["text"].get<std::string>();
        token_ = pairing_.substr(pairing_.rfind('/') + 1);
        ASSERT_EQ(pairing_, "quorvel://10.77.0.1:" + std::to_string(a_->port()) + "/" + token_);
        ASSERT_EQ(token_.size(), 16u);

        // B and C take A's pairing text and switch on; A lists them by address.
        for (NodeProcess* n : {b_.get(), c_.get()}) {
            n->call("add_peer", {{"text", pairing_}, {"name", nullptr}});
            n->call("set_sync_enabled", {{"enabled", true}});
            ASSERT_TRUE(eventually([&] { return n->status()["listening"] == true; })) << n->name();
            EXPECT_EQ(n->status()["tokenSet"], true);
            // Uses the same "lan:port" form as peer_id, so A lists B first and C second.
            a_->call("add_peer", {{"text", n->lan() + ":" + std::to_string(n->port())}});
        }
        // add_peer restarted A's receiver.
        ASSERT_TRUE(eventually([&] { return a_->status()["listening"] == true; }));
    }

    // Skips any node that was never made, and skips every node when SetUp stopped before it read
    // the token.
    void TearDown() override {
        // Neither the token nor anything derived from it reaches a log.
        for (NodeProcess* n : {a_.get(), b_.get(), c_.get()}) {
            if (!n || token_.empty()) continue;
            EXPECT_EQ(n->count_log(token_), 0) << n->name();
        }
    }

    // Waits until `node` holds exactly one row with `text`, and returns it.
    Json arrived(NodeProcess& node, const std::string& text) {
        Json row;
        EXPECT_TRUE(eventually([&] {
            auto rows = node.rows_with_text(text);
            if (rows.size() == 1) row = rows[0];
            return rows.size() == 1;
        })) << node.name() << " never got: " << text;
        return row;
    }

    // Raw bytes to A's receiver from a connection of the test's own.
    std::unique_ptr<platform::StreamSocket> connect_to_a() {
        // A's receiver listens on its loopback address; a failed connect gives nullptr.
        auto c = net_.connect_tcp({"127.0.0.1", a_->port()}, 2000);
        EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
        return c.ok() ? std::move(*c) : nullptr;
    }
    // Reads a single byte. It counts as closed when the peer ends the stream (0 bytes) or resets
    // it; a byte of reply, or any other error, gives false.
    static bool closed_without_reply(platform::StreamSocket& s, int64_t limit_ms = 30'000) {
        uint8_t b;
        auto n = s.recv_some(std::span<uint8_t>(&b, 1), limit_ms);
        return n.ok() ? *n == 0 : n.error() == "Connection reset by peer";
    }

    platform::posix::PosixNetwork net_;
    std::unique_ptr<NodeProcess> a_, b_, c_;
    std::string a_id_, pairing_, token_;
};

TEST_F(SyncE2E, PeerTestAnswersTheNameAndThePeerShowsOnline) {
    const std::string id = "10.77.0.1:" + std::to_string(a_->port());
    EXPECT_EQ(b_->call("test_peer", {{"id", id}}), "节点A");
    const Json peers = b_->status()["peers"];
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0]["id"], id);
    // B keeps the name it gave the peer from its address, not the device name A answered with.
    EXPECT_EQ(peers[0]["name"], "设备 10.77.0.1") << "a name of its own is kept";
    EXPECT_EQ(peers[0]["online"], true);

    EXPECT_EQ(a_->call("test_peer", {{"id", c_->peer_id()}}), "节点C");
    // Index 1 is C, which was just tested. B, at index 0, has not been contacted yet.
    EXPECT_EQ(a_->status()["peers"][1]["online"], true);
    EXPECT_EQ(a_->status()["peers"][0]["online"], false) << "B was never reached yet";
}

TEST_F(SyncE2E, CapturedTextArrivesOnceOnEachPeerWithItsOrigin) {
    a_->copy_text(kLongText);
    const Json on_a = arrived(*a_, kLongText);
    for (NodeProcess* n : {b_.get(), c_.get()}) {
        const Json row = arrived(*n, kLongText);
        EXPECT_EQ(row["deviceId"], a_id_) << n->name();
        EXPECT_EQ(row["deviceName"], "节点A") << n->name();
        EXPECT_EQ(row["hash"], on_a["hash"]) << n->name();
        // The receiver keeps a creation time no earlier than the one on A.
        EXPECT_GE(row["createdAt"].get<int64_t>(), on_a["createdAt"].get<int64_t>())
            << "the capturing device's time places it";

        ASSERT_TRUE(eventually([&] { return n->events_named("sync-clip").size() == 1; })) << n->name();
        const Json e = n->events_named("sync-clip")[0];
        EXPECT_EQ(e["label"], "panel");
        const Json payload = Json::parse(e["payload"].get<std::string>());
        EXPECT_EQ(payload["deviceName"], "节点A");
        EXPECT_EQ(payload["kind"], "text");
        // kLongText is longer than 60 scalars, so the preview is its first 60, counted by Unicode
        // scalar, not byte.
        EXPECT_EQ(payload["preview"], text::take_scalars(kLongText, 60));
        EXPECT_EQ(text::count_scalars(payload["preview"].get<std::string>()), 60u);
        // A received item raises 'sync-clip' and never 'clip-added'.
        EXPECT_TRUE(n->events_named("clip-added").empty()) << "a received item is no capture";
    }
    EXPECT_TRUE(a_->events_named("sync-clip").empty());
    ASSERT_TRUE(eventually([&] {
        const Json peers = a_->status()["peers"];
        return peers[0]["online"] == true && peers[1]["online"] == true;
    })) << "a push that was answered marks the peer seen";
}

TEST_F(SyncE2E, RecapturingAnOlderItemDoesNotPushAgain) {
    a_->copy_text("第一条");
    const Json first_on_b = arrived(*b_, "第一条");
    const int64_t first_time_on_a = arrived(*a_, "第一条")["createdAt"];
    a_->copy_text("第二条");
    arrived(*b_, "第二条");
    a_->copy_text("第一条");
    // Recapturing changes the item's time on A, which shows A captured it again.
    ASSERT_TRUE(eventually([&] { return a_->rows_with_text("第一条")[0]["createdAt"] != first_time_on_a; }))
        << "A captured the older item again";
    // A later item is a barrier: its push starts after any push of the
    // recapture would have.
    a_->copy_text("第三条");
    arrived(*b_, "第三条");
    arrived(*c_, "第三条");
    // B still has the first time it stored, and only one row for that text.
    EXPECT_EQ(b_->rows_with_text("第一条")[0]["createdAt"], first_on_b["createdAt"]) << "B was not offered it again";
    // One 'sync-clip' event for each of the three distinct items.
    EXPECT_EQ(b_->events_named("sync-clip").size(), 3u);
    EXPECT_EQ(b_->rows_with_text("第一条").size(), 1u);
}

TEST_F(SyncE2E, PictureArrivesIntactWhereImagesSyncAndIsRefusedElsewhere) {
    Json settings = c_->call("get_settings");
    settings["sync"]["syncImages"] = false;
    // Only C stops accepting images.
    c_->call("save_settings", {{"settings", settings}});

    a_->copy_image(480, 300, 7);
    std::string hash;
    ASSERT_TRUE(eventually([&] {
        for (const Json& row : a_->clips()) {
            if (row["kind"] == "image") hash = row["hash"];
        }
        return !hash.empty();
    }));
    Json on_b;
    ASSERT_TRUE(eventually([&] {
        auto rows = b_->rows_with_hash(hash);
        if (!rows.empty()) on_b = rows[0];
        return !rows.empty();
    }));
    EXPECT_EQ(on_b["kind"], "image");
    EXPECT_EQ(on_b["width"], 480);
    EXPECT_EQ(on_b["height"], 300);
    // The whole file replies are compared, so any difference in what the node reports about the
    // file fails the check.
    const Json img_a = a_->file("images/" + hash + ".png");
    const Json img_b = b_->file("images/" + hash + ".png");
    ASSERT_EQ(img_a["exists"], true);
    EXPECT_EQ(img_b, img_a) << "byte for byte";
    EXPECT_EQ(b_->file("thumbs/t_" + hash + ".png")["exists"], true);
    EXPECT_EQ(b_->events_named("sync-clip").size(), 1u);

    const std::string warn = "同步到 10.77.0.3:" + std::to_string(c_->port()) + " 失败: ";
    // A logs exactly one failed push, the one to C, which closed without replying.
    ASSERT_TRUE(eventually([&] { return a_->count_log(warn) == 1; })) << "C closed without a reply";
    EXPECT_TRUE(c_->rows_with_hash(hash).empty());
    EXPECT_EQ(c_->file("images/" + hash + ".png")["exists"], false);
}

TEST_F(SyncE2E, RegeneratedTokenOnOnePeerMakesThePushToItFail) {
    // C now expects a new token while A still seals with the old one.
    const std::string fresh = c_->call("regenerate_token").get<std::string>();
    EXPECT_NE(fresh, token_);
    a_->copy_text("换了密钥之后");
    arrived(*b_, "换了密钥之后");
    const std::string warn =
        " WARN quorvel_lib::sync: 同步到 10.77.0.3:" + std::to_string(c_->port()) + " 失败: Connection closed by peer";
    ASSERT_TRUE(eventually([&] { return a_->count_log(warn) == 1; }));
    EXPECT_TRUE(c_->rows_with_text("换了密钥之后").empty());
    // C's new token does not appear in its own log either.
    EXPECT_EQ(c_->count_log(fresh), 0);
}

TEST_F(SyncE2E, PortChangeMovesTheReceiver) {
    const uint16_t old_port = a_->port();
    const uint16_t new_port = free_port("127.0.0.1");
    Json settings = a_->call("get_settings");
    settings["sync"]["port"] = new_port;
    a_->call("save_settings", {{"settings", settings}});
    ASSERT_TRUE(eventually([&] { return a_->status()["port"] == new_port && a_->status()["listening"] == true; }));
    // Nothing accepts on the old port any more.
    ASSERT_TRUE(eventually([&] { return !net_.connect_tcp({"127.0.0.1", old_port}, 1000).ok(); }));

    const std::string old_id = "10.77.0.1:" + std::to_string(old_port);
    EXPECT_TRUE(b_->call_error("test_peer", {{"id", old_id}}).starts_with("连接失败: "));
    b_->call("add_peer", {{"text", "10.77.0.1:" + std::to_string(new_port)}});
    EXPECT_EQ(b_->call("test_peer", {{"id", "10.77.0.1:" + std::to_string(new_port)}}), "节点A");
}

// Every settings save restarts the receiver. With the port unchanged, a peer
// that pushes all the while is never refused, and the sync tab's reload
// right after each save finds the receiver listening.
TEST_F(SyncE2E, SavingSettingsWhileAPeerPushesLosesNothing) {
    // 16 items pushed from B while A saves its unchanged settings 12 times. Each NodeProcess is
    // driven by only one thread: the copier uses B, and the main thread uses A.
    constexpr int kItems = 16;
    constexpr int kSaves = 12;
    auto item = [](int i) { return "保存期间的第 " + std::to_string(i) + " 条"; };
    auto arrived_on_a = [&] {
        int n = 0;
        for (int i = 0; i < kItems; ++i) n += a_->rows_with_text(item(i)).empty() ? 0 : 1;
        return n;
    };
    std::thread copier([&] {
        for (int i = 0; i < kItems; ++i) {
            // The copier waits for each capture, so every item is pushed before the next copy.
            b_->copy_text(item(i));
            // Captured (and so pushed) before the next copy replaces it.
            EXPECT_TRUE(eventually([&] { return !b_->rows_with_text(item(i)).empty(); }));
        }
    });
    const Json settings = a_->call("get_settings");
    int not_listening = 0;
    for (int i = 0; i < kSaves; ++i) {
        a_->call("save_settings", {{"settings", settings}});
        if (a_->status()["listening"] != true) ++not_listening;
        // The next save once one more item came in: the saves spread over
        // the pushes.
        const int before = arrived_on_a();
        // Waits up to 3 s for one more arrival, so the saves are spread across the stream of
        // pushes.
        eventually([&] { return arrived_on_a() > before; }, std::chrono::milliseconds(3000));
    }
    copier.join();

    EXPECT_EQ(not_listening, 0) << "of " << kSaves << " status reads right after a save";
    for (int i = 0; i < kItems; ++i) arrived(*a_, item(i));
    // B logged no failed push to A.
    EXPECT_EQ(b_->count_log("同步到 10.77.0.1:"), 0) << "no push to A failed";
    EXPECT_EQ(a_->count_log("同步端口"), 0);
}

TEST_F(SyncE2E, HostileClientsGetNoReplyAndTheNextItemStillArrives) {
    // The key is derived from the pairing token, so the frame below seals exactly as a paired
    // node's would.
    const sync::Key32 key = sync::derive_sync_key(token_);
    {
        auto s = connect_to_a();
        ASSERT_TRUE(s);
        // A length field of 0xFFFFFFFF must be dropped without any reply.
        ASSERT_TRUE(s->send_all(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}, 2000).ok());
        EXPECT_TRUE(closed_without_reply(*s));
    }
    {
        // Three bytes of a length field, then nothing: cut at the header deadline.
        auto s = connect_to_a();
        ASSERT_TRUE(s->send_all(std::vector<uint8_t>{10, 0, 0}, 2000).ok());
        EXPECT_TRUE(closed_without_reply(*s));
    }
    {
        // A body announced and then dripped, one byte every 50 ms.
        auto s = connect_to_a();
        // 2000 bytes are announced and sent one byte every 50 ms. The check is repeated with a 100
        // ms read until A has closed; then the drip thread is stopped and joined.
        ASSERT_TRUE(s->send_all(sync::encode_frame_length(2000), 2000).ok());
        std::atomic<bool> stop{false};
        std::thread drip([&] {
            const uint8_t b = 7;
            while (!stop && s->send_all(std::span<const uint8_t>(&b, 1), 2000).ok()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        EXPECT_TRUE(eventually([&] { return closed_without_reply(*s, 100); }));
        stop = true;
        drip.join();
    }
    {
        // Garbage after a valid length.
        auto s = connect_to_a();
        ASSERT_TRUE(s->send_all(sync::encode_frame_length(100), 2000).ok());
        // 100 bytes of 0x5A after a valid length: the length is fine, but the body cannot be
        // opened with the key.
        ASSERT_TRUE(s->send_all(std::vector<uint8_t>(100, 0x5A), 2000).ok());
        EXPECT_TRUE(closed_without_reply(*s));
    }
    {
        // A genuine frame, then the same bytes again.
        sync::WireClip clip;
        clip.hash = crypto::sha256_hex(std::string("replayed"));
        clip.kind = "text";
        clip.text = "只应收到一次";
        clip.created_at = 1'700'000'000'000;
        clip.device_id = std::string(64, 'e');
        clip.device_name = "录制者";
        sync::Envelope env{"clip", std::string(64, 'e'), "录制者", "1.0.14", clip};
        const sync::Bytes body = sync::seal_frame(key, *sync::encode_envelope(env)).value();
        auto header = sync::encode_frame_length(static_cast<uint32_t>(body.size()));
        auto first = connect_to_a();
        ASSERT_TRUE(first->send_all(header, 2000).ok());
        ASSERT_TRUE(first->send_all(body, 2000).ok());
        uint8_t b;
        auto got = first->recv_some(std::span<uint8_t>(&b, 1), 10'000);
        ASSERT_TRUE(got.ok() && *got == 1) << "the first delivery is answered";
        auto again = connect_to_a();
        ASSERT_TRUE(again->send_all(header, 2000).ok());
        ASSERT_TRUE(again->send_all(body, 2000).ok());
        EXPECT_TRUE(closed_without_reply(*again));
        EXPECT_EQ(a_->rows_with_text("只应收到一次").size(), 1u);
    }
    // After every bad connection, a normal push from B still arrives.
    b_->copy_text("攻击之后的正常片段");
    const Json row = arrived(*a_, "攻击之后的正常片段");
    EXPECT_EQ(row["deviceName"], "节点B");
}

TEST_F(SyncE2E, SyncOffStopsTheReceiver) {
    a_->call("set_sync_enabled", {{"enabled", false}});
    // Switching off takes effect at once, as far as status shows.
    EXPECT_EQ(a_->status()["listening"], false);
    ASSERT_TRUE(eventually([&] { return !net_.connect_tcp({"127.0.0.1", a_->port()}, 1000).ok(); }));
    EXPECT_EQ(a_->status()["tokenSet"], true) << "switching off keeps the token";
    b_->copy_text("A 已关闭同步");
    // B logs exactly one failed push to A, ending in a connection failure.
    const std::string warn = "同步到 10.77.0.1:" + std::to_string(a_->port()) + " 失败: 连接失败: ";
    ASSERT_TRUE(eventually([&] { return b_->count_log(warn) == 1; }));
    EXPECT_TRUE(a_->rows_with_text("A 已关闭同步").empty());
}

}  // namespace
}  // namespace quorvel::e2e
