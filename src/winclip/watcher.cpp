#include "winclip/watcher.hpp"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/thread_name.hpp"
#include "winclip/reader.hpp"

namespace quorvel::winclip {

namespace {

bool stopped(const WatcherContext& ctx) {
    return ctx.stop != nullptr && ctx.stop->load(std::memory_order_acquire);
}

void handle_change(WatcherContext& ctx, uint32_t& last_seq) {
    ctx.clock.sleep_ms(ctx.timings.settle_ms);
    // Changes made during the pause are taken together with this one.
    last_seq = ctx.clipboard.sequence_number();
    if (ctx.clock.now_ms() < ctx.ignore_until_ms.load()) return;

    std::optional<CapturedClip> clip = read_clipboard(ctx.clipboard, ctx.clock);
    if (!clip) return;
    // The clipboard is closed by now: hashing and storing never hold it.
    if (!ctx.replace_last_hash(clip_content_hash(*clip))) return;
    ctx.add_clip(std::move(*clip));
}

}  // namespace

bool replace_hash_if_new(std::mutex& mutex, std::string& last_hash, const std::string& hash) {
    std::lock_guard lock(mutex);
    if (last_hash == hash) return false;
    last_hash = hash;
    return true;
}

void watch_clipboard(WatcherContext& ctx) {
    uint32_t last_seq = ctx.clipboard.sequence_number();
    while (!stopped(ctx)) {
        const uint32_t seq = ctx.clipboard.sequence_number();
        if (seq != 0 && seq != last_seq) {
            try {
                handle_change(ctx, last_seq);
            } catch (...) {
                // The change is dropped like any other unreadable one; the
                // watcher itself must keep running.
            }
        }
        ctx.clock.sleep_ms(ctx.timings.poll_ms);
    }
}

Status start_watcher_thread(WatcherContext ctx) {
    try {
        std::thread([ctx = std::move(ctx)]() mutable {
            set_thread_name(kWatcherThreadName);
            try {
                watch_clipboard(ctx);
            } catch (...) {
                // Nothing may leave the thread; capture simply ends.
            }
        }).detach();
    } catch (const std::system_error& e) {
        return err(std::string("启动剪贴板监听线程失败: ") + e.what());
    }
    return {};
}

}  // namespace quorvel::winclip
