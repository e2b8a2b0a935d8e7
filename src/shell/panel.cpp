#include "shell/panel.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "app/app_state.hpp"

namespace quorvel::shell {

PanelBounds panel_bounds(const std::optional<platform::Rect>& work_area, const std::optional<platform::Size>& screen) {
    if (work_area) {
        return PanelBounds{work_area->left + kPanelMargin, work_area->top + kPanelMargin, work_area->right,
                           work_area->bottom};
    }
    const platform::Size s = screen.value_or(platform::Size{0, 0});
    return PanelBounds{kPanelMargin, kPanelMargin, s.width, s.height};
}

platform::Point panel_position(platform::Point cursor, platform::Size panel, const PanelBounds& b) {
    // Worked in 64 bits so that no input, however wild, overflows; every
    // real screen's values stay far inside 32 bits.
    const int64_t w = panel.width;
    const int64_t h = panel.height;
    const int64_t cx = cursor.x;
    const int64_t cy = cursor.y;
    const int64_t half = w >= 0 ? w / 2 : -((-w + 1) / 2);  // rounded down
    int64_t x = cx - half;
    int64_t y = (cy + h + kPanelCursorGap <= int64_t{b.bottom} - kPanelBottomReserve) ? cy + kPanelCursorGap
                                                                                      : cy - h - kPanelCursorGap;
    x = x < b.left ? b.left : std::min(x, std::max<int64_t>(b.left, b.right - w - kPanelMargin));
    y = y < b.top ? b.top : std::min(y, std::max<int64_t>(b.top, b.bottom - h - kPanelMargin));
    return platform::Point{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

void show_panel(app::App& app) {
    platform::WindowShell& shell = *app.platform().shell;
    platform::Desktop& desktop = *app.platform().desktop;
    if (!shell.window_exists(kPanelLabel)) return;

    auto own = shell.native_handle(kPanelLabel);
    const platform::NativeWindow panel_handle = own ? *own : 0;
    const platform::NativeWindow foreground = desktop.foreground_window();
    if (foreground != 0 && foreground != panel_handle) app.state().prev_foreground.set(foreground);

    auto cursor_read = desktop.cursor_position();
    const platform::Point cursor = cursor_read ? *cursor_read : platform::Point{0, 0};

    const std::optional<platform::Rect> work = desktop.monitor_work_area(cursor);
    std::optional<platform::Size> screen;
    if (!work) {
        if (auto s = desktop.screen_size()) screen = *s;
    }
    const PanelBounds bounds = panel_bounds(work, screen);

    auto size_read = shell.outer_size(kPanelLabel);
    const platform::Size size = size_read ? *size_read : kPanelFallbackSize;

    // Each step runs even when the one before it failed.
    (void)shell.set_outer_position(kPanelLabel, panel_position(cursor, size, bounds));
    (void)shell.show(kPanelLabel);
    (void)shell.set_focus(kPanelLabel);

    app.state().panel_hiding.store(false);
    (void)shell.emit(kPanelLabel, kPanelShownEvent, "null");

    // Back to the top of the always-on-top band, above any other topmost
    // window that came up while the panel was hidden.
    if (shell.native_handle(kPanelLabel)) (void)shell.set_always_on_top(kPanelLabel, true);
}

void hide_panel_and_restore_focus(app::App& app) {
    platform::WindowShell& shell = *app.platform().shell;
    platform::Desktop& desktop = *app.platform().desktop;
    if (!shell.window_exists(kPanelLabel)) return;

    app::AppState& state = app.state();
    state.panel_hiding.store(true);
    (void)shell.hide(kPanelLabel);
    (void)shell.emit(kPanelLabel, kPanelHiddenEvent, "null");

    const platform::NativeWindow previous = state.prev_foreground.copy();
    if (previous != 0) {
        // The system hands the focus on by itself when the panel goes; the
        // pause lets that settle before the focus is taken back for the
        // remembered window.
        app.clock().sleep_ms(kRestoreFocusDelayMs);
        if (desktop.is_visible(previous)) {
            if (desktop.is_minimised(previous)) (void)desktop.restore(previous);
            if (!desktop.set_foreground_window(previous)) {
                // A program may move the focus only after it produced input.
                (void)desktop.tap_alt();
                (void)desktop.set_foreground_window(previous);
            }
        }
    }
    app.clock().sleep_ms(kHideSettleDelayMs);
    state.panel_hiding.store(false);
}

void toggle_panel_window(app::App& app) {
    platform::WindowShell& shell = *app.platform().shell;
    if (!shell.window_exists(kPanelLabel)) return;
    auto visible = shell.is_visible(kPanelLabel);
    bool focused = false;
    if (visible && *visible) {
        auto f = shell.is_focused(kPanelLabel);
        focused = f && *f;
    }
    if (visible && *visible && focused) {
        hide_panel_and_restore_focus(app);
    } else {
        show_panel(app);
    }
}

void on_panel_window_event(app::App& app, platform::WindowEvent& event) {
    if (event.label() != kPanelLabel) return;
    platform::WindowShell& shell = *app.platform().shell;
    switch (event.kind()) {
        case platform::WindowEventKind::CloseRequested:
            // The panel lives for the whole process; closing it only hides it.
            event.prevent_close();
            (void)shell.hide(kPanelLabel);
            return;
        case platform::WindowEventKind::FocusGained:
            if (shell.native_handle(kPanelLabel)) (void)shell.set_always_on_top(kPanelLabel, true);
            return;
        case platform::WindowEventKind::FocusLost: {
            if (!app.has_state()) return;
            app::AppState& state = app.state();
            const bool hide_on_blur = state.live_settings.lock()->general.hide_on_blur;
            if (!hide_on_blur || state.panel_hiding.load()) return;
            // A confirm prompt or a file chooser of the panel's own page takes
            // the focus too; hiding then would take the dialog's owner away.
            if (shell.has_open_dialog(kPanelLabel)) return;
            auto visible = shell.is_visible(kPanelLabel);
            if (!visible || !*visible) return;
            (void)shell.hide(kPanelLabel);
            return;
        }
        case platform::WindowEventKind::Destroyed:
            return;
    }
}

void hide_panel(app::App& app) {
    platform::WindowShell& shell = *app.platform().shell;
    if (shell.window_exists(kPanelLabel)) (void)shell.hide(kPanelLabel);
    (void)shell.emit(kPanelLabel, kPanelHiddenEvent, "null");
}

}  // namespace quorvel::shell
