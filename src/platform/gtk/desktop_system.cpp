#include "platform/gtk/desktop_system.hpp"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvel::platform::gtk {
namespace {

struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::shared_ptr<std::function<void()>> handler;
    std::shared_ptr<std::function<void()>> exit_guard;
    bool running = false;
};

Slot& slot() {
    static Slot* s = new Slot;  // used by the waiter until _exit
    return *s;
}

constexpr int kConsoleSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Libraries may start threads while they are loaded, before main blocks
// anything (WebKit's allocator does). Such a thread can still take a console
// signal; this handler, running on it, blocks the signals there from now on
// and sends the signal again to the process, where the waiter takes it.
void reroute(int sig, siginfo_t*, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    for (int s : kConsoleSignals) sigaddset(&uc->uc_sigmask, s);
    ::kill(::getpid(), sig);
}

void end_process_after(int64_t ms) {
    if (ms < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    // Straight to the descriptor: a stdio lock could be held by a thread
    // that never lets go of it.
    constexpr char kNote[] = "quorvel: the quit did not finish in time; the process ends here\n";
    (void)!::write(STDERR_FILENO, kNote, sizeof kNote - 1);
    std::shared_ptr<std::function<void()>> guard;
    {
        std::lock_guard lock(slot().mu);
        guard = slot().exit_guard;
    }
    if (guard) {
        try {
            (*guard)();
        } catch (...) {
            // The process ends all the same.
        }
    }
    _exit(0);
}

}  // namespace

DesktopSystem::DesktopSystem(int64_t quit_deadline_ms) {
    static std::once_flag once;
    std::call_once(once, [this, quit_deadline_ms] {
        struct sigaction sa {};
        sa.sa_sigaction = reroute;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        for (int s : kConsoleSignals) sigaddset(&sa.sa_mask, s);
        for (int s : kConsoleSignals) ::sigaction(s, &sa, nullptr);
        Status st = posix_.on_console_control([quit_deadline_ms] {
            Slot& s = slot();
            std::shared_ptr<std::function<void()>> handler;
            {
                std::unique_lock lock(s.mu);
                s.cv.wait(lock, [&] { return s.handler != nullptr; });
                handler = s.handler;
            }
            try {
                (*handler)();
            } catch (...) {
                // The deadline counts all the same.
            }
            end_process_after(quit_deadline_ms);
        });
        std::lock_guard lock(slot().mu);
        slot().running = st.ok();
    });
}

Status DesktopSystem::on_console_control(std::function<void()> handler) {
    if (!handler) return err("no console-control handler");
    Slot& s = slot();
    {
        std::lock_guard lock(s.mu);
        if (!s.running) return err("the console-control waiter is not running");
        s.handler = std::make_shared<std::function<void()>>(std::move(handler));
    }
    s.cv.notify_all();
    return {};
}

void DesktopSystem::set_exit_guard(std::function<void()> guard) {
    std::lock_guard lock(slot().mu);
    slot().exit_guard = guard ? std::make_shared<std::function<void()>>(std::move(guard)) : nullptr;
}

bool DesktopSystem::waiter_running() const {
    std::lock_guard lock(slot().mu);
    return slot().running;
}

}  // namespace quorvel::platform::gtk
