#pragma once
// The listening side of LAN sync: one thread "quorvel-sync-listen" accepts
// connections on every IPv4 interface at the sync port and serves them one
// after another. A "hello" is answered with "hello-ack"; a "clip" is stored
// and answered with "ack". Anything it will not act on is closed without a
// reply and without a log line.
//
// Restarts go through a generation counter (the listener epoch): a receiver
// runs while the epoch equals its generation. A restart also connects once
// to the previous receiver's socket, so an idle receiver notices at once
// rather than at its next poll.

#include <cstdint>
#include <string_view>

#include "platform/network.hpp"
#include "sync/runtime.hpp"

namespace quorvel::sync {

inline constexpr std::string_view kLogNotStarted = "同步接收端未启动（enabled={}）";
inline constexpr std::string_view kLogBindFailed = "同步端口 {} 绑定失败: {}";
inline constexpr std::string_view kLogListening = "同步接收端已监听 0.0.0.0:{}";
inline constexpr std::string_view kLogAcceptFailed = "同步接受连接失败: {}";
inline constexpr std::string_view kLogStopped = "同步接收端已停止";
inline constexpr std::string_view kLogStoreFailed = "同步片段保存失败: {}";

// (Re)starts the receiver and returns at once; never fails towards its
// caller. Raises the epoch (the running receiver stops), clears `listening`,
// wakes the previous receiver, and starts a new one on the port of a fresh
// settings copy when sync is enabled and the token is not blank; otherwise
// logs that none was started.
void start_sync_listener(SyncRuntime& runtime);

// Stops the running receiver, if any, and starts none.
void stop_sync_listener(SyncRuntime& runtime);

// The body of the receiver thread: bind (retrying while a previous receiver
// of ours still holds the port), listen, then accept and serve until the
// epoch moves past `generation`.
void run_sync_receiver(SyncRuntime& runtime, uint16_t port, uint64_t generation);

// Serves one accepted connection: reads one request and writes at most one
// reply. The caller closes the connection afterwards.
void serve_connection(SyncRuntime& runtime, platform::StreamSocket& connection);

}  // namespace quorvel::sync
