#pragma once
// The panel window "panel": placed beside the cursor inside the work area of
// the cursor's monitor, shown, hidden with the focus handed back to the
// window the user came from, and kept alive when asked to close.
//
// The window itself is declared by the configuration and created hidden
// before start-up; nothing here creates or destroys it. Everything runs on
// the main thread. Nothing reports a failure: a missing panel makes each
// operation do nothing and a failed window operation or event is dropped.

#include <cstdint>
#include <optional>

#include "app/app_fwd.hpp"
#include "platform/shell.hpp"
#include "platform/types.hpp"

namespace quorvel::shell {

inline constexpr const char* kPanelLabel = "panel";
inline constexpr const char* kPanelShownEvent = "panel-shown";
inline constexpr const char* kPanelHiddenEvent = "panel-hidden";

// Placement, in physical pixels.
inline constexpr int32_t kPanelMargin = 6;         // to every edge of the work area
inline constexpr int32_t kPanelCursorGap = 18;     // cursor to the panel's near edge
inline constexpr int32_t kPanelBottomReserve = 8;  // only in the "fits below" test
inline constexpr platform::Size kPanelFallbackSize{780, 560};

// Pauses of the hand-back: before activating the remembered window, and at
// the end whether or not one was remembered.
inline constexpr int64_t kRestoreFocusDelayMs = 40;
inline constexpr int64_t kHideSettleDelayMs = 60;

// The area the panel is kept in: left and top already carry the margin,
// right and bottom are the raw edges (the margin is taken off when clamping).
struct PanelBounds {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    friend bool operator==(const PanelBounds&, const PanelBounds&) = default;
};

// The work area of the cursor's monitor with the margin on its left and top,
// or, without monitor information, the screen (a failed size reads 0 x 0)
// with the same margin.
PanelBounds panel_bounds(const std::optional<platform::Rect>& work_area, const std::optional<platform::Size>& screen);

// Where the panel's outer top-left corner goes: centred on the cursor
// horizontally, below it when it fits above the bottom reserve, otherwise
// above it; then clamped so the margin stays free on every side, a panel too
// large for the area lying at the left or top bound. Signed 32-bit
// arithmetic throughout.
platform::Point panel_position(platform::Point cursor, platform::Size panel, const PanelBounds& bounds);

// Remembers the foreground window (when it is not the panel), places the
// panel at the cursor, shows and focuses it, clears `panel_hiding`, sends
// "panel-shown" and raises the panel to the top of the always-on-top band.
void show_panel(app::App& app);

// Hides the panel, sends "panel-hidden" and gives the focus back to the
// remembered window (restoring it when minimised; one Alt tap and a retry
// when the system refuses), with a 40 ms pause before that and a 60 ms pause
// at the end, on the calling thread. `panel_hiding` is set throughout.
void hide_panel_and_restore_focus(app::App& app);

// Hides the panel when it is visible and focused, otherwise shows it at the
// cursor (also when it is visible without the focus).
void toggle_panel_window(app::App& app);

// The window-event listener of every window; acts on "panel" only. A close
// request is refused and the panel hidden; gaining the focus raises it in
// the always-on-top band; losing it hides the panel when "hideOnBlur" is on,
// unless the panel is being hidden already or the focus went to one of the
// panel's own dialogs (a confirm prompt, a file chooser).
void on_panel_window_event(app::App& app, platform::WindowEvent& event);

// The page command: hides the panel when it exists and sends "panel-hidden"
// in any case; no hand-back, no pause.
void hide_panel(app::App& app);

}  // namespace quorvel::shell
