#pragma once
// An in-memory window shell for tests. It keeps windows, trays, shortcuts and
// dialogs as plain state, records every call, and lets the test play the user
// and the system: focus and close windows, call commands as a page would,
// click the tray, press the hotkey, answer dialogs, launch a second instance.
//
// The test's thread is the main thread (the thread that built the shell, or
// the one inside run()). Driving methods call the program's handlers on the
// calling thread, synchronously, with no lock held. Changes the program makes
// (show, set_focus, hide) produce no window events by themselves: the test
// delivers the events it wants to exercise. Every method is thread-safe;
// methods that the interface reserves for the main thread record a violation
// when called from another thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/labelled_windows.hpp"
#include "platform/shell.hpp"

namespace quorvel::platform::fake {

// "Ctrl+Shift+Alt+Super+V", modifiers in that order.
std::string to_string(const Shortcut& shortcut);

struct FakeWindow {
    WindowSpec spec{};
    NativeWindow handle = 0;
    bool visible = false;
    bool focused = false;
    bool always_on_top = false;
    Point position{};   // (0, 0) until the program moves it; centring is not simulated
    Size outer_size{};  // the inner size, rounded, until a test sets it
    double scale_factor = 1.0;
};

struct EmittedEvent {
    std::string label{};
    std::string event{};
    std::string payload_json{};
    friend bool operator==(const EmittedEvent&, const EmittedEvent&) = default;
};

// One command call made with invoke(), with its answer as it stands.
class BridgeCall {
public:
    explicit BridgeCall(CommandRequest request) : request_(std::move(request)) {}

    const CommandRequest& request() const { return request_; }
    std::optional<ReplyOutcome> outcome() const;
    bool answered() const { return outcome().has_value(); }
    // Answers after the first one, and answers from a thread other than the
    // main thread: both are faults of the program.
    int extra_answers() const;
    bool answered_off_main() const;

private:
    friend class FakeShell;
    mutable std::mutex mu_;
    CommandRequest request_;
    std::optional<ReplyOutcome> outcome_;
    int extra_answers_ = 0;
    bool answered_off_main_ = false;
};

struct FakeTray {
    TraySpec spec{};
    bool visible = true;
};

struct OpenDialog {
    int id = 0;
    DialogSpec spec{};
};

class FakeShell final : public LabelledWindowShell {
public:
    FakeShell();
    ~FakeShell() override;

    // ---- WindowShell ----
    int run(std::function<void()> on_started) override;
    void post_to_main(std::function<void()> task) override;
    void quit(int code) override;
    Status create_window(const WindowSpec& spec) override;
    bool window_exists(const std::string& label) override;
    void set_window_event_listener(WindowEventListener listener) override;
    void set_page_failure_handler(PageFailureHandler handler) override;
    void set_command_handler(CommandHandler handler) override;
    Status emit(const std::string& label, const std::string& event,
                const std::string& payload_json) override;
    Status set_app_content_handler(SchemeHandler handler) override;
    Status register_scheme(const std::string& scheme, SchemeHandler handler) override;
    Status create_tray(const TraySpec& spec, TrayIconHandler on_icon, TrayMenuHandler on_menu) override;
    bool tray_exists(const std::string& id) override;
    Status set_tray_visible(const std::string& id, bool visible) override;
    Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override;
    Status unregister_all_shortcuts() override;
    Result<bool> autostart_is_enabled() override;
    Result<bool> autostart_entry_exists() override;
    Status autostart_enable() override;
    Status autostart_disable() override;
    Result<InstanceRole> acquire_single_instance(const std::string& app_id, const LaunchInfo& this_launch,
                                                 SecondInstanceHandler handler) override;
    void show_dialog(const DialogSpec& spec, DialogHandler on_answer) override;
    bool has_open_dialog(const std::string& label) override;
    // Not among calls(): it is set once with the log, from any thread.
    void set_log_sink(LogSink sink) override;

    // ---- records ----

    // Every interface call in order, as readable lines: "show(panel)",
    // "set_outer_position(panel, 10, 20)", "emit(panel, clip-added, 0)".
    std::vector<std::string> calls() const;
    void clear_calls();
    // Main-thread methods called from another thread, and similar misuse.
    std::vector<std::string> violations() const;

    // ---- the loop ----

    // Runs queued tasks on the calling thread, oldest first, including tasks
    // they post, until the queue is empty or quit() was called. Returns how
    // many ran.
    size_t run_posted();
    size_t posted_count() const;
    // Blocks (real time, for tests with background threads) until at least
    // `n` tasks are queued; false when `limit` passed first.
    bool wait_for_posted(size_t n, std::chrono::milliseconds limit) const;
    std::optional<int> quit_code() const;

    // ---- windows ----

    std::optional<FakeWindow> window(const std::string& label) const;
    std::vector<std::string> window_labels() const;
    void set_outer_size(const std::string& label, Size size);
    void set_scale_factor(const std::string& label, double scale);

    // Makes the named interface method ("create_window", "show", "emit",
    // "register_shortcut", "autostart_enable", ...) fail with `error` until
    // cleared with std::nullopt. Queries that fail return their error.
    void fail_operation(const std::string& method, std::optional<std::string> error);

    // Delivers one event to the listener. State follows the event first (focus
    // moves; a close that nobody refused destroys the window and Destroyed
    // follows). False when the window does not exist.
    bool deliver_window_event(const std::string& label, WindowEventKind kind);
    // The user closes a window: true when it was closed, false when refused.
    bool request_close(const std::string& label);
    // The user focuses a window: the focused one loses the focus (FocusLost),
    // then this one is shown and gains it (FocusGained).
    bool focus_window(const std::string& label);
    // The user clicks elsewhere: the window loses the focus (FocusLost).
    bool blur_window(const std::string& label);
    // The page of window `label`, made while no call waits for it, cannot be
    // made: the page failure handler hears `error`. False when no handler is
    // set or the window does not exist.
    bool fail_page(const std::string& label, const std::string& error);

    // Called with a window's handle whenever a shell window takes the focus;
    // FakePlatform ties this to the fake desktop's foreground window.
    void set_focus_observer(std::function<void(NativeWindow)> observer);

    // ---- pages ----

    // A page of window `label` calls `command`. The handler runs now; the
    // returned record shows the answer once it is given.
    std::shared_ptr<BridgeCall> invoke(const std::string& label, const std::string& command,
                                       const std::string& args_json = "{}");
    std::vector<EmittedEvent> emitted() const;
    std::vector<EmittedEvent> emitted_to(const std::string& label) const;
    void clear_emitted();

    // A page requests `url` ("quorvel://localhost/a.png") of a registered scheme.
    Result<SchemeResponse> request_scheme(const std::string& url, const std::string& window_label = "");
    // A page requests one of the program's own files ("/index.html").
    Result<SchemeResponse> request_app(const std::string& path, const std::string& window_label = "");
    std::vector<std::string> registered_schemes() const;

    // ---- tray ----

    std::optional<FakeTray> tray(const std::string& id) const;
    bool send_tray_event(const TrayIconEvent& event);
    // A left click: Click, Left, Released.
    bool click_tray(const std::string& id);
    // Choosing a menu item; false when the tray or the item does not exist.
    bool click_tray_menu(const std::string& id, const std::string& item_id);

    // ---- shortcuts ----

    std::vector<Shortcut> registered_shortcuts() const;
    // Another program holds (or lets go of) this combination.
    void set_shortcut_taken(const Shortcut& shortcut, bool taken);
    // The user presses or releases a registered shortcut; false when it is not registered.
    bool press_shortcut(const Shortcut& shortcut);
    bool release_shortcut(const Shortcut& shortcut);

    // ---- start at log-on ----

    // Whether the entry starts this executable.
    bool autostart_entry() const;
    void set_autostart_entry(bool present);  // changed outside the program
    // An entry of the program that starts something else (an older copy).
    bool foreign_autostart_entry() const;
    void set_foreign_autostart_entry();

    // ---- single instance ----

    void set_instance_role(InstanceRole role);  // what acquire answers
    std::optional<std::string> single_instance_app_id() const;
    // A later launch hands over; false when no Primary handler is installed.
    bool launch_second_instance(const LaunchInfo& launch);

    // ---- log records ----

    // A library beneath the shell reports a record; false when no sink is set.
    bool report_record(LogLevel level, std::string_view target, std::string_view message);

    // ---- dialogs ----

    std::vector<OpenDialog> open_dialogs() const;
    // The user answers dialog `id`; false when no such dialog is open.
    bool answer_dialog(int id, bool accepted);
    bool answer_oldest_dialog(bool accepted);
    // The web view of window `label` opens (true) or closes (false) a dialog
    // of its own, such as a file chooser.
    void set_web_dialog_open(const std::string& label, bool open);

private:
    struct Window {
        FakeWindow state;
    };
    struct Found;
    struct Tray {
        FakeTray state;
        TrayIconHandler on_icon;
        TrayMenuHandler on_menu;
    };
    struct Dialog {
        OpenDialog open;
        DialogHandler handler;
    };
    struct Registered {
        Shortcut shortcut;
        std::shared_ptr<ShortcutHandler> handler;
    };

    void record(std::string line);                        // lock held
    void check_main(const char* method);                  // lock held
    std::optional<std::string> failure(const std::string& method) const;  // lock held
    Window* find(const std::string& label);               // lock held
    Status with_window(const WindowCall& call, const WindowOperation& operation) override;
    // Moves the focus to `label` (lock held); returns the label that lost it.
    std::optional<std::string> move_focus(const std::string& label, NativeWindow* handle);
    void notify_focus(NativeWindow handle);
    void call_listener(const std::string& label, WindowEventKind kind, bool* prevented);
    bool close_window(const std::string& label);
    bool window_exists_quiet(const std::string& label) const;  // not recorded
    bool shortcut_event(const Shortcut& shortcut, KeyState state);
    Result<SchemeResponse> serve(const std::string& scheme, const std::string& url,
                                 const std::string& path, const std::string& window_label);

    mutable std::mutex mu_;
    mutable std::condition_variable posted_cv_;
    std::thread::id main_thread_;
    std::vector<std::string> calls_;
    std::vector<std::string> violations_;
    std::map<std::string, std::string> failures_;

    std::deque<std::function<void()>> posted_;
    std::optional<int> quit_code_;

    std::map<std::string, Window> windows_;
    NativeWindow next_handle_ = 0x1001;
    std::function<void(NativeWindow)> focus_observer_;
    std::shared_ptr<WindowEventListener> listener_;
    std::shared_ptr<PageFailureHandler> page_failure_;
    std::shared_ptr<CommandHandler> command_handler_;
    std::vector<std::shared_ptr<BridgeCall>> bridge_calls_;
    std::vector<EmittedEvent> emitted_;
    std::shared_ptr<SchemeHandler> app_handler_;
    std::map<std::string, std::shared_ptr<SchemeHandler>> schemes_;

    std::map<std::string, Tray> trays_;
    std::vector<Registered> shortcuts_;
    std::vector<Shortcut> taken_shortcuts_;
    bool autostart_ = false;
    bool autostart_foreign_ = false;
    InstanceRole role_ = InstanceRole::Primary;
    std::optional<std::string> instance_app_id_;
    std::shared_ptr<SecondInstanceHandler> second_instance_;
    std::map<int, Dialog> dialogs_;
    int next_dialog_id_ = 1;
    std::set<std::string> web_dialogs_;
    std::shared_ptr<LogSink> log_sink_;
};

}  // namespace quorvel::platform::fake
