#pragma once
// The sending side of LAN sync: each newly captured item that is to be shared
// is encoded once and offered to every enabled peer in turn, sealed afresh
// (its own nonce) for each, over a fresh connection each, on a short-lived
// thread "quorvel-sync-push". A peer that
// answers with any frame is marked seen; one that fails gets one WARN line.
// Nothing is retried or queued, and nothing reaches the pages.

#include <string_view>

#include "service/store.hpp"
#include "sync/runtime.hpp"

namespace quorvel::sync {

// What the storing code hands to a push: the token, device name and enabled
// peers of its settings copy, and the item.
using PushJob = service::SyncPush;

inline constexpr std::string_view kLogPushFailed = "同步到 {}:{} 失败: {}";

// Runs push_clip_to_peers on a detached thread "quorvel-sync-push" and
// returns at once. A thread that cannot be started drops the job silently.
void start_push(SyncRuntime& runtime, PushJob job);

// The push itself: derive the key, encode one "clip" envelope (a failure
// ends the push silently), then, per peer in list order, seal it (a failure
// ends the push silently) and run one exchange. The item is moved into the
// message, so besides the encoded text only the frame of the current peer
// holds a copy of a large picture.
void push_clip_to_peers(SyncRuntime& runtime, PushJob job);

}  // namespace quorvel::sync
