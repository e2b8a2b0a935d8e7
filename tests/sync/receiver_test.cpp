/*
 * Tests the sync listener end to end. SetUp starts it on the fixture's runtime and waits for its
 * port. Each test then connects with RawClient, sends sealed frames, and checks the reply together
 * with the clips table, events, logs and liveness records on the FakeHost. ask performs one full
 * exchange and opens the reply under the same token. The cases cover hello and clip requests,
 * requests closed without a reply, the inclusive image size limit, stored pictures, storing
 * failure, sync switched off, hostile clients and the replay cache.
 */
#include "sync/receiver.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/base64.hpp"
#include "base/png.hpp"
#include "base/text.hpp"
#include "sync/sync_fixture.hpp"

namespace quorvel::sync {
namespace {

using namespace testing;

class ReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        start_sync_listener(rt_);
        port_ = wait_listening_port(rt_);
        // Port 0 means the listener did not come up. A fatal failure in SetUp skips the test body.
        ASSERT_NE(port_, 0);
    }

    // Sends one request frame and returns the reply, or the read error.
    Result<Envelope> ask(const Envelope& request, const std::string& token = kToken) {
        RawClient c(port_);
        if (!c.connected()) return err("no connection");
        // Each stage's failure is returned with its own message, so a failing test shows where the
        // exchange broke.
        if (auto st = c.send_frame(sealed(token, request)); !st) return err(st.error());
        auto reply = c.read_reply();
        if (!reply) return err(reply.error());
        // The reply is opened with the same token that sealed the request.
        return opened(token, *reply);
    }

    int64_t rows() { return host_.scalar("SELECT COUNT(*) FROM clips"); }

    FakeHost host_;
    // The brief deadlines of short_timings let the drip cases below end quickly.
    SyncRuntime rt_{host_, RuntimeOptions{short_timings()}};
    uint16_t port_ = 0;
};

TEST_F(ReceiverTest, HelloIsAnsweredAndTheSenderMarkedSeenAfterTheReply) {
    host_.configure([](SyncConfig& c) {
        // The entry's name equals its host, so marking it seen renames it after the sender.
        c.peers.push_back(PeerEntry{"127.0.0.1:1", "127.0.0.1", "127.0.0.1", 1, true, 0});
    });
    Envelope hello{"hello", kPeerId, "对端", "1.0.14", std::nullopt};
    auto reply = ask(hello);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->t, "hello-ack");
    EXPECT_EQ(reply->id, kOwnId);
    EXPECT_EQ(reply->name, "本机");
    EXPECT_EQ(reply->v, "1.0.14");
    EXPECT_FALSE(reply->clip.has_value());

    // Marking happens after the reply is sent, so the test polls.
    ASSERT_TRUE(eventually([&] { return host_.peer_last_seen().count("127.0.0.1") == 1; }));
    ASSERT_TRUE(eventually([&] { return host_.sync_settings().peers[0].name == "对端"; }));
    EXPECT_GT(host_.sync_settings().peers[0].last_ok_ms, 0);
    EXPECT_EQ(host_.writes(), 0) << "liveness never writes the settings file";
}

TEST_F(ReceiverTest, NewClipIsStoredAnnouncedAndAcknowledged) {
    std::string text;
    // Repeats a mixed CJK, emoji and ASCII run to well over 60 characters, so the preview is cut.
    for (int i = 0; i < 7; ++i) text += "同步测试😀abcdefghij";  // 84 characters
    auto reply = ask(clip_envelope(text_clip(text)));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->t, "ack");
    EXPECT_EQ(reply->id, kOwnId);
    // An ack carries an empty version, unlike hello-ack.
    EXPECT_EQ(reply->v, "");

    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(host_.text_of("SELECT device_id FROM clips"), kPeerId);
    EXPECT_EQ(host_.text_of("SELECT device_name FROM clips"), "远端");
    EXPECT_EQ(host_.scalar("SELECT created_at FROM clips"), 1'700'000'000'123);
    ASSERT_EQ(host_.events().size(), 1u);
    const auto payload = json::Json::parse(host_.events()[0]);
    EXPECT_EQ(host_.events()[0].substr(0, 15), "{\"deviceName\":\"");
    // The event names the envelope's sender, while the row keeps the item's device name.
    EXPECT_EQ(payload["deviceName"], "发送端");
    EXPECT_EQ(payload["kind"], "text");
    EXPECT_EQ(text::count_scalars(payload["preview"].get<std::string>()), 60u);
    EXPECT_GT(host_.last_in_ms(), 0);

    // The same item again: refreshed, acknowledged, not announced.
    host_.exec("UPDATE clips SET created_at = 5");
    auto again = ask(clip_envelope(text_clip(text)));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->t, "ack");
    EXPECT_EQ(rows(), 1);
    EXPECT_GT(host_.scalar("SELECT created_at FROM clips"), 5);
    // A known item is acknowledged but not announced again.
    EXPECT_EQ(host_.events().size(), 1u);
}

// Requests the receiver will not act on: each is closed without a reply and
// changes nothing.
TEST_F(ReceiverTest, RequestsItWillNotActOnGetNoReply) {
    auto image = text_clip("", "img");
    image.kind = "image";
    image.image_b64 = "AAAA";
    auto bad_hash = text_clip("x");
    // A path in place of a hash.
    bad_hash.hash = "../../etc/passwd";
    auto upper_hash = text_clip("y");
    // Upper-cases the hex hash.
    for (char& c : upper_hash.hash) c = static_cast<char>(std::toupper(c));

    struct Case {
        const char* name;
        Envelope env;
        std::string token = kToken;
    };
    std::vector<Case> cases = {
        {"own id", clip_envelope(text_clip("a"), kOwnId)},
        {"ack", Envelope{"ack", kPeerId, "x", "", std::nullopt}},
        {"hello-ack", Envelope{"hello-ack", kPeerId, "x", "1.0.14", std::nullopt}},
        {"unknown type", Envelope{"bye", kPeerId, "x", "1.0.14", std::nullopt}},
        {"clip without item", Envelope{"clip", kPeerId, "x", "1.0.14", std::nullopt}},
        {"path as hash", clip_envelope(bad_hash)},
        {"upper-case hash", clip_envelope(upper_hash)},
        {"other token", clip_envelope(text_clip("b")), "AbCdEfGhIjKlMnOp "},
    };
    // Set before any case is sent, so it applies to all of them; only the image case depends on
    // it.
    host_.configure([](SyncConfig& c) { c.sync_images = false; });
    cases.push_back({"image while images are off", clip_envelope(image)});

    for (const Case& c : cases) {
        // Each case uses its own connection.
        RawClient client(port_);
        ASSERT_TRUE(client.send_frame(sealed(c.token, c.env)).ok()) << c.name;
        EXPECT_TRUE(client.closed_without_reply()) << c.name;
    }
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(host_.events().empty());
    // No refused request counts as incoming or marks its sender as seen.
    EXPECT_EQ(host_.last_in_ms(), 0);
    EXPECT_TRUE(host_.peer_last_seen().empty());
}

TEST_F(ReceiverTest, ImageLimitIsInclusive) {
    host_.configure([](SyncConfig& c) { c.max_image_kb = 0; });  // limit 1024 Base64 bytes
    auto at = text_clip("", "at-limit");
    at.kind = "image";
    // 1024 'A' characters are valid Base64, exactly at the limit.
    at.image_b64 = std::string(1024, 'A');  // valid Base64, but no PNG
    auto over = at;
    // A different hash makes it a separate item.
    over.hash = crypto::sha256_hex("over");
    // 1028 stays a multiple of four, so the data is still valid Base64 and is refused for size
    // alone.
    over.image_b64 = std::string(1028, 'A');

    RawClient c1(port_);
    ASSERT_TRUE(c1.send_frame(sealed(kToken, clip_envelope(over))).ok());
    EXPECT_TRUE(c1.closed_without_reply());

    // At the limit the item reaches the storing step: its picture is no PNG,
    // so storing fails, which is logged and not acknowledged.
    RawClient c2(port_);
    ASSERT_TRUE(c2.send_frame(sealed(kToken, clip_envelope(at))).ok());
    EXPECT_TRUE(c2.closed_without_reply());
    ASSERT_TRUE(eventually([&] { return host_.count_logs("同步片段保存失败: 图片解析失败") == 1; }));
    // The item counts as received even though storing it failed.
    EXPECT_GT(host_.last_in_ms(), 0);
    EXPECT_EQ(rows(), 0);

    // A text item is never subject to the image rule.
    auto png = png::encode_png(png::Rgba{2, 2, std::vector<uint8_t>(16, 0x40)});
    ASSERT_TRUE(png.ok());
    auto text = text_clip("有图的文本");
    text.image_b64 = base64::encode(*png);
    // The image switch does not apply to a text item, which still gets its 2x2 picture.
    host_.configure([](SyncConfig& c) { c.sync_images = false; });
    auto ok = ask(clip_envelope(text));
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->t, "ack");
    EXPECT_EQ(host_.scalar("SELECT img_w FROM clips WHERE kind = 'text'"), 2);
}

TEST_F(ReceiverTest, ReceivedPictureIsStoredWithItsThumbnail) {
    png::Rgba img{400, 200, std::vector<uint8_t>(400 * 200 * 4, 0x80)};
    auto encoded = png::encode_png(img);
    ASSERT_TRUE(encoded.ok());
    auto clip = text_clip("", "picture");
    clip.kind = "image";
    clip.image_b64 = base64::encode(*encoded);
    auto reply = ask(clip_envelope(clip));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(host_.scalar("SELECT img_w FROM clips"), 400);
    // bytes is the encoded PNG length.
    EXPECT_EQ(host_.scalar("SELECT bytes FROM clips"), static_cast<int64_t>(encoded->size()));
    // The picture and thumbnail names follow from the hash.
    EXPECT_TRUE(std::filesystem::exists(host_.data_dir() / "images" / (clip.hash + ".png")));
    EXPECT_TRUE(std::filesystem::exists(host_.data_dir() / "thumbs" / ("t_" + clip.hash + ".png")));
}

TEST_F(ReceiverTest, StoringFailureIsLoggedAndNotAcknowledged) {
    host_.exec("DROP TABLE clips");
    RawClient c(port_);
    ASSERT_TRUE(c.send_frame(sealed(kToken, clip_envelope(text_clip("丢失")))).ok());
    EXPECT_TRUE(c.closed_without_reply());
    // The log line may follow the close, so the test polls.
    ASSERT_TRUE(eventually([&] { return host_.count_logs("同步片段保存失败: no such table") == 1; }));
    EXPECT_TRUE(host_.events().empty());
}

TEST_F(ReceiverTest, SyncSwitchedOffInTheSettingsClosesUnread) {
    // The setting takes effect on a running listener without a restart.
    host_.configure([](SyncConfig& c) { c.enabled = false; });
    RawClient c(port_);
    // The receiver may close before the frame is even sent.
    (void)c.send_frame(sealed(kToken, clip_envelope(text_clip("a"))));
    EXPECT_TRUE(c.closed_without_reply());
    EXPECT_EQ(rows(), 0);
}

// Hostile clients: none gets a byte back, none holds the receiver beyond its
// deadlines, and the next real item still arrives.
TEST_F(ReceiverTest, HostileClientsGetNoReplyAndDoNotStopTheNextItem) {
    {
        RawClient huge(port_);
        // A length header of 0xFFFFFFFF is refused before any body is read.
        ASSERT_TRUE(huge.send(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}).ok());
        EXPECT_TRUE(huge.closed_without_reply());
    }
    {
        RawClient zero(port_);
        // A zero-length header is refused as well.
        ASSERT_TRUE(zero.send(std::vector<uint8_t>{0, 0, 0, 0}).ok());
        EXPECT_TRUE(zero.closed_without_reply());
    }
    {
        // A well-framed body of 300 bytes that does not open gets no reply.
        Bytes garbage(300, 0x5A);
        RawClient g(port_);
        ASSERT_TRUE(g.send_frame(garbage).ok());
        EXPECT_TRUE(g.closed_without_reply());
    }
    {
        // A valid frame followed by trailing garbage on the same connection:
        // one exchange per connection, the rest is never read.
        RawClient t(port_);
        Bytes frame = sealed(kToken, clip_envelope(text_clip("带尾巴")));
        ASSERT_TRUE(t.send_frame(frame).ok());
        ASSERT_TRUE(t.send(Bytes(64, 0xEE)).ok());
        auto reply = t.read_reply();
        ASSERT_TRUE(reply.ok()) << reply.error();
        // The valid frame is acknowledged, and the trailing bytes are left unread.
        EXPECT_EQ(opened(kToken, *reply)->t, "ack");
    }
    for (bool in_body : {false, true}) {
        // One byte at a time, forever: cut at the header or body deadline.
        RawClient drip(port_);
        if (in_body) {
            // In the body case, a header first announces 1000 bytes that then arrive one at a
            // time.
            ASSERT_TRUE(drip.send(encode_frame_length(1000)).ok());
        }
        std::atomic<bool> stop{false};
        std::thread dripper([&] {
            const uint8_t b = 1;
            // Sends one byte every 50 ms until told to stop or until a send fails.
            while (!stop.load() && drip.send(std::span<const uint8_t>(&b, 1)).ok()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        EXPECT_TRUE(eventually([&] { return drip.closed_without_reply(100); })) << in_body;
        // Stop and join before drip leaves scope, since the thread uses it.
        stop = true;
        dripper.join();
    }
    {
        // A recorded frame sent again is refused, even on a new connection.
        Bytes frame = sealed(kToken, clip_envelope(text_clip("只收一次")));
        RawClient first(port_);
        ASSERT_TRUE(first.send_frame(frame).ok());
        ASSERT_TRUE(first.read_reply().ok());
        RawClient replay(port_);
        ASSERT_TRUE(replay.send_frame(frame).ok());
        EXPECT_TRUE(replay.closed_without_reply());
        // Only the first copy was stored.
        EXPECT_EQ(host_.scalar("SELECT COUNT(*) FROM clips WHERE text = '只收一次'"), 1);
    }
    auto after = ask(clip_envelope(text_clip("之后的正常片段")));
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_EQ(after->t, "ack");
    EXPECT_EQ(host_.scalar("SELECT COUNT(*) FROM clips WHERE text = '之后的正常片段'"), 1);
    // Hostile clients are logged at info level only; no warning or error appears.
    EXPECT_TRUE(host_.logs().size() >= 1);
    for (const auto& l : host_.logs()) EXPECT_EQ(l.level, LogLevel::Info) << l.text;
}

// A frame that only opens under the key is remembered; garbage is not, so
// garbage cannot push genuine nonces out of the cache.
TEST_F(ReceiverTest, OnlyOpenedFramesEnterTheReplayCache) {
    RawClient g(port_);
    // A hundred bytes that do not open under the key.
    ASSERT_TRUE(g.send_frame(Bytes(100, 0x33)).ok());
    EXPECT_TRUE(g.closed_without_reply());
    EXPECT_EQ(rt_.replay_cache().size(), 0u);
    ASSERT_TRUE(ask(Envelope{"hello", kPeerId, "x", "1.0.14", std::nullopt}).ok());
    // The opened hello is the only entry.
    EXPECT_EQ(rt_.replay_cache().size(), 1u);
}

}  // namespace
}  // namespace quorvel::sync
