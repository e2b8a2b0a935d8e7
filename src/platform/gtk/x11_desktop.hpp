#pragma once
// The Desktop facility on X11, over GDK's connection (main thread only, as
// the interface asks). Windows are top-level client windows: the
// _NET_ACTIVE_WINDOW of the window manager where it announces one in
// _NET_SUPPORTED, otherwise the child of the root window that holds the
// input focus. Focus goes through _NET_ACTIVE_WINDOW where supported, else
// XRaiseWindow + XSetInputFocus. Monitors and work areas come from GDK
// (_NET_WORKAREA underneath), in physical pixels. Keys are XTest events.

#include <memory>

#include "base/clock.hpp"
#include "platform/desktop.hpp"

namespace quorvel::platform::gtk {

// How long send_ctrl_v() waits for the user to let go of the modifiers of
// the hotkey before it types anyway.
inline constexpr int64_t kModifierReleaseWaitMs = 1000;

class X11Desktop final : public Desktop {
public:
    explicit X11Desktop(std::shared_ptr<Clock> clock);

    NativeWindow foreground_window() override;
    bool set_foreground_window(NativeWindow window) override;
    bool is_window(NativeWindow window) override;
    bool is_visible(NativeWindow window) override;
    bool is_minimised(NativeWindow window) override;
    Status restore(NativeWindow window) override;
    Result<Point> cursor_position() override;
    std::optional<Rect> monitor_work_area(Point point) override;
    Result<Size> screen_size() override;
    // Waits (up to kModifierReleaseWaitMs) until no modifier is held, then
    // Control_L down, v down, v up, Control_L up, and a flush.
    Status send_ctrl_v() override;
    Status tap_alt() override;
    Status wait_for_modifiers_released(int64_t timeout_ms) override;

private:
    std::shared_ptr<Clock> clock_;
};

}  // namespace quorvel::platform::gtk
