/*
 * Tests the shared application state and how an App publishes it. Every AppState field starts
 * empty, zero or false, except the settings record it was given. The vault key slot can be
 * overwritten and emptied. An App accepts only the first state published to it and stops the
 * process if state() is asked for before that. Copies of the live settings, taken while another
 * thread keeps replacing them, always equal one of the two records written.
 */
#include "app/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/app_state.hpp"
#include "app/support.hpp"

using namespace quorvel;
using namespace quorvel::app;
using quorvel::testing::make_app;
using quorvel::testing::TestSystem;

namespace {

// Builds the default settings for "DEV" and changes only the hotkey, so tests can tell records
// apart by that one field.
Settings named(const std::string& hotkey) {
    Settings s = default_settings("DEV");
    s.general.hotkey = hotkey;
    return s;
}

TEST(AppState, EveryFieldStartsAtItsInitialValue) {
    AppState st(db::Database(), named("F1"));
    EXPECT_EQ(st.last_clip_hash.copy(), "");
    EXPECT_FALSE(st.database.lock()->is_open());
    EXPECT_EQ(st.prev_foreground.copy(), 0);
    EXPECT_EQ(st.live_settings.copy().general.hotkey, "F1");
    EXPECT_EQ(st.ignore_clipboard_until_ms.load(), 0);
    EXPECT_EQ(st.last_in_ms.copy(), 0);
    EXPECT_EQ(st.sync_listener_epoch.load(), 0u);
    EXPECT_TRUE(st.peer_last_seen.copy().empty());
    EXPECT_FALSE(st.sync_listening.load());
    EXPECT_FALSE(st.vault_key.lock()->has_value());
    EXPECT_FALSE(st.panel_hiding.load());
}

TEST(AppState, VaultKeyIsReplacedAndCleared) {
    AppState st(db::Database(), named("F1"));
    VaultKeyBytes a{};
    a.fill(0xAA);
    VaultKeyBytes b{};
    b.fill(0xBB);
    // Setting a second key keeps only the later one. After clear, get gives nullopt rather than a
    // zeroed key.
    st.vault_key.lock()->set(a);
    st.vault_key.lock()->set(b);
    EXPECT_EQ(st.vault_key.lock()->get(), b);
    st.vault_key.lock()->clear();
    EXPECT_FALSE(st.vault_key.lock()->has_value());
    EXPECT_EQ(st.vault_key.lock()->get(), std::nullopt);
}

TEST(App, OnlyTheFirstPublicationCountsAndAppsAreIndependent) {
    TestSystem sys;
    auto one = make_app(sys, std::make_shared<FakeClock>());
    auto two = make_app(sys, std::make_shared<FakeClock>());
    EXPECT_FALSE(one->has_state());

    // publish_state is true only for the first state on an App. The second is refused and the
    // first stays, as the hotkey check below shows; another App still takes its own.
    EXPECT_TRUE(one->publish_state(std::make_unique<AppState>(db::Database(), named("first"))));
    EXPECT_FALSE(one->publish_state(std::make_unique<AppState>(db::Database(), named("second"))));
    EXPECT_TRUE(two->publish_state(std::make_unique<AppState>(db::Database(), named("other"))));

    EXPECT_EQ(one->state().live_settings.copy().general.hotkey, "first");
    EXPECT_EQ(two->state().live_settings.copy().general.hotkey, "other");
    AppState* before = &one->state();
    EXPECT_EQ(&one->state(), before);  // the reference stays valid
}

TEST(AppDeathTest, StateBeforePublicationStopsTheProcess) {
    TestSystem sys;
    auto app = make_app(sys, std::make_shared<FakeClock>());
    // EXPECT_DEATH runs the call in a child process and expects it to end with a message
    // containing this text.
    EXPECT_DEATH((void)app->state(), "before it was published");
}

// Readers on another thread see one whole record or the other, never a mix.
TEST(AppState, SnapshotsNeverMixTwoSettingsRecords) {
    AppState st(db::Database(), named("A"));
    Settings a = named("A");
    // Record a differs from b in its peer list, and b from a in its token and hotkey, so a copy
    // mixing fields of both would equal neither.
    a.sync.peers.assign(3, Peer{"a", "a", "a", 1, true, 1});
    Settings b = named("B");
    b.sync.token = "token-b";
    st.live_settings.set(a);

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Alternates b and a as fast as it can until the reader is done, so the 20000 copies below
        // race these sets.
        for (int i = 0; !stop.load(); ++i) st.live_settings.set(i % 2 ? a : b);
    });
    for (int i = 0; i < 20000; ++i) {
        const Settings s = st.live_settings.copy();
        if (!(s == a || s == b)) {
            ADD_FAILURE() << "mixed record at read " << i;
            break;
        }
    }
    // Stop and join before st leaves scope, because the writer thread holds it by reference.
    stop = true;
    writer.join();
}

}  // namespace
