/*
 * Implements the fake desktop. Each interface method takes the one mutex, appends a line to calls_
 * and answers from in-memory state that the test-side setters change. Windows sit in a map keyed
 * by handle. Handle 0 is never stored and never found, so it stands for "no window". Scripted
 * failures are read at call time: refuse_foreground_ counts down by one per
 * set_foreground_window() call, while fail_cursor_, fail_keys_, modifiers_held_ and a missing
 * screen size stay in force until the test clears them. monitor_work_area() picks the monitor that
 * holds the point, or else the nearest one.
 */
#include "platform/fake/desktop.hpp"

#include <algorithm>
#include <limits>

namespace quorvel::platform::fake {
namespace {

std::string handle_text(NativeWindow w) { return std::to_string(static_cast<long long>(w)); }

// Half-open on the right and bottom, so with bounds {0, 0, 1920, 1080} the point (1920, 0) lies
// outside and (1919, 1079) inside.
bool contains(const Rect& r, Point p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Squared distance from `p` to the nearest pixel of `r`.
int64_t distance2(const Rect& r, Point p) {
    // Distance along one axis to the nearest pixel. `hi` is exclusive, so that pixel is hi - 1.
    // For lo 0 and hi 1920, v 2000 gives 81, v -5 gives 5 and v 700 gives 0.
    auto axis = [](int64_t v, int64_t lo, int64_t hi) -> int64_t {
        if (v < lo) return lo - v;
        if (v >= hi) return v - (hi - 1);
        return 0;
    };
    // Example: the point (2000, 1100) against {0, 0, 1920, 1080} gives dx 81 and dy 21, so the
    // result is 6561 + 441 = 7002.
    int64_t dx = axis(p.x, r.left, r.right);
    int64_t dy = axis(p.y, r.top, r.bottom);
    return dx * dx + dy * dy;
}

}  // namespace

// The work area is 40 pixels shorter than the bounds; the screen size matches the monitor.
FakeDesktop::FakeDesktop()
    : monitors_{Monitor{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}}}, screen_(Size{1920, 1080}) {}

const FakeDesktop::Win* FakeDesktop::find_locked(NativeWindow window) const {
    // Handle 0 is never a window, even if a test tried to add it.
    if (window == 0) return nullptr;
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : &it->second;
}

NativeWindow FakeDesktop::foreground_window() {
    std::lock_guard lock(mu_);
    calls_.push_back("foreground_window -> " + handle_text(foreground_));
    return foreground_;
}

bool FakeDesktop::set_foreground_window(NativeWindow window) {
    std::lock_guard lock(mu_);
    bool ok = false;
    // A pending refusal is spent on this call whether or not the window exists, and the focus
    // stays where it was. An unknown handle also fails, but spends no refusal.
    if (refuse_foreground_ > 0) {
        --refuse_foreground_;
    } else if (find_locked(window)) {
        foreground_ = window;
        ok = true;
    }
    calls_.push_back("set_foreground_window(" + handle_text(window) + ") -> " + (ok ? "true" : "false"));
    return ok;
}

bool FakeDesktop::is_window(NativeWindow window) {
    std::lock_guard lock(mu_);
    bool r = find_locked(window) != nullptr;
    calls_.push_back("is_window(" + handle_text(window) + ") -> " + (r ? "true" : "false"));
    return r;
}

bool FakeDesktop::is_visible(NativeWindow window) {
    std::lock_guard lock(mu_);
    const Win* w = find_locked(window);
    bool r = w && w->visible;
    calls_.push_back("is_visible(" + handle_text(window) + ") -> " + (r ? "true" : "false"));
    return r;
}

bool FakeDesktop::is_minimised(NativeWindow window) {
    std::lock_guard lock(mu_);
    const Win* w = find_locked(window);
    bool r = w && w->minimised;
    calls_.push_back("is_minimised(" + handle_text(window) + ") -> " + (r ? "true" : "false"));
    return r;
}

Status FakeDesktop::restore(NativeWindow window) {
    std::lock_guard lock(mu_);
    // Recorded before the handle is checked, so failed restores also show in calls().
    calls_.push_back("restore(" + handle_text(window) + ")");
    auto it = windows_.find(window);
    // On success both flags change, so a hidden, minimised window comes back visible.
    if (window == 0 || it == windows_.end()) return err("no such window");
    it->second.minimised = false;
    it->second.visible = true;
    return {};
}

Result<Point> FakeDesktop::cursor_position() {
    std::lock_guard lock(mu_);
    calls_.push_back("cursor_position");
    if (fail_cursor_) return err("cursor position not available");
    return cursor_;
}

std::optional<Rect> FakeDesktop::monitor_work_area(Point point) {
    std::lock_guard lock(mu_);
    calls_.push_back("monitor_work_area(" + std::to_string(point.x) + ", " + std::to_string(point.y) + ")");
    // With no monitors the loop below could not pick one, so an empty list answers nullopt, just
    // as unavailable monitor info does.
    if (!monitor_info_ || monitors_.empty()) return std::nullopt;
    const Monitor* best = nullptr;
    int64_t best_d = std::numeric_limits<int64_t>::max();
    for (const Monitor& m : monitors_) {
        // The first monitor that contains the point wins, in list order, so where bounds overlap
        // the earlier monitor is chosen.
        if (contains(m.bounds, point)) return m.work_area;
        int64_t d = distance2(m.bounds, point);
        // A strict comparison keeps the earlier monitor on a tie. Example: with monitors at x
        // 0..1919 and x 1920..3839, the point (1000, -50) is 50 from the first (dy 50) and 920² +
        // 50² from the second, so the first is picked.
        if (d < best_d) {
            best_d = d;
            best = &m;
        }
    }
    // monitors_ is non-empty here, so the loop ran at least once and compared a distance against
    // the starting maximum.
    return best->work_area;
}

Result<Size> FakeDesktop::screen_size() {
    std::lock_guard lock(mu_);
    calls_.push_back("screen_size");
    if (!screen_) return err("screen size not available");
    return *screen_;
}

Status FakeDesktop::send_ctrl_v() {
    std::lock_guard lock(mu_);
    calls_.push_back("send_ctrl_v");
    if (fail_keys_) return err("key input refused");
    // Recorded as four events, in the order press Control, press V, release V, release Control.
    // When key input fails, the call is recorded but no events are added.
    keys_.insert(keys_.end(), {{"Control", true}, {"V", true}, {"V", false}, {"Control", false}});
    return {};
}

Status FakeDesktop::tap_alt() {
    std::lock_guard lock(mu_);
    calls_.push_back("tap_alt");
    if (fail_keys_) return err("key input refused");
    keys_.insert(keys_.end(), {{"Alt", true}, {"Alt", false}});
    return {};
}

Status FakeDesktop::wait_for_modifiers_released(int64_t timeout_ms) {
    std::lock_guard lock(mu_);
    calls_.push_back("wait_for_modifiers_released(" + std::to_string(timeout_ms) + ")");
    // Nothing waits: the timeout only appears in the record, and the answer depends on
    // hold_modifiers() alone.
    if (modifiers_held_) return err("modifier keys still held");
    return {};
}

void FakeDesktop::add_window(NativeWindow window, bool visible, bool minimised) {
    // Handle 0 is dropped before locking, so it can never enter the map.
    if (window == 0) return;
    std::lock_guard lock(mu_);
    windows_[window] = Win{visible, minimised};
}

void FakeDesktop::remove_window(NativeWindow window) {
    std::lock_guard lock(mu_);
    windows_.erase(window);
    // Removing the focused window leaves nothing focused.
    if (foreground_ == window) foreground_ = 0;
}

void FakeDesktop::set_window_visible(NativeWindow window, bool visible) {
    std::lock_guard lock(mu_);
    if (auto it = windows_.find(window); it != windows_.end()) it->second.visible = visible;
}

void FakeDesktop::set_window_minimised(NativeWindow window, bool minimised) {
    std::lock_guard lock(mu_);
    if (auto it = windows_.find(window); it != windows_.end()) it->second.minimised = minimised;
}

void FakeDesktop::set_foreground(NativeWindow window) {
    std::lock_guard lock(mu_);
    // An unknown handle is added as a visible, non-minimised window, so later is_window() calls
    // find it. 0 clears the focus without adding anything.
    if (window != 0 && !windows_.count(window)) windows_[window] = Win{};
    foreground_ = window;
}

NativeWindow FakeDesktop::foreground() const {
    std::lock_guard lock(mu_);
    return foreground_;
}

void FakeDesktop::refuse_foreground(int n) {
    std::lock_guard lock(mu_);
    // A negative count is clamped to 0.
    refuse_foreground_ = std::max(0, n);
}

void FakeDesktop::move_cursor(Point point) {
    std::lock_guard lock(mu_);
    cursor_ = point;
}

void FakeDesktop::fail_cursor(bool fail) {
    std::lock_guard lock(mu_);
    fail_cursor_ = fail;
}

void FakeDesktop::set_monitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(mu_);
    monitors_ = std::move(monitors);
}

void FakeDesktop::set_monitor_info_available(bool available) {
    std::lock_guard lock(mu_);
    monitor_info_ = available;
}

void FakeDesktop::set_screen_size(std::optional<Size> size) {
    std::lock_guard lock(mu_);
    screen_ = size;
}

std::vector<KeyEvent> FakeDesktop::key_events() const {
    std::lock_guard lock(mu_);
    return keys_;
}

void FakeDesktop::clear_key_events() {
    std::lock_guard lock(mu_);
    keys_.clear();
}

void FakeDesktop::fail_key_input(bool fail) {
    std::lock_guard lock(mu_);
    fail_keys_ = fail;
}

void FakeDesktop::hold_modifiers(bool held) {
    std::lock_guard lock(mu_);
    modifiers_held_ = held;
}

std::vector<std::string> FakeDesktop::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

void FakeDesktop::clear_calls() {
    std::lock_guard lock(mu_);
    calls_.clear();
}

}  // namespace quorvel::platform::fake
