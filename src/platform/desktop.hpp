#pragma once
// Other programs' windows, the pointer, monitors and synthetic key input: what
// showing the panel beside the cursor and pasting into the previous window need.
//
// Threads: every method is for the main thread (where commands, the hotkey and
// the tray run). Coordinates are physical pixels of the virtual screen.
//
// Failures are values; nothing throws.

#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "platform/types.hpp"

namespace quorvel::platform {

class Desktop {
public:
    virtual ~Desktop() = default;

    // The window that has the keyboard focus; 0 when none or unknown.
    virtual NativeWindow foreground_window() = 0;

    // Asks the system to give `window` the focus and raise it. False when the
    // system refused (the caller may tap Alt and try once more).
    virtual bool set_foreground_window(NativeWindow window) = 0;

    // Whether `window` still exists; whether it is mapped/visible; whether it
    // is minimised (iconic). Each is false for 0 and for a window that is gone.
    virtual bool is_window(NativeWindow window) = 0;
    virtual bool is_visible(NativeWindow window) = 0;
    virtual bool is_minimised(NativeWindow window) = 0;

    // Brings a minimised window back to its normal state.
    virtual Status restore(NativeWindow window) = 0;

    // The pointer position.
    virtual Result<Point> cursor_position() = 0;

    // The work area (the monitor minus panels and taskbars) of the monitor
    // nearest to `point`; absent when monitor information is not available.
    virtual std::optional<Rect> monitor_work_area(Point point) = 0;

    // The size of the primary screen.
    virtual Result<Size> screen_size() = 0;

    // Sends Ctrl+V to the focused window as four key events: Ctrl down, V down,
    // V up, Ctrl up.
    virtual Status send_ctrl_v() = 0;

    // Taps the Alt key (down, up). Some systems only let a program move the
    // focus after it produced input.
    virtual Status tap_alt() = 0;

    // Waits until the user has let go of Ctrl, Shift, Alt and Super, so that
    // synthetic keys are not combined with a hotkey still held; at most
    // `timeout_ms`, measured with the backend's clock. Fails on time-out.
    // Optional: a backend that cannot tell returns success at once.
    virtual Status wait_for_modifiers_released(int64_t timeout_ms) {
        (void)timeout_ms;
        return {};
    }
};

}  // namespace quorvel::platform
