#pragma once
// An in-memory desktop for tests: other programs' windows, the focus, the
// pointer, monitors and the keys the program sends. Every call is recorded;
// the test moves the cursor, lays out monitors, opens, minimises and focuses
// windows, and scripts refusals. Thread-safe.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace quorvel::platform::fake {

struct KeyEvent {
    std::string key{};  // "Control", "V", "Alt"
    bool down = false;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

struct Monitor {
    Rect bounds{};
    Rect work_area{};
};

class FakeDesktop final : public Desktop {
public:
    // One 1920 × 1080 monitor whose work area leaves 40 pixels at the bottom
    // for a taskbar; the cursor at (0, 0); no windows; nothing focused.
    FakeDesktop();

    // ---- Desktop ----
    NativeWindow foreground_window() override;
    bool set_foreground_window(NativeWindow window) override;
    bool is_window(NativeWindow window) override;
    bool is_visible(NativeWindow window) override;
    bool is_minimised(NativeWindow window) override;
    Status restore(NativeWindow window) override;
    Result<Point> cursor_position() override;
    std::optional<Rect> monitor_work_area(Point point) override;
    Result<Size> screen_size() override;
    Status send_ctrl_v() override;
    Status tap_alt() override;
    Status wait_for_modifiers_released(int64_t timeout_ms) override;

    // ---- windows of other programs ----
    void add_window(NativeWindow window, bool visible = true, bool minimised = false);
    void remove_window(NativeWindow window);  // also drops the focus if it had it
    void set_window_visible(NativeWindow window, bool visible);
    void set_window_minimised(NativeWindow window, bool minimised);
    // The user focuses `window` (added when unknown; 0 focuses nothing).
    void set_foreground(NativeWindow window);
    NativeWindow foreground() const;  // without a record
    // The next n set_foreground_window() calls are refused.
    void refuse_foreground(int n);

    // ---- pointer and screens ----
    void move_cursor(Point point);
    void fail_cursor(bool fail);
    // Monitors in order; the first is the primary one.
    void set_monitors(std::vector<Monitor> monitors);
    void set_monitor_info_available(bool available);
    void set_screen_size(std::optional<Size> size);  // nullopt: the query fails

    // ---- keys ----
    std::vector<KeyEvent> key_events() const;
    void clear_key_events();
    void fail_key_input(bool fail);
    void hold_modifiers(bool held);  // wait_for_modifiers_released() times out while set

    // ---- records ----
    // "foreground_window -> 4097", "set_foreground_window(4097) -> true", "send_ctrl_v", ...
    std::vector<std::string> calls() const;
    void clear_calls();

private:
    struct Win {
        bool visible = true;
        bool minimised = false;
    };
    const Win* find_locked(NativeWindow window) const;

    mutable std::mutex mu_;
    std::map<NativeWindow, Win> windows_;
    NativeWindow foreground_ = 0;
    int refuse_foreground_ = 0;
    Point cursor_;
    bool fail_cursor_ = false;
    std::vector<Monitor> monitors_;
    bool monitor_info_ = true;
    std::optional<Size> screen_;
    std::vector<KeyEvent> keys_;
    bool fail_keys_ = false;
    bool modifiers_held_ = false;
    std::vector<std::string> calls_;
};

}  // namespace quorvel::platform::fake
