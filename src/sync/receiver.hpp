#pragma once
// The listening side of LAN sync: one thread "quorvel-sync-listen" accepts
// connections on every IPv4 interface at the sync port and serves them one
// after another. A "hello" is answered with "hello-ack"; a "clip" is stored
// and answered with "ack". Anything it will not act on is closed without a
// reply and without a log line.
//
// Restarts go through a generation counter (the listener epoch). A restart
// that keeps the port hands the running receiver, socket and all, to the new
// generation: the port never stops taking connections and nothing is logged.
// Any other restart leaves the running receiver to stop at its next check,
// after the connection it serves, and connects once to its socket so that an
// idle one notices at once rather than at its next poll.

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

// (Re)starts the receiver; never fails towards its caller. Raises the epoch.
// When sync is enabled and the token is not blank, the port of a fresh
// settings copy is listened on: by the running receiver if it listens there
// already, else by a new one, and then the call returns once that one
// listens or has logged its bind failure (within timings().start_wait_ms).
// Otherwise it logs that none was started. Receivers on any other port are
// woken and stop; `listening` is true on return exactly when a receiver of
// the new generation listens.
void start_sync_listener(SyncRuntime& runtime);

// Stops the running receiver, if any, and starts none.
void stop_sync_listener(SyncRuntime& runtime);

// The body of the receiver thread: bind and listen for `generation`, then
// accept and serve until a restart leaves its socket behind.
void run_sync_receiver(SyncRuntime& runtime, uint16_t port, uint64_t generation);

// Serves one accepted connection: reads one request and writes at most one
// reply. The caller closes the connection afterwards.
void serve_connection(SyncRuntime& runtime, platform::StreamSocket& connection);

}  // namespace quorvel::sync
