/*
 * Drives the sync commands (switching sync on and off, replacing the token, adding, removing,
 * enabling and testing peers) through a SyncRuntime over a FakeHost, then checks the settings they
 * leave behind. Each CommandsTest reads the live settings back with live() after a call.
 * host_.writes(), written() and listener_epoch() show whether a command stored the settings and
 * whether it restarted the receiver. PeerTestTest starts a second runtime as the remote receiver
 * and points one disabled local peer at its port, so test_peer runs over loopback against real
 * framing and encryption.
 */
#include "sync/commands.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "sync/receiver.hpp"
#include "sync/sync_fixture.hpp"

namespace quorvel::sync {
namespace {

using namespace testing;

class CommandsTest : public ::testing::Test {
protected:
    // Every test starts from sync off, an empty token and port 0; port 0 lets any receiver started
    // here take a free port.
    CommandsTest() {
        host_.configure([](SyncConfig& c) {
            c.enabled = false;
            c.token = "";
            c.port = 0;
        });
    }
    SyncConfig live() { return host_.sync_settings(); }

    FakeHost host_;
    RuntimeOptions options_{short_timings()};
    // Declared after host_ and options_ so both exist when it is built; a test that changes
    // options_ builds a new runtime before calling any command.
    std::unique_ptr<SyncRuntime> rt_ = std::make_unique<SyncRuntime>(host_, options_);
};

// Matches the shape of a generated token: 16 letters, digits, '-' or '_'; the cast keeps isalnum
// defined for bytes above 0x7F.
bool url_safe_16(const std::string& t) {
    return t.size() == 16 && std::all_of(t.begin(), t.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
           });
}

TEST_F(CommandsTest, SwitchingOnReplacesAnUnusableTokenOnly) {
    // Three characters: set, but too short to use, so switching on must replace it.
    host_.configure([](SyncConfig& c) { c.token = "abc"; });
    ASSERT_TRUE(set_sync_enabled(*rt_, true).ok());
    EXPECT_TRUE(live().enabled);
    EXPECT_TRUE(url_safe_16(live().token)) << live().token;
    // Two writes, one for the switch and one for the new token; the write-failure test shows the
    // token is applied only after the first write succeeds.
    EXPECT_EQ(host_.writes(), 2);
    EXPECT_EQ(host_.written()->token, live().token);
    // The receiver starts on its own thread, so the flag is polled rather than read once.
    EXPECT_TRUE(eventually([&] { return host_.listening().load(); }));

    // Twenty characters inside spaces: usable once trimmed, so only the switch is written, one
    // write more than before.
    const std::string usable = "  0123456789abcdefghij  ";
    host_.configure([&](SyncConfig& c) { c.token = usable; });
    ASSERT_TRUE(set_sync_enabled(*rt_, true).ok());
    EXPECT_EQ(live().token, usable) << "a usable token stays exactly as stored";
    EXPECT_EQ(host_.writes(), 3);
}

TEST_F(CommandsTest, SwitchingOffKeepsTheTokenAndStopsTheReceiver) {
    host_.configure([](SyncConfig& c) { c.token = "0123456789abcdef"; });
    ASSERT_TRUE(set_sync_enabled(*rt_, true).ok());
    ASSERT_TRUE(eventually([&] { return host_.listening().load(); }));
    ASSERT_TRUE(set_sync_enabled(*rt_, false).ok());
    // The flag is already cleared when the call returns, while the receiver's thread may still be
    // winding down, hence eventually below.
    EXPECT_FALSE(host_.listening().load());
    EXPECT_EQ(live().token, "0123456789abcdef");
    EXPECT_FALSE(host_.written()->enabled);
    EXPECT_TRUE(eventually([&] { return rt_->running_threads() == 0; }));
}

TEST_F(CommandsTest, WriteFailureIsTheAnswerAndTheChangeStaysInMemory) {
    // Every write now fails with this text, and each command passes it back unchanged as its
    // error.
    host_.fail_writes("写入设置失败: Permission denied");
    EXPECT_EQ(set_sync_enabled(*rt_, true).error(), "写入设置失败: Permission denied");
    // The setting changes in memory before the write, so it stays changed after the write fails.
    EXPECT_TRUE(live().enabled);
    EXPECT_EQ(live().token, "") << "no token is made after a failed first write";
    EXPECT_EQ(host_.listener_epoch().load(), 0u) << "no restart";

    // Unlike switching on, regenerating changes the token in memory even though its write fails;
    // the receiver is still not restarted.
    auto token = regenerate_token(*rt_);
    EXPECT_EQ(token.error(), "写入设置失败: Permission denied");
    EXPECT_TRUE(url_safe_16(live().token));
    EXPECT_EQ(host_.listener_epoch().load(), 0u);

    EXPECT_EQ(add_peer(*rt_, "10.0.0.1:1", std::nullopt).error(), "写入设置失败: Permission denied");
    // The peer is added in memory despite the failed write.
    EXPECT_EQ(live().peers.size(), 1u);
    EXPECT_EQ(remove_peer(*rt_, "10.0.0.1:1").error(), "写入设置失败: Permission denied");
    // An id that matches nothing still attempts the write, so it gets the write error too.
    EXPECT_EQ(set_peer_enabled(*rt_, "x", true).error(), "写入设置失败: Permission denied");
    EXPECT_EQ(host_.listener_epoch().load(), 0u);
}

TEST_F(CommandsTest, FailingRandomSourceFailsTheCommandAndChangesNothing) {
    // rt_ was already built with the fixture's options, so it is rebuilt to use this failing
    // source.
    options_.new_token = [] { return Result<std::string>(err("entropy unavailable")); };
    rt_ = std::make_unique<SyncRuntime>(host_, options_);
    // The source's message follows the command's own prefix.
    EXPECT_EQ(set_sync_enabled(*rt_, true).error(), "生成同步密钥失败: entropy unavailable");
    EXPECT_EQ(regenerate_token(*rt_).error(), "生成同步密钥失败: entropy unavailable");
    EXPECT_FALSE(live().enabled);
    // Nothing switched and nothing written: the token is drawn before any change is made, though
    // it is applied only after the first write.
    EXPECT_EQ(host_.writes(), 0);

    // With a usable token no random bytes are needed.
    host_.configure([](SyncConfig& c) { c.token = "0123456789abcdef"; });
    EXPECT_TRUE(set_sync_enabled(*rt_, true).ok());
}

TEST_F(CommandsTest, RegeneratedTokensDifferAndRestartTheReceiver) {
    // Sync is off here, yet each regeneration counts one restart, which gives the epoch of 2
    // below.
    auto a = regenerate_token(*rt_);
    auto b = regenerate_token(*rt_);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE(url_safe_16(*a));
    EXPECT_NE(*a, *b);
    EXPECT_EQ(live().token, *b);
    EXPECT_EQ(host_.written()->token, *b);
    EXPECT_EQ(host_.listener_epoch().load(), 2u);
}

TEST_F(CommandsTest, AddPeerFromPairingTextAndAddress) {
    // Spaces and the line break are trimmed; the token keeps its '-', '_' and '/' and replaces the
    // stored one, which restarts the receiver once.
    ASSERT_TRUE(add_peer(*rt_, "  quorvel://192.168.1.5:47421/0123456789abcdef-_/x \n", std::nullopt).ok());
    SyncConfig c = live();
    EXPECT_EQ(c.token, "0123456789abcdef-_/x");
    EXPECT_FALSE(c.enabled) << "adding a peer never switches sync on";
    ASSERT_EQ(c.peers.size(), 1u);
    // A new entry gets the id host:port, a name built from the host, enabled set and last_ok_ms 0.
    EXPECT_EQ(c.peers[0], (PeerEntry{"192.168.1.5:47421", "设备 192.168.1.5", "192.168.1.5", 47421, true, 0}));
    EXPECT_EQ(host_.listener_epoch().load(), 1u);

    // A plain address carries no token; the space before the colon is trimmed, and '+047421'
    // becomes 47421 in the id.
    ASSERT_TRUE(add_peer(*rt_, " 10.0.0.2 :+047421", std::string("  书房  ")).ok());
    c = live();
    ASSERT_EQ(c.peers.size(), 2u);
    EXPECT_EQ(c.peers[1].id, "10.0.0.2:47421");
    EXPECT_EQ(c.peers[1].name, "  书房  ") << "a new entry keeps the name as given";

    // The same address again: one entry, re-enabled, renamed only when named.
    ASSERT_TRUE(set_peer_enabled(*rt_, "10.0.0.2:47421", false).ok());
    // Adding an address that already has an entry re-enables that entry and adds none; with no
    // name given, the old name stays.
    ASSERT_TRUE(add_peer(*rt_, "10.0.0.2:47421", std::nullopt).ok());
    c = live();
    ASSERT_EQ(c.peers.size(), 2u);
    EXPECT_TRUE(c.peers[1].enabled);
    EXPECT_EQ(c.peers[1].name, "  书房  ");
    // A name given for an existing entry is trimmed, while a new entry's name is stored as given.
    ASSERT_TRUE(add_peer(*rt_, "10.0.0.2:47421", std::string(" 客厅 ")).ok());
    EXPECT_EQ(live().peers[1].name, "客厅");

    // A pairing text for an existing peer still replaces the token.
    ASSERT_TRUE(add_peer(*rt_, "quorvel://192.168.1.5:47421/ffffffffffffffff", std::nullopt).ok());
    EXPECT_EQ(live().token, "ffffffffffffffff");
    EXPECT_EQ(live().peers.size(), 2u);

    // A five-byte token is below the 16 bytes a pairing text needs.
    EXPECT_EQ(add_peer(*rt_, "quorvel://1.2.3.4:5/short", std::nullopt).error(), "配对信息不完整");
    // Without a colon the input is neither a pairing text nor an address.
    EXPECT_EQ(add_peer(*rt_, "no-colon", std::nullopt).error(), "格式应为 192.168.1.5:47421");
}

TEST_F(CommandsTest, RemoveAndEnableMatchIdsExactly) {
    host_.configure([](SyncConfig& c) {
        // Each id appears twice, to show which of the duplicates each command reaches.
        c.peers = {PeerEntry{"a:1", "A", "a", 1, true, 0}, PeerEntry{"b:1", "B", "b", 1, true, 0},
                   PeerEntry{"a:1", "A2", "a", 1, true, 0}, PeerEntry{"b:1", "B2", "b", 1, true, 0}};
    });
    ASSERT_TRUE(set_peer_enabled(*rt_, "b:1", false).ok());
    EXPECT_FALSE(live().peers[1].enabled);
    EXPECT_TRUE(live().peers[3].enabled) << "only the first entry with the id";
    // Removal takes every entry with the id: four entries become two.
    ASSERT_TRUE(remove_peer(*rt_, "a:1").ok());
    ASSERT_EQ(live().peers.size(), 2u);
    EXPECT_EQ(live().peers[0].name, "B");
    EXPECT_EQ(live().peers[1].name, "B2");
    const int writes = host_.writes();
    // Ids match case-sensitively, so 'A:1' matches nothing.
    ASSERT_TRUE(remove_peer(*rt_, "A:1").ok());
    ASSERT_TRUE(set_peer_enabled(*rt_, "nobody", true).ok());
    EXPECT_EQ(host_.writes(), writes + 2) << "written even when nothing matched";
    EXPECT_EQ(live().peers.size(), 2u);
    // No change to the peer list restarted the receiver.
    EXPECT_EQ(host_.listener_epoch().load(), 0u);
}

// The peer test against a real receiver of another "computer".
class PeerTestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The remote side gets its own device id and a name for test_peer to report; its port 0
        // takes a free port, read back into port_ for the local entry.
        other_.set_device_id(kPeerId);
        other_.configure([](SyncConfig& c) {
            c.device_name = "远端电脑";
            c.port = 0;
        });
        start_sync_listener(other_rt_);
        port_ = wait_listening_port(other_rt_);
        here_.configure([&](SyncConfig& c) {
            c.enabled = false;  // the test runs all the same
            // One disabled peer pointing at the remote receiver; test_peer runs even though the
            // entry is off.
            c.peers = {PeerEntry{"p", "", "127.0.0.1", port_, false, 0}};
        });
    }

    FakeHost other_;
    // Built from other_, so it is declared after it; rt_ likewise follows here_.
    SyncRuntime other_rt_{other_, RuntimeOptions{short_timings()}};
    FakeHost here_;
    SyncRuntime rt_{here_, RuntimeOptions{short_timings()}};
    uint16_t port_ = 0;
};

TEST_F(PeerTestTest, AnswersThePeersNameAndMarksItSeenWithoutEnablingIt) {
    // The reported name and last_ok_ms are updated in memory only: no write, no log, and enabled
    // stays false.
    auto name = test_peer(rt_, "p");
    ASSERT_TRUE(name.ok()) << name.error();
    EXPECT_EQ(*name, "远端电脑");
    const SyncConfig c = here_.sync_settings();
    EXPECT_EQ(c.peers[0].name, "远端电脑");
    EXPECT_GT(c.peers[0].last_ok_ms, 0);
    EXPECT_FALSE(c.peers[0].enabled);
    EXPECT_EQ(here_.writes(), 0);
    EXPECT_TRUE(here_.logs().empty()) << "nothing of the test is logged";
}

TEST_F(PeerTestTest, Failures) {
    EXPECT_EQ(test_peer(rt_, "nobody").error(), "设备不存在");

    // Blank after trimming counts as no token, so the test fails before any connection.
    here_.configure([](SyncConfig& c) { c.token = " \t "; });
    EXPECT_EQ(test_peer(rt_, "p").error(), "请先设置同步密钥");

    // Another token: the receiver closes without a word, so the read fails,
    // never the decryption.
    here_.configure([](SyncConfig& c) { c.token = std::string(kToken) + " "; });
    EXPECT_EQ(test_peer(rt_, "p").error(), "Connection closed by peer");

    here_.configure([](SyncConfig& c) {
        c.token = kToken;
        c.peers.push_back(PeerEntry{"n", "", "my-pc", 1, true, 0});
        c.peers.push_back(PeerEntry{"v6", "", "[::1]", 1, true, 0});
    });
    // A host name is not resolved: only literal addresses pass, and the error quotes host:port.
    EXPECT_EQ(test_peer(rt_, "n").error(), "地址无效: my-pc:1");
    // The connect error's own text varies by system, so only the prefix is checked.
    EXPECT_TRUE(test_peer(rt_, "v6").error().starts_with("连接失败: ")) << test_peer(rt_, "v6").error();
}

TEST_F(PeerTestTest, AnyDecodableReplyCounts) {
    // An acknowledgement sealed with the right token but carrying an empty name.
    const Bytes reply = sealed(kToken, Envelope{"ack", kPeerId, "", "", std::nullopt});
    ScriptedPeer acker(ScriptedPeer::Answer::frame, reply);
    here_.configure([&](SyncConfig& c) { c.peers = {PeerEntry{"q", "", "127.0.0.1", acker.port(), true, 0}}; });
    auto name = test_peer(rt_, "q");
    ASSERT_TRUE(name.ok()) << name.error();
    // A decodable reply counts as success even without a name.
    EXPECT_EQ(*name, "");

    // Forty bytes of one value in a well-formed frame: the frame reads, but its body does not
    // decrypt.
    ScriptedPeer junk(ScriptedPeer::Answer::frame, Bytes(40, 0x42));
    here_.configure([&](SyncConfig& c) { c.peers = {PeerEntry{"j", "", "127.0.0.1", junk.port(), true, 0}}; });
    EXPECT_EQ(test_peer(rt_, "j").error(), "同步解密失败（同步密钥不匹配）");
}

}  // namespace
}  // namespace quorvel::sync
