#pragma once
// One of each fake facility, plus the real POSIX network (tests talk over
// loopback), handed to the application as a Platform. The fake shell's focus
// is tied to the fake desktop: when a shell window takes the focus, it becomes
// the desktop's foreground window, as on a real desktop.

#include <memory>

#include "base/clock.hpp"
#include "platform/fake/clipboard.hpp"
#include "platform/fake/desktop.hpp"
#include "platform/fake/shell.hpp"
#include "platform/fake/system.hpp"
#include "platform/platform.hpp"
#include "platform/posix/network.hpp"

namespace quorvel::platform::fake {

struct FakePlatform {
    // `clock` measures the network's time-outs.
    explicit FakePlatform(std::shared_ptr<Clock> clock = system_clock());
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    Platform platform();

    FakeShell shell;
    FakeClipboard clipboard;
    FakeDesktop desktop;
    FakeSystem system;
    posix::PosixNetwork network;
};

}  // namespace quorvel::platform::fake
