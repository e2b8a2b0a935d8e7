/*
 * Wires the fakes together: the shell's focus observer makes each shell window that takes the
 * focus the desktop's foreground window.
 */
#include "platform/fake/platform.hpp"

namespace quorvel::platform::fake {

FakePlatform::FakePlatform(std::shared_ptr<Clock> clock) : network(std::move(clock)) {
    shell.set_focus_observer([this](NativeWindow window) { desktop.set_foreground(window); });
}

Platform FakePlatform::platform() { return Platform{&shell, &clipboard, &desktop, &system, &network}; }

}  // namespace quorvel::platform::fake
