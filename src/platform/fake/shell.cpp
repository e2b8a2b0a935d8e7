/*
 * Implements FakeShell, an in-memory shell that tests drive. Each interface call locks mu_,
 * compares the calling thread with the recorded main thread (a mismatch goes to violations_),
 * records a call line, checks for a failure scripted under its method name, then acts on maps of
 * windows, trays, shortcuts, schemes and dialogs. Callbacks (window listener, focus observer,
 * command, scheme, tray, shortcut, dialog, second-instance and log handlers) are copied under the
 * lock and run after it is released, so they may call back into the shell. run() drains a queue of
 * posted tasks until quit(). Test-side drivers such as focus_window(), invoke(), click_tray() and
 * answer_dialog() play the user or another program.
 */
#include "platform/fake/shell.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvel::platform::fake {
namespace {

const char* bool_text(bool b) { return b ? "true" : "false"; }

Error no_window(const std::string& label) { return err("no window labelled \"" + label + "\""); }

}  // namespace

// Modifiers always come out in the order Ctrl, Shift, Alt, Super, whatever order they were set in.
// Example: ctrl and alt with key "V" give "Ctrl+Alt+V". This text appears in the call records and
// error messages.
std::string to_string(const Shortcut& s) {
    std::string out;
    if (s.modifiers.ctrl) out += "Ctrl+";
    if (s.modifiers.shift) out += "Shift+";
    if (s.modifiers.alt) out += "Alt+";
    if (s.modifiers.super) out += "Super+";
    return out + s.key;
}

// ---------------------------------------------------------------- BridgeCall

std::optional<ReplyOutcome> BridgeCall::outcome() const {
    std::lock_guard lock(mu_);
    return outcome_;
}

int BridgeCall::extra_answers() const {
    std::lock_guard lock(mu_);
    return extra_answers_;
}

bool BridgeCall::answered_off_main() const {
    std::lock_guard lock(mu_);
    return answered_off_main_;
}

// ---------------------------------------------------------------- helpers

FakeShell::FakeShell() : main_thread_(std::this_thread::get_id()) {}

FakeShell::~FakeShell() = default;

// The caller must hold mu_; calls_ is appended to without further locking.
void FakeShell::record(std::string line) { calls_.push_back(std::move(line)); }

// The caller holds mu_. Misuse is only listed, never fatal. main_thread_ is the constructing
// thread until run() replaces it.
void FakeShell::check_main(const char* method) {
    if (std::this_thread::get_id() != main_thread_) {
        violations_.push_back(std::string(method) + " called off the main thread");
    }
}

// Answers the message scripted through fail_operation() for this method name, or nullopt if none
// is scripted. The caller holds mu_.
std::optional<std::string> FakeShell::failure(const std::string& method) const {
    auto it = failures_.find(method);
    if (it == failures_.end()) return std::nullopt;
    return it->second;
}

FakeShell::Window* FakeShell::find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

// The caller holds mu_. Every other focused window loses the focus, and the label of the last one
// visited is returned for a FocusLost event. The target is then shown and focused, and its handle
// is written to *handle. If `label` is unknown, the others still lose the focus and *handle is
// left as it was.
std::optional<std::string> FakeShell::move_focus(const std::string& label, NativeWindow* handle) {
    std::optional<std::string> lost;
    for (auto& [other, w] : windows_) {
        if (other != label && w.state.focused) {
            w.state.focused = false;
            lost = other;
        }
    }
    if (Window* w = find(label)) {
        w->state.visible = true;
        w->state.focused = true;
        *handle = w->state.handle;
    }
    return lost;
}

// The observer is copied under the lock and called without it. Handle 0 means no window took the
// focus, so the observer is not called.
void FakeShell::notify_focus(NativeWindow handle) {
    std::function<void(NativeWindow)> observer;
    {
        std::lock_guard lock(mu_);
        observer = focus_observer_;
    }
    if (observer && handle != 0) observer(handle);
}

// Copying the shared_ptr keeps the listener alive for this call even if
// set_window_event_listener() replaces it meanwhile. `prevented` receives whether the listener
// called for the close to be prevented.
void FakeShell::call_listener(const std::string& label, WindowEventKind kind, bool* prevented) {
    std::shared_ptr<WindowEventListener> listener;
    {
        std::lock_guard lock(mu_);
        listener = listener_;
    }
    WindowEvent event(label, kind);
    if (listener && *listener) (*listener)(event);
    if (prevented) *prevented = event.close_prevented();
}

// CloseRequested comes first. If the listener prevents it, the window stays and false is returned.
// Otherwise the window is erased, and only then is Destroyed sent, so a listener that looks sees
// it gone. None of this is recorded in calls_.
bool FakeShell::close_window(const std::string& label) {
    bool prevented = false;
    call_listener(label, WindowEventKind::CloseRequested, &prevented);
    if (prevented) return false;
    {
        std::lock_guard lock(mu_);
        windows_.erase(label);
    }
    call_listener(label, WindowEventKind::Destroyed, nullptr);
    return true;
}

// ---------------------------------------------------------------- records

std::vector<std::string> FakeShell::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

void FakeShell::clear_calls() {
    std::lock_guard lock(mu_);
    calls_.clear();
}

std::vector<std::string> FakeShell::violations() const {
    std::lock_guard lock(mu_);
    return violations_;
}

void FakeShell::fail_operation(const std::string& method, std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    if (error) {
        failures_[method] = std::move(*error);
    } else {
        failures_.erase(method);
    }
}

// ---------------------------------------------------------------- loop

int FakeShell::run(std::function<void()> on_started) {
    // Tasks still queued at quit are swapped in here and destroyed only when run() returns, after
    // the lock is let go, so destructors of their captures may call back into the shell.
    std::deque<std::function<void()>> dropped;  // destroyed with no lock held
    std::unique_lock lock(mu_);
    record("run()");
    // From here on, check_main() judges calls against the thread running the loop.
    main_thread_ = std::this_thread::get_id();
    // If quit() came before run(), on_started is skipped and the loop exits at once with that
    // code. on_started runs without the lock, so it may post or quit.
    if (!quit_code_) {
        lock.unlock();
        if (on_started) on_started();
        lock.lock();
    }
    for (;;) {
        // Wakes on a post or a quit. The quit check comes before taking a task, so tasks still
        // queued after quit() never run.
        posted_cv_.wait(lock, [&] { return quit_code_.has_value() || !posted_.empty(); });
        if (quit_code_) break;
        std::function<void()> task = std::move(posted_.front());
        posted_.pop_front();
        lock.unlock();
        // The task runs unlocked so it can post, quit or call any shell method. It is reset before
        // relocking so its captures are destroyed without the lock held.
        task();
        task = nullptr;
        lock.lock();
    }
    dropped.swap(posted_);
    int code = *quit_code_;
    lock.unlock();
    return code;
}

// May be called from any thread and is not checked against the main thread. The waiters are
// notified after the lock is let go.
void FakeShell::post_to_main(std::function<void()> task) {
    {
        std::lock_guard lock(mu_);
        record("post_to_main()");
        posted_.push_back(std::move(task));
    }
    posted_cv_.notify_all();
}

void FakeShell::quit(int code) {
    {
        std::lock_guard lock(mu_);
        record("quit(" + std::to_string(code) + ")");
        // The first code wins. Example: quit(3) followed by quit(0) records both calls, but run()
        // returns 3.
        if (!quit_code_) quit_code_ = code;
    }
    posted_cv_.notify_all();
}

// Runs queued tasks on the calling thread, one at a time and without the lock, including tasks
// those tasks post. It stops once the queue is empty or a quit is pending, returns how many ran,
// and records nothing.
size_t FakeShell::run_posted() {
    size_t ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mu_);
            if (quit_code_ || posted_.empty()) break;
            task = std::move(posted_.front());
            posted_.pop_front();
        }
        task();
        ++ran;
    }
    return ran;
}

size_t FakeShell::posted_count() const {
    std::lock_guard lock(mu_);
    return posted_.size();
}

// Waits until at least n tasks are queued or `limit` passes, and answers whether the count was
// reached. The condition is checked again on each post and quit notification.
bool FakeShell::wait_for_posted(size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return posted_cv_.wait_for(lock, limit, [&] { return posted_.size() >= n; });
}

std::optional<int> FakeShell::quit_code() const {
    std::lock_guard lock(mu_);
    return quit_code_;
}

// ---------------------------------------------------------------- windows

Status FakeShell::create_window(const WindowSpec& spec) {
    // The handle that takes the focus is collected under the lock and handed to the observer after
    // it.
    NativeWindow focused = 0;
    {
        std::lock_guard lock(mu_);
        check_main("create_window");
        record("create_window(" + spec.label + ", " + spec.url + ")");
        // Scripted failures are checked after recording, so failed calls still appear in calls().
        if (auto e = failure("create_window")) return err(*e);
        if (spec.label.empty()) return err("a window needs a label");
        // Labels are unique; a second window with the same label is refused and the first is left
        // untouched.
        if (find(spec.label)) return err("a window labelled \"" + spec.label + "\" exists");
        Window w;
        w.state.spec = spec;
        // Handles are taken from an ever-rising counter, so no two windows of this shell share
        // one, even after a close.
        w.state.handle = next_handle_++;
        w.state.visible = spec.visible;
        w.state.always_on_top = spec.always_on_top;
        // The outer size starts as the inner size rounded to the nearest integer, halves away from
        // zero: 399.5 × 300.2 becomes 400 × 300. set_outer_size() overrides it.
        w.state.outer_size = Size{static_cast<int32_t>(std::lround(spec.inner_size.width)),
                                  static_cast<int32_t>(std::lround(spec.inner_size.height))};
        windows_.emplace(spec.label, std::move(w));
        // A window created visible and focused takes the focus from the others. Only the focus
        // observer hears of it; the listener gets no FocusGained or FocusLost.
        if (spec.visible && spec.focused) move_focus(spec.label, &focused);
    }
    notify_focus(focused);
    return {};
}

bool FakeShell::window_exists(const std::string& label) {
    std::lock_guard lock(mu_);
    check_main("window_exists");
    record("window_exists(" + label + ")");
    return find(label) != nullptr;
}

// A window found under the lock, with what its call leaves to do once the
// lock is let go: the focus observer to tell, the close to carry out.
struct FakeShell::Found final : ShellWindow {
    // Holds references to the label and to the entry in windows_; they are valid only while
    // with_window() holds the lock. Focus and close are not acted on here but left in `focused`
    // and `closing` for with_window() to finish after unlocking.
    Found(FakeShell& shell, const std::string& label, Window& w) : shell(shell), label(label), w(w) {}

    Status show() override {
        w.state.visible = true;
        return {};
    }
    Status hide() override {
        // A hidden window also gives up the focus, though no FocusLost event is sent.
        w.state.visible = false;
        w.state.focused = false;
        return {};
    }
    Status set_focus() override {
        // The new handle is kept for with_window() to pass to the focus observer. The listener
        // hears nothing.
        shell.move_focus(label, &focused);
        return {};
    }
    Status set_outer_position(Point position) override {
        w.state.position = position;
        return {};
    }
    Result<Size> outer_size() override { return w.state.outer_size; }
    Result<bool> is_visible() override { return w.state.visible; }
    Result<bool> is_focused() override { return w.state.focused; }
    Status set_always_on_top(bool on_top) override {
        w.state.always_on_top = on_top;
        return {};
    }
    Result<double> scale_factor() override { return w.state.scale_factor; }
    Result<NativeWindow> native_handle() override { return w.state.handle; }
    Status close() override {
        // Only marked here: close_window() calls the listener and takes mu_ itself, so
        // with_window() runs it after letting the lock go.
        closing = true;
        return {};
    }

    FakeShell& shell;
    const std::string& label;
    Window& w;
    NativeWindow focused = 0;
    bool closing = false;
};

// Records "method(label" + arguments + ")", honours a failure scripted for the method, finds the
// window and runs the operation on a Found under the lock. Afterwards it tells the focus observer,
// then carries out any close. The operation's own status is returned.
Status FakeShell::with_window(const WindowCall& call, const WindowOperation& operation) {
    Status answer;
    NativeWindow focused = 0;
    bool closing = false;
    {
        std::lock_guard lock(mu_);
        check_main(call.method);
        // call.arguments follows the label directly, so it carries its own separator.
        record(std::string(call.method) + "(" + call.label + call.arguments + ")");
        if (auto e = failure(call.method)) return err(*e);
        Window* w = find(call.label);
        if (!w) return no_window(call.label);
        Found found(*this, call.label, *w);
        answer = operation(found);
        focused = found.focused;
        closing = found.closing;
    }
    notify_focus(focused);
    // Whether the listener lets the close go ahead or prevents it, the caller receives the
    // operation's answer.
    if (closing) close_window(call.label);
    return answer;
}

void FakeShell::set_window_event_listener(WindowEventListener listener) {
    std::lock_guard lock(mu_);
    check_main("set_window_event_listener");
    record("set_window_event_listener()");
    // Held by shared_ptr so call_listener() can keep a copy alive while it runs unlocked.
    listener_ = std::make_shared<WindowEventListener>(std::move(listener));
}

void FakeShell::set_page_failure_handler(PageFailureHandler handler) {
    std::lock_guard lock(mu_);
    check_main("set_page_failure_handler");
    record("set_page_failure_handler()");
    page_failure_ = std::make_shared<PageFailureHandler>(std::move(handler));
}

// Answers false when the window is unknown or no handler is set. Otherwise the handler runs
// without the lock, with the label and error text.
bool FakeShell::fail_page(const std::string& label, const std::string& error) {
    std::shared_ptr<PageFailureHandler> handler;
    {
        std::lock_guard lock(mu_);
        if (!find(label)) return false;
        handler = page_failure_;
    }
    if (!handler || !*handler) return false;
    (*handler)(label, error);
    return true;
}

// Returns a copy of the state, so later changes are not seen through it.
std::optional<FakeWindow> FakeShell::window(const std::string& label) const {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second.state;
}

std::vector<std::string> FakeShell::window_labels() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [label, w] : windows_) out.push_back(label);
    return out;
}

void FakeShell::set_outer_size(const std::string& label, Size size) {
    std::lock_guard lock(mu_);
    if (Window* w = find(label)) w->state.outer_size = size;
}

void FakeShell::set_scale_factor(const std::string& label, double scale) {
    std::lock_guard lock(mu_);
    if (Window* w = find(label)) w->state.scale_factor = scale;
}

bool FakeShell::deliver_window_event(const std::string& label, WindowEventKind kind) {
    // A close request follows the full close path. It answers true when the window closed, or when
    // the listener prevented the close and the window still exists. It answers false only for an
    // unknown window.
    if (kind == WindowEventKind::CloseRequested) return request_close(label) || window_exists_quiet(label);
    NativeWindow focused = 0;
    {
        std::lock_guard lock(mu_);
        Window* w = find(label);
        if (!w) return false;
        switch (kind) {
            case WindowEventKind::FocusGained:
                // Moves the focus as a user click would. The window that lost it gets no FocusLost
                // event here, unlike with focus_window().
                move_focus(label, &focused);
                break;
            case WindowEventKind::FocusLost:
                w->state.focused = false;
                break;
            case WindowEventKind::Destroyed:
                // Removes the window without a CloseRequested first; the listener still gets
                // Destroyed below.
                windows_.erase(label);
                break;
            case WindowEventKind::CloseRequested:
                break;
        }
    }
    notify_focus(focused);
    // The listener sees the event after the state has changed and the lock is let go.
    call_listener(label, kind, nullptr);
    return true;
}

// Neither recorded nor checked against the main thread, so tests may call it from anywhere.
bool FakeShell::window_exists_quiet(const std::string& label) const {
    std::lock_guard lock(mu_);
    return windows_.count(label) != 0;
}

// Acts as the user pressing the window's close button; an unknown label answers false and sends no
// event.
bool FakeShell::request_close(const std::string& label) {
    if (!window_exists_quiet(label)) return false;
    return close_window(label);
}

// Acts as the user focusing a window. The observer is told first, then the previous holder gets
// FocusLost, then this window gets FocusGained.
bool FakeShell::focus_window(const std::string& label) {
    NativeWindow focused = 0;
    std::optional<std::string> lost;
    {
        std::lock_guard lock(mu_);
        if (!find(label)) return false;
        lost = move_focus(label, &focused);
    }
    notify_focus(focused);
    if (lost) call_listener(*lost, WindowEventKind::FocusLost, nullptr);
    call_listener(label, WindowEventKind::FocusGained, nullptr);
    return true;
}

// FocusLost is sent even if the window did not have the focus.
bool FakeShell::blur_window(const std::string& label) {
    {
        std::lock_guard lock(mu_);
        Window* w = find(label);
        if (!w) return false;
        w->state.focused = false;
    }
    call_listener(label, WindowEventKind::FocusLost, nullptr);
    return true;
}

void FakeShell::set_focus_observer(std::function<void(NativeWindow)> observer) {
    std::lock_guard lock(mu_);
    focus_observer_ = std::move(observer);
}

// ---------------------------------------------------------------- pages

void FakeShell::set_command_handler(CommandHandler handler) {
    std::lock_guard lock(mu_);
    check_main("set_command_handler");
    record("set_command_handler()");
    // Held by shared_ptr so invoke() can run it without the lock.
    command_handler_ = std::make_shared<CommandHandler>(std::move(handler));
}

// Acts as a page calling a command. The BridgeCall is stored in bridge_calls_ before the handler
// runs. The Reply writes back into that BridgeCall under the call's own mutex, so a test can read
// the outcome from any thread.
std::shared_ptr<BridgeCall> FakeShell::invoke(const std::string& label, const std::string& command,
                                              const std::string& args_json) {
    auto call = std::make_shared<BridgeCall>(CommandRequest{label, command, args_json});
    std::shared_ptr<CommandHandler> handler;
    std::thread::id main;
    {
        std::lock_guard lock(mu_);
        bridge_calls_.push_back(call);
        handler = command_handler_;
        main = main_thread_;
    }
    auto reply = std::make_shared<Reply>(
        [call, main](ReplyOutcome outcome) {
            std::lock_guard lock(call->mu_);
            call->outcome_ = std::move(outcome);
            if (std::this_thread::get_id() != main) call->answered_off_main_ = true;
        },
        [call] {
            std::lock_guard lock(call->mu_);
            ++call->extra_answers_;
        });
    // With no handler the call is answered with the error "no command handler".
    if (!handler || !*handler) {
        reply->error("no command handler");
        return call;
    }
    (*handler)(call->request(), std::move(reply));
    return call;
}

// Not checked against the main thread. The event is kept only when no failure is scripted and the
// window exists.
Status FakeShell::emit(const std::string& label, const std::string& event, const std::string& payload_json) {
    std::lock_guard lock(mu_);
    record("emit(" + label + ", " + event + ", " + payload_json + ")");
    if (auto e = failure("emit")) return err(*e);
    if (!find(label)) return no_window(label);
    emitted_.push_back(EmittedEvent{label, event, payload_json});
    return {};
}

std::vector<EmittedEvent> FakeShell::emitted() const {
    std::lock_guard lock(mu_);
    return emitted_;
}

// Filters by label, keeping the order of emission.
std::vector<EmittedEvent> FakeShell::emitted_to(const std::string& label) const {
    std::lock_guard lock(mu_);
    std::vector<EmittedEvent> out;
    for (const auto& e : emitted_) {
        if (e.label == label) out.push_back(e);
    }
    return out;
}

void FakeShell::clear_emitted() {
    std::lock_guard lock(mu_);
    emitted_.clear();
}

Status FakeShell::set_app_content_handler(SchemeHandler handler) {
    std::lock_guard lock(mu_);
    check_main("set_app_content_handler");
    record("set_app_content_handler()");
    if (auto e = failure("set_app_content_handler")) return err(*e);
    // Replaces any earlier app handler. serve() uses it when the scheme is empty.
    app_handler_ = std::make_shared<SchemeHandler>(std::move(handler));
    return {};
}

Status FakeShell::register_scheme(const std::string& scheme, SchemeHandler handler) {
    std::lock_guard lock(mu_);
    check_main("register_scheme");
    record("register_scheme(" + scheme + ")");
    if (auto e = failure("register_scheme")) return err(*e);
    if (scheme.empty()) return err("a scheme needs a name");
    // Each scheme registers once; a second registration fails and keeps the first handler.
    if (schemes_.count(scheme)) return err("scheme \"" + scheme + "\" is registered already");
    schemes_[scheme] = std::make_shared<SchemeHandler>(std::move(handler));
    return {};
}

std::vector<std::string> FakeShell::registered_schemes() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [name, h] : schemes_) out.push_back(name);
    return out;
}

// An empty scheme selects the app content handler, and any other is looked up by name. The handler
// runs without the lock and always receives the method "GET".
Result<SchemeResponse> FakeShell::serve(const std::string& scheme, const std::string& url,
                                        const std::string& path, const std::string& window_label) {
    std::shared_ptr<SchemeHandler> handler;
    {
        std::lock_guard lock(mu_);
        if (scheme.empty()) {
            handler = app_handler_;
        } else if (auto it = schemes_.find(scheme); it != schemes_.end()) {
            handler = it->second;
        }
    }
    if (!handler || !*handler) return err("no handler for \"" + url + "\"");
    return (*handler)(SchemeRequest{window_label, url, path, "GET"});
}

Result<SchemeResponse> FakeShell::request_scheme(const std::string& url, const std::string& window_label) {
    size_t sep = url.find("://");
    if (sep == std::string::npos || sep == 0) return err("not a URL: " + url);
    std::string scheme = url.substr(0, sep);
    size_t path_start = url.find('/', sep + 3);
    std::string path = path_start == std::string::npos ? "/" : url.substr(path_start);
    path = path.substr(0, path.find_first_of("?#"));
    return serve(scheme, url, path, window_label);
}

Result<SchemeResponse> FakeShell::request_app(const std::string& path, const std::string& window_label) {
    std::string p = path.empty() || path[0] != '/' ? "/" + path : path;
    return serve("", "app://localhost" + p, p.substr(0, p.find_first_of("?#")), window_label);
}

// ---------------------------------------------------------------- tray

Status FakeShell::create_tray(const TraySpec& spec, TrayIconHandler on_icon, TrayMenuHandler on_menu) {
    std::lock_guard lock(mu_);
    check_main("create_tray");
    record("create_tray(" + spec.id + ")");
    if (auto e = failure("create_tray")) return err(*e);
    if (spec.id.empty()) return err("a tray icon needs an id");
    if (trays_.count(spec.id)) return err("tray icon \"" + spec.id + "\" exists");
    // A new tray starts visible. Its spec is kept so click_tray_menu() can check items against the
    // menu.
    trays_[spec.id] = Tray{FakeTray{spec, true}, std::move(on_icon), std::move(on_menu)};
    return {};
}

bool FakeShell::tray_exists(const std::string& id) {
    std::lock_guard lock(mu_);
    check_main("tray_exists");
    record("tray_exists(" + id + ")");
    return trays_.count(id) != 0;
}

Status FakeShell::set_tray_visible(const std::string& id, bool visible) {
    std::lock_guard lock(mu_);
    check_main("set_tray_visible");
    record("set_tray_visible(" + id + ", " + bool_text(visible) + ")");
    if (auto e = failure("set_tray_visible")) return err(*e);
    auto it = trays_.find(id);
    if (it == trays_.end()) return err("no tray icon \"" + id + "\"");
    it->second.state.visible = visible;
    return {};
}

std::optional<FakeTray> FakeShell::tray(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::nullopt;
    return it->second.state;
}

// Answers false only for an unknown tray. A known tray with no icon handler still answers true.
bool FakeShell::send_tray_event(const TrayIconEvent& event) {
    TrayIconHandler handler;
    {
        std::lock_guard lock(mu_);
        auto it = trays_.find(event.tray_id);
        if (it == trays_.end()) return false;
        handler = it->second.on_icon;
    }
    if (handler) handler(event);
    return true;
}

bool FakeShell::click_tray(const std::string& id) {
    // A click is a released left button.
    return send_tray_event(TrayIconEvent{id, TrayEventKind::Click, MouseButton::Left, ButtonState::Released});
}

bool FakeShell::click_tray_menu(const std::string& id, const std::string& item_id) {
    TrayMenuHandler handler;
    {
        std::lock_guard lock(mu_);
        auto it = trays_.find(id);
        if (it == trays_.end()) return false;
        const auto& menu = it->second.state.spec.menu;
        // The item must be in the tray's menu and must not be a separator. A separator is never
        // clickable, even if its id matches.
        bool found = std::any_of(menu.begin(), menu.end(), [&](const TrayMenuItem& item) {
            return !item.separator && item.id == item_id;
        });
        if (!found) return false;
        handler = it->second.on_menu;
    }
    if (handler) handler(id, item_id);
    return true;
}

// ---------------------------------------------------------------- shortcuts

Status FakeShell::register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
    std::lock_guard lock(mu_);
    check_main("register_shortcut");
    const std::string text = to_string(shortcut);
    record("register_shortcut(" + text + ")");
    if (auto e = failure("register_shortcut")) return err(*e);
    if (shortcut.key.empty()) return err("unknown key name");
    // Shortcuts held by another program are checked before duplicates among this program's own.
    if (std::find(taken_shortcuts_.begin(), taken_shortcuts_.end(), shortcut) != taken_shortcuts_.end()) {
        return err("shortcut " + text + " is held by another program");
    }
    for (const auto& r : shortcuts_) {
        if (r.shortcut == shortcut) return err("shortcut " + text + " is registered already");
    }
    shortcuts_.push_back(Registered{shortcut, std::make_shared<ShortcutHandler>(std::move(handler))});
    return {};
}

Status FakeShell::unregister_all_shortcuts() {
    std::lock_guard lock(mu_);
    check_main("unregister_all_shortcuts");
    record("unregister_all_shortcuts()");
    if (auto e = failure("unregister_all_shortcuts")) return err(*e);
    // Drops only this program's registrations; shortcuts marked as taken by another program stay
    // taken.
    shortcuts_.clear();
    return {};
}

std::vector<Shortcut> FakeShell::registered_shortcuts() const {
    std::lock_guard lock(mu_);
    std::vector<Shortcut> out;
    for (const auto& r : shortcuts_) out.push_back(r.shortcut);
    return out;
}

void FakeShell::set_shortcut_taken(const Shortcut& shortcut, bool taken) {
    std::lock_guard lock(mu_);
    auto it = std::find(taken_shortcuts_.begin(), taken_shortcuts_.end(), shortcut);
    // Repeating a mark, or clearing one that is not set, changes nothing.
    if (taken && it == taken_shortcuts_.end()) taken_shortcuts_.push_back(shortcut);
    if (!taken && it != taken_shortcuts_.end()) taken_shortcuts_.erase(it);
}

bool FakeShell::shortcut_event(const Shortcut& shortcut, KeyState state) {
    std::shared_ptr<ShortcutHandler> handler;
    {
        std::lock_guard lock(mu_);
        // register_shortcut() refuses duplicates, so at most one registration matches.
        for (const auto& r : shortcuts_) {
            if (r.shortcut == shortcut) handler = r.handler;
        }
    }
    // False means the shortcut is not registered. A registration with an empty handler still
    // answers true.
    if (!handler) return false;
    if (*handler) (*handler)(shortcut, state);
    return true;
}

bool FakeShell::press_shortcut(const Shortcut& shortcut) { return shortcut_event(shortcut, KeyState::Pressed); }

bool FakeShell::release_shortcut(const Shortcut& shortcut) {
    return shortcut_event(shortcut, KeyState::Released);
}

// ---------------------------------------------------------------- start at log-on

Result<bool> FakeShell::autostart_is_enabled() {
    std::lock_guard lock(mu_);
    check_main("autostart_is_enabled");
    record("autostart_is_enabled()");
    if (auto e = failure("autostart_is_enabled")) return err(*e);
    // autostart_ is this program's own entry and autostart_foreign_ is an entry that belongs
    // elsewhere. This query counts only the first; autostart_entry_exists() counts either.
    return autostart_;
}

Result<bool> FakeShell::autostart_entry_exists() {
    std::lock_guard lock(mu_);
    check_main("autostart_entry_exists");
    record("autostart_entry_exists()");
    if (auto e = failure("autostart_entry_exists")) return err(*e);
    return autostart_ || autostart_foreign_;
}

Status FakeShell::autostart_enable() {
    std::lock_guard lock(mu_);
    check_main("autostart_enable");
    record("autostart_enable()");
    if (auto e = failure("autostart_enable")) return err(*e);
    // Enabling replaces a foreign entry with this program's own.
    autostart_ = true;
    autostart_foreign_ = false;
    return {};
}

Status FakeShell::autostart_disable() {
    std::lock_guard lock(mu_);
    check_main("autostart_disable");
    record("autostart_disable()");
    if (auto e = failure("autostart_disable")) return err(*e);
    autostart_ = false;
    autostart_foreign_ = false;
    return {};
}

bool FakeShell::autostart_entry() const {
    std::lock_guard lock(mu_);
    return autostart_;
}

void FakeShell::set_autostart_entry(bool present) {
    std::lock_guard lock(mu_);
    autostart_ = present;
    autostart_foreign_ = false;
}

bool FakeShell::foreign_autostart_entry() const {
    std::lock_guard lock(mu_);
    return autostart_foreign_;
}

void FakeShell::set_foreign_autostart_entry() {
    std::lock_guard lock(mu_);
    // A foreign entry replaces this program's own, so autostart_is_enabled() then answers false
    // while autostart_entry_exists() answers true.
    autostart_ = false;
    autostart_foreign_ = true;
}

// ---------------------------------------------------------------- log records

void FakeShell::set_log_sink(LogSink sink) {
    std::lock_guard lock(mu_);
    // An empty sink is stored as null, so report_record() answers false.
    log_sink_ = sink ? std::make_shared<LogSink>(std::move(sink)) : nullptr;
}

bool FakeShell::report_record(LogLevel level, std::string_view target, std::string_view message) {
    std::shared_ptr<LogSink> sink;
    {
        std::lock_guard lock(mu_);
        sink = log_sink_;
    }
    // The views are handed straight on, so they are valid only during the sink call.
    if (!sink) return false;
    (*sink)(level, target, message);
    return true;
}

// ---------------------------------------------------------------- single instance

Result<InstanceRole> FakeShell::acquire_single_instance(const std::string& app_id, const LaunchInfo& this_launch,
                                                        SecondInstanceHandler handler) {
    (void)this_launch;
    std::lock_guard lock(mu_);
    check_main("acquire_single_instance");
    record("acquire_single_instance(" + app_id + ")");
    if (auto e = failure("acquire_single_instance")) return err(*e);
    // Acquired at most once per shell; the app id of the first call is kept.
    if (instance_app_id_) return err("single instance acquired already");
    instance_app_id_ = app_id;
    // The second-instance handler is kept only in the Primary role, so for any other scripted role
    // launch_second_instance() answers false.
    if (role_ == InstanceRole::Primary) {
        second_instance_ = std::make_shared<SecondInstanceHandler>(std::move(handler));
    }
    // Answers the role scripted through set_instance_role().
    return role_;
}

void FakeShell::set_instance_role(InstanceRole role) {
    std::lock_guard lock(mu_);
    role_ = role;
}

std::optional<std::string> FakeShell::single_instance_app_id() const {
    std::lock_guard lock(mu_);
    return instance_app_id_;
}

bool FakeShell::launch_second_instance(const LaunchInfo& launch) {
    std::shared_ptr<SecondInstanceHandler> handler;
    {
        std::lock_guard lock(mu_);
        handler = second_instance_;
    }
    if (!handler) return false;
    // True whenever a handler is stored, even an empty one.
    if (*handler) (*handler)(launch);
    return true;
}

// ---------------------------------------------------------------- dialogs

void FakeShell::show_dialog(const DialogSpec& spec, DialogHandler on_answer) {
    std::lock_guard lock(mu_);
    check_main("show_dialog");
    record("show_dialog(" + spec.title + ": " + spec.message + ")");
    // Ids come from a counter that only rises, so a closed dialog's id is never handed out again.
    int id = next_dialog_id_++;
    dialogs_[id] = Dialog{OpenDialog{id, spec}, std::move(on_answer)};
}

bool FakeShell::has_open_dialog(const std::string& label) {
    std::lock_guard lock(mu_);
    check_main("has_open_dialog");
    record("has_open_dialog(" + label + ")");
    // True when the test marked a web dialog open on this label, or when any native dialog names
    // it as its parent.
    if (web_dialogs_.count(label) != 0) return true;
    for (const auto& [id, d] : dialogs_) {
        if (d.open.spec.parent_label == label) return true;
    }
    return false;
}

void FakeShell::set_web_dialog_open(const std::string& label, bool open) {
    std::lock_guard lock(mu_);
    if (open) {
        web_dialogs_.insert(label);
    } else {
        web_dialogs_.erase(label);
    }
}

std::vector<OpenDialog> FakeShell::open_dialogs() const {
    std::lock_guard lock(mu_);
    std::vector<OpenDialog> out;
    for (const auto& [id, d] : dialogs_) out.push_back(d.open);
    return out;
}

bool FakeShell::answer_dialog(int id, bool accepted) {
    DialogHandler handler;
    {
        std::lock_guard lock(mu_);
        auto it = dialogs_.find(id);
        if (it == dialogs_.end()) return false;
        // The handler is moved out and the dialog erased before it runs, so the handler may open
        // new dialogs, and answering the same id again answers false.
        handler = std::move(it->second.handler);
        dialogs_.erase(it);
    }
    if (handler) handler(accepted);
    return true;
}

bool FakeShell::answer_oldest_dialog(bool accepted) {
    int id = 0;
    {
        std::lock_guard lock(mu_);
        if (dialogs_.empty()) return false;
        // Takes the dialog at the front of dialogs_ and answers it through answer_dialog(), which
        // looks it up again under a fresh lock.
        id = dialogs_.begin()->first;
    }
    return answer_dialog(id, accepted);
}

}  // namespace quorvel::platform::fake
