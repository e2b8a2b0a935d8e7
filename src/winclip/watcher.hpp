#pragma once
// The clipboard watcher: polls the clipboard's sequence number and hands each
// new item to storing, on a thread of its own for the life of the process.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "platform/clipboard.hpp"
#include "winclip/clip.hpp"

namespace quorvel::winclip {

inline constexpr std::string_view kWatcherThreadName = "quorvel-watcher";

struct WatcherTimings {
    // Pause after a change is seen, so a burst of changes is read once.
    int64_t settle_ms = 90;
    // Pause that ends every turn of the poll.
    int64_t poll_ms = 100;
};

// What the watcher works with. Everything referenced must outlive the thread
// (in the program: the process).
struct WatcherContext {
    platform::Clipboard& clipboard;
    Clock& clock;
    // A change seen before this Unix millisecond is consumed without being
    // read; the program's own clipboard writes set it.
    const std::atomic<int64_t>& ignore_until_ms;
    // Compare-and-replace of the last captured hash: when `hash` differs from
    // it, stores `hash` and returns true; returns false for a repeat. Called
    // on the watcher thread, once per item, before add_clip.
    std::function<bool(const std::string& hash)> replace_last_hash;
    // Stores the item; runs to completion on the watcher thread.
    std::function<void(CapturedClip)> add_clip;
    WatcherTimings timings{};
    // When set and true, the loop ends after its current pause. The program
    // never sets it; tests do.
    const std::atomic<bool>* stop = nullptr;
};

// A replace_last_hash over a mutex-guarded text: the lock is held only for
// the compare and the store.
bool replace_hash_if_new(std::mutex& mutex, std::string& last_hash, const std::string& hash);

// The poll loop. Content on the clipboard when it starts is not recorded.
// Each change is read at most once, after the settle pause; a change inside
// the ignore window, or one whose clipboard cannot be opened, is consumed and
// dropped. An item equal to the last one taken is dropped; any other is
// handed to add_clip. Returns only when `stop` is set; no exception leaves it
// (a change whose handling throws is dropped).
void watch_clipboard(WatcherContext& ctx);

// Starts a detached thread named "quorvel-watcher" running watch_clipboard
// on its own copy of `ctx`. Fails only when the thread cannot be started.
Status start_watcher_thread(WatcherContext ctx);

}  // namespace quorvel::winclip
