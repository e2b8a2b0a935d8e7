#pragma once
// The window shell: the event loop, windows with one web view each, the
// command bridge between pages and program, events to pages, custom URL
// schemes, the tray icon, global shortcuts, start at log-on, single instance
// and dialogs.
//
// Threads: the event loop runs on the main thread (the thread that calls
// run()), and every callback the shell makes runs there. Every method is for
// the main thread only unless its comment says otherwise; post_to_main(),
// quit() and emit() may be called from any thread.
//
// Failures are values; nothing throws. A window operation on a label that has
// no window fails with an error and changes nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/types.hpp"

namespace quorvel::platform {

// ---------------------------------------------------------------- windows

// A window with a web view showing one of the program's own pages.
struct WindowSpec {
    std::string label{};  // unique among live windows, e.g. "panel", "settings"
    // A page of the program's own files, relative to their origin, with an
    // optional fragment: "index.html", "index.html#settings/sync".
    std::string url{};
    std::string title{};
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_inner_size{};
    bool resizable = true;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool visible = true;   // shown once created
    bool focused = true;   // takes the focus when shown
    bool centred = false;  // centred on the screen; otherwise where the system puts it
};

enum class WindowEventKind {
    FocusGained,
    FocusLost,
    CloseRequested,  // the user or close() asks to close; the listener may refuse
    Destroyed,       // the window is gone; its label is free again
};

// One window event, handed to the listener on the main thread for the length
// of the call.
class WindowEvent {
public:
    WindowEvent(std::string label, WindowEventKind kind) : label_(std::move(label)), kind_(kind) {}

    const std::string& label() const { return label_; }
    WindowEventKind kind() const { return kind_; }

    // Refuses a close request: the window stays as it is. Meaningless for the
    // other kinds.
    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

private:
    std::string label_;
    WindowEventKind kind_;
    bool close_prevented_ = false;
};

using WindowEventListener = std::function<void(WindowEvent&)>;

// A window whose page could not be made while no call waited for it (a
// hidden window's page is made once the loop is idle): its label and the
// cause, such as a web engine that cannot be loaded.
using PageFailureHandler = std::function<void(const std::string& label, const std::string& error)>;

// ---------------------------------------------------------------- bridge

// How a command ended, as the page sees it.
struct ReplyOutcome {
    bool ok = false;
    std::string text{};  // ok: one JSON value (text); otherwise the error text
    friend bool operator==(const ReplyOutcome&, const ReplyOutcome&) = default;
};

// The page receives this error when a command's Reply is destroyed without an
// answer: a fault of the program, never an expected outcome.
inline constexpr const char* kUnansweredReplyError = "command ended without a reply";

// The answer channel of one command call. The handler answers it at once or
// keeps the shared pointer and answers later (after a dialog, say); the page's
// promise stays pending until then.
//
// Answer exactly once, on the main thread. Later answers are ignored (they
// return false and are reported to the optional misuse hook, which the fake
// backend counts). A Reply destroyed unanswered answers with
// kUnansweredReplyError; drop the last reference on the main thread too.
class Reply {
public:
    using Deliver = std::function<void(ReplyOutcome)>;

    explicit Reply(Deliver deliver, std::function<void()> on_misuse = {})
        : deliver_(std::move(deliver)), on_misuse_(std::move(on_misuse)) {}
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() {
        if (!answered_.exchange(true) && deliver_) {
            try {
                deliver_(ReplyOutcome{false, kUnansweredReplyError});
            } catch (...) {
                // A destructor must not throw; the page's promise stays pending.
            }
        }
    }

    // Answers with one JSON value, given as its text ("null", "42", "{...}").
    bool ok(std::string json_value) { return answer(ReplyOutcome{true, std::move(json_value)}); }
    // Answers with an error text, shown to the user as it is.
    bool error(std::string message) { return answer(ReplyOutcome{false, std::move(message)}); }

    bool answered() const { return answered_.load(); }

private:
    bool answer(ReplyOutcome outcome) {
        if (answered_.exchange(true)) {
            if (on_misuse_) on_misuse_();
            return false;
        }
        if (deliver_) deliver_(std::move(outcome));
        return true;
    }

    Deliver deliver_;
    std::function<void()> on_misuse_;
    std::atomic<bool> answered_{false};
};

// One call of a page: the window it came from, the command name ("list_clips",
// "plugin:dialog|message") and its one JSON argument object as text, unparsed.
struct CommandRequest {
    std::string window_label{};
    std::string command{};
    std::string args_json{};
};

using CommandHandler = std::function<void(const CommandRequest&, std::shared_ptr<Reply>)>;

// The plug-in commands a page may call beside the program's own commands.
// Which page may call which is the program's choice; a backend carries out
// those that only it can (events, moving and maximising a window) when the
// program hands them on.
enum class PluginCommand {
    EventListen,
    EventUnlisten,
    DialogMessage,
    WindowStartDragging,
    WindowToggleMaximize,
};

inline constexpr PluginCommand kPluginCommands[] = {
    PluginCommand::EventListen, PluginCommand::EventUnlisten, PluginCommand::DialogMessage,
    PluginCommand::WindowStartDragging, PluginCommand::WindowToggleMaximize,
};

// The name a page calls it by.
constexpr std::string_view plugin_command_name(PluginCommand command) {
    switch (command) {
        case PluginCommand::EventListen: return "plugin:event|listen";
        case PluginCommand::EventUnlisten: return "plugin:event|unlisten";
        case PluginCommand::DialogMessage: return "plugin:dialog|message";
        case PluginCommand::WindowStartDragging: return "plugin:window|start_dragging";
        case PluginCommand::WindowToggleMaximize: return "plugin:window|internal_toggle_maximize";
    }
    return {};
}

// ---------------------------------------------------------------- URL schemes

struct SchemeRequest {
    std::string window_label{};  // the window whose page asked; empty when unknown
    std::string url{};           // the whole URL: "quorvel://localhost/abc.png"
    std::string path{};          // its path, without query or fragment: "/abc.png"
    std::string method{};        // "GET" unless the page said otherwise
};

struct SchemeResponse {
    int status = 200;
    // Sent in this order. Content-Type belongs here too; nothing is added.
    std::vector<std::pair<std::string, std::string>> headers{};
    std::vector<uint8_t> body{};
};

// Called on the main thread, once per request; the answer is complete on return.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

// ---------------------------------------------------------------- tray

struct TrayMenuItem {
    std::string id{};  // reported to the menu handler; unused by a separator
    std::string text{};
    bool separator = false;
    bool enabled = true;

    static TrayMenuItem item(std::string id, std::string text) {
        return TrayMenuItem{std::move(id), std::move(text), false, true};
    }
    static TrayMenuItem make_separator() { return TrayMenuItem{{}, {}, true, true}; }
};

struct TraySpec {
    std::string id{};  // unique among the program's tray icons, e.g. "main"
    std::string tooltip{};
    std::vector<uint8_t> icon_png{};  // empty: the backend's generic icon
    std::vector<TrayMenuItem> menu{};
    bool menu_on_left_click = false;  // false: only the right button opens the menu
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Pressed, Released };
enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };

// What happened to the icon itself. A backend that cannot see presses reports
// a left click once, as Click/Left/Released.
struct TrayIconEvent {
    std::string tray_id{};
    TrayEventKind kind = TrayEventKind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Released;
};

using TrayIconHandler = std::function<void(const TrayIconEvent&)>;
using TrayMenuHandler = std::function<void(const std::string& tray_id, const std::string& item_id)>;

// ---------------------------------------------------------------- shortcuts

struct Modifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// A parsed global shortcut. `key` names one key as the browser's keyboard
// events do: "A".."Z", "0".."9", "F1".."F24", "Space", "Enter", "Tab",
// "Escape", "ArrowUp", "Home", ... A backend refuses a name it cannot map.
struct Shortcut {
    Modifiers modifiers{};
    std::string key{};
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

enum class KeyState { Pressed, Released };

using ShortcutHandler = std::function<void(const Shortcut&, KeyState)>;

// ---------------------------------------------------------------- single instance

enum class InstanceRole {
    Primary,    // this process runs the program
    Secondary,  // handed over to the running instance; exit with code 0 now
};

// What a later launch hands over.
struct LaunchInfo {
    std::vector<std::string> args{};  // without the program name
    std::string working_dir{};
};

using SecondInstanceHandler = std::function<void(const LaunchInfo&)>;

// ---------------------------------------------------------------- dialogs

enum class DialogLevel { Info, Warning, Error };
enum class DialogButtons { Ok, OkCancel };

struct DialogSpec {
    std::string title{};
    std::string message{};
    DialogLevel level = DialogLevel::Info;
    DialogButtons buttons = DialogButtons::Ok;
    std::string parent_label{};  // window to attach to; empty for none
    std::string ok_label{};      // empty: the backend's own words
    std::string cancel_label{};
};

// `accepted` is true for OK, false for Cancel or for closing the dialog.
using DialogHandler = std::function<void(bool accepted)>;

// ---------------------------------------------------------------- records

// The records that the shell itself and the libraries beneath it report
// (the toolkit's warnings, the web engine, a page's console, a web process
// that ended), for the program's log.
enum class LogLevel { Error, Warn, Info, Debug, Trace };

// Receives one record. `target` names where it comes from: the library's
// own name for its messages ("Gtk", "GLib-GObject"), or the part of the
// shell that reports. Called on any thread, several at a time; it returns
// quickly and never calls back into the shell.
using LogSink = std::function<void(LogLevel level, std::string_view target, std::string_view message)>;

// ---------------------------------------------------------------- the shell

class WindowShell {
public:
    virtual ~WindowShell() = default;

    // --- loop ---

    // Runs the event loop on the calling thread, which becomes the main thread,
    // until quit(). `on_started` runs once inside the loop before any other
    // callback. Returns the code given to quit(); returns at once when quit()
    // came first. Call once.
    virtual int run(std::function<void()> on_started) = 0;

    // Any thread. Queues `task` to run on the main thread; tasks run one at a
    // time in the order they were posted. Tasks still queued when the loop
    // ends are destroyed without running.
    virtual void post_to_main(std::function<void()> task) = 0;

    // Any thread. Asks the loop to end with `code` once the current callback
    // returns. Later calls do not change the code.
    virtual void quit(int code) = 0;

    // --- windows ---

    // Creates a window and starts loading its page. Fails when the label is
    // taken or the window cannot be built.
    virtual Status create_window(const WindowSpec& spec) = 0;
    virtual bool window_exists(const std::string& label) = 0;

    virtual Status show(const std::string& label) = 0;
    virtual Status hide(const std::string& label) = 0;  // also drops its focus
    virtual Status set_focus(const std::string& label) = 0;  // also shows it

    // The outer (frame included) top-left corner and size, physical pixels.
    virtual Status set_outer_position(const std::string& label, Point position) = 0;
    virtual Result<Size> outer_size(const std::string& label) = 0;

    virtual Result<bool> is_visible(const std::string& label) = 0;
    virtual Result<bool> is_focused(const std::string& label) = 0;
    virtual Status set_always_on_top(const std::string& label, bool on_top) = 0;
    virtual Result<double> scale_factor(const std::string& label) = 0;

    // The window's native handle, as the Desktop facility reports windows.
    virtual Result<NativeWindow> native_handle(const std::string& label) = 0;

    // Closes as the user would: the listener sees CloseRequested and may
    // refuse; otherwise the window and its page are destroyed and the
    // listener sees Destroyed. Succeeds also when the close was refused.
    virtual Status close(const std::string& label) = 0;

    // The one listener for the events of every window; replaces any earlier one.
    virtual void set_window_event_listener(WindowEventListener listener) = 0;

    // The one handler of pages that could not be made while no call waited
    // for them (PageFailureHandler); replaces any earlier one. Told once per
    // such failure, on the main thread. Without a handler the failure goes
    // to the records as an error.
    virtual void set_page_failure_handler(PageFailureHandler handler) = 0;

    // --- pages ---

    // The one handler of every command of every page; replaces any earlier
    // one. The shell has already refused calls from pages of other origins.
    virtual void set_command_handler(CommandHandler handler) = 0;

    // Any thread. Sends event `event` with the JSON value `payload_json` to
    // the page of window `label` only. From the main thread it fails when the
    // window does not exist; from another thread it is queued to the main
    // thread and a missing window there is not reported.
    virtual Status emit(const std::string& label, const std::string& event,
                        const std::string& payload_json) = 0;

    // Serves the program's own pages (the origin that WindowSpec::url is
    // relative to). Register before the first window is created.
    virtual Status set_app_content_handler(SchemeHandler handler) = 0;

    // Serves `scheme` ("quorvel") to every page: "<scheme>://localhost/...".
    // Register before the first window is created; a scheme registers once.
    virtual Status register_scheme(const std::string& scheme, SchemeHandler handler) = 0;

    // --- tray ---

    // Builds a tray icon with its menu. Fails when the id is taken or the
    // desktop offers no tray.
    virtual Status create_tray(const TraySpec& spec, TrayIconHandler on_icon,
                               TrayMenuHandler on_menu) = 0;
    virtual bool tray_exists(const std::string& id) = 0;
    // Hides or shows the icon; it stays registered either way.
    virtual Status set_tray_visible(const std::string& id, bool visible) = 0;

    // --- global shortcuts ---

    // Makes `shortcut` active system-wide; `handler` runs on the main thread
    // for each press and each release. Fails when the key name is unknown,
    // when another program holds the combination, or when this process
    // registered it already.
    virtual Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) = 0;
    // Removes every shortcut this process registered; succeeds when none was.
    virtual Status unregister_all_shortcuts() = 0;

    // --- start at log-on ---

    // The program has one start-up entry, known by its name. Whether the
    // desktop starts this executable (without arguments) through it when the
    // current user logs on.
    virtual Result<bool> autostart_is_enabled() = 0;
    // Whether the entry exists at all, whatever it starts: an older copy of
    // the program elsewhere, say, or nothing because it is switched off.
    virtual Result<bool> autostart_entry_exists() = 0;
    // Makes the entry start this executable, whatever it held before.
    virtual Status autostart_enable() = 0;
    // Removes the entry, whatever it starts.
    virtual Status autostart_disable() = 0;

    // --- records ---

    // Any thread. From now on every record of the shell and of the libraries
    // beneath it goes to `sink` (an empty one drops them), in place of any
    // earlier sink. Records made while no sink is set are dropped.
    virtual void set_log_sink(LogSink sink) = 0;

    // --- single instance ---

    // Call once, before the loop runs. The first process of `app_id` for this
    // user becomes Primary and from then on gets `handler` called on the main
    // thread for every later launch. A later process hands `this_launch` to
    // the first one and gets Secondary: it should exit with code 0 at once.
    // Fails when neither can be established.
    virtual Result<InstanceRole> acquire_single_instance(const std::string& app_id,
                                                         const LaunchInfo& this_launch,
                                                         SecondInstanceHandler handler) = 0;

    // --- dialogs ---

    // Shows a dialog without blocking (no nested loop) and returns at once;
    // `on_answer` runs later on the main thread, exactly once, unless the
    // loop ends first.
    virtual void show_dialog(const DialogSpec& spec, DialogHandler on_answer) = 0;

    // Whether a dialog that belongs to window `label` is open: one of
    // show_dialog() whose parent is that window, or one its web view opened
    // by itself (a file chooser). While one is open the window has lost the
    // focus to its own dialog, which is not the user leaving it.
    virtual bool has_open_dialog(const std::string& label) = 0;
};

}  // namespace quorvel::platform
