#pragma once
// The window shell over GTK 3 and WebKitGTK 4.1.
//
// The loop is GTK's main loop on the main thread; GTK is initialised by the
// first call that needs it (run(), a window, the tray, a dialog), so a later
// launch that only hands over to the running instance never opens the
// display.
//
// Pages: every window holds one web view of one shared web context, which
// serves the program's own pages from the scheme "app" (origin
// "app://localhost") and every scheme registered with register_scheme().
// Both are registered as secure and CORS-enabled. A user script injected at
// document start into the top frame of the program's own pages defines
// window.__QUORVEL__ (bridge_script.hpp); its calls arrive through a script
// message handler with reply and are answered with the envelopes of
// platform/webview/bridge_json.hpp, now or later. Only pages of our own
// origin are answered; navigation anywhere else and new windows are refused.
// Event subscriptions are kept per window and delivered with
// webview::event_script.
// A window created hidden gets its web view and page once the loop has
// nothing else to do, or when it is shown first: work queued behind its
// creation (the start-up hook) does not wait for the web engine to start.
// When that page cannot be made (the engine does not load), the page
// failure handler is told.
// Nothing is drawn with GL: GDK does not probe for it, the web views do not
// composite with it.
// In portable mode the web views keep their data under the folder named by
// the environment variable GtkShellOptions::webview_data_dir_var, read when
// the first window is made.
//
// Records: what a page writes to its console goes, through a second
// injected script, to the log sink under the target kConsoleTarget (errors
// and warnings as warnings, the rest as information), each message headed
// by its window's label; a web process that ends is a warning under
// kWebViewTarget; a page that has loaded is a debug record under
// kShellTarget. GLib's records join them (glib_log.hpp).
//
// Tray: a GtkStatusIcon (an XEmbed tray icon, which sees left clicks) with a
// GtkMenu. Without a tray on the desktop the icon waits, invisible, until
// one appears; creating it does not fail for that.
//
// Everything is for the main thread except what the interface allows
// elsewhere (post_to_main, quit, emit).

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "platform/gtk/single_instance.hpp"
#include "platform/gtk/x11_hotkeys.hpp"
#include "platform/gtk/x11_include.hpp"
#include "platform/labelled_windows.hpp"
#include "platform/shell.hpp"
#include "platform/system.hpp"

namespace quorvel::platform::gtk {

inline constexpr std::string_view kShellTarget = "quorvel_platform::gtk";
inline constexpr std::string_view kWebViewTarget = "webview";
inline constexpr std::string_view kConsoleTarget = "webview::console";

struct GtkShellOptions {
    // The scheme of the program's own pages; their origin is
    // "<page_scheme>://localhost".
    std::string page_scheme = "app";
    // The script message handlers of the bridge and of the pages' console.
    std::string bridge_handler = "quorvel";
    // The scheme from which the pages fetch large answers of the bridge;
    // the policy of the pages must let them connect to it.
    std::string bridge_scheme = "ipc";
    std::string console_handler = "quorvelConsole";
    // Start at log-on: the entry's file name and its Name.
    std::string autostart_file_name = "quorvel.desktop";
    std::string app_name = "Quorvel";
    // The environment variable that names the web views' data folder; empty
    // or unset: WebKit's own place.
    std::string webview_data_dir_var{};
    // Every window's icon; empty: none.
    std::vector<uint8_t> window_icon_png{};
    // Told when GTK cannot start in run(), which then returns
    // `startup_failure_code`.
    std::function<void(const std::string&)> report_failure{};
    int startup_failure_code = 1;
    // The web engine's library, a full path (webkit_api.hpp); empty: where
    // the system installs it. Only a test names another.
    std::string webkit_library{};
};

class GtkShell final : public LabelledWindowShell {
public:
    // `system` gives the environment, the executable and the user; it
    // outlives the shell.
    GtkShell(System& system, std::shared_ptr<Clock> clock, GtkShellOptions options);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    int run(std::function<void()> on_started) override;
    void post_to_main(std::function<void()> task) override;
    void quit(int code) override;

    Status create_window(const WindowSpec& spec) override;
    bool window_exists(const std::string& label) override;
    void set_window_event_listener(WindowEventListener listener) override;
    void set_page_failure_handler(PageFailureHandler handler) override;

    void set_command_handler(CommandHandler handler) override;
    Status emit(const std::string& label, const std::string& event, const std::string& payload_json) override;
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

    // Installs the process's GLib log writer (glib_log.hpp) on the first call.
    void set_log_sink(LogSink sink) override;

    // ---- the plug-in commands this backend carries out ----

    // "plugin:event|listen" {event, target, handler} -> the new event id;
    // "plugin:event|unlisten" {event, eventId} -> null; "plugin:window|
    // start_dragging" (moves the calling window with the pointer from the
    // last button press in its page) and "plugin:window|
    // internal_toggle_maximize" (resizable windows only) -> null. Returns
    // false for any other command, which the caller then refuses.
    bool handle_plugin_call(PluginCommand command, const CommandRequest& request,
                            const std::shared_ptr<Reply>& reply);

    // ---- for tests ----

    // Lets posted tasks run whenever the caller iterates the default main
    // context itself, as a test does in place of run().
    void dispatch_without_run();

    GtkWindow* gtk_window(const std::string& label);
    WebKitWebView* web_view(const std::string& label);
    GtkMenu* tray_menu(const std::string& id);
    GtkStatusIcon* tray_icon(const std::string& id);
    std::vector<GtkWidget*> dialog_widgets();
    X11Hotkeys& hotkeys() { return hotkeys_; }
    // How many answers were handed to their pages to fetch.
    uint64_t fetched_reply_count() const { return next_fetched_reply_ - 1; }

private:
    struct Win;
    struct Found;
    struct Tray;
    struct Dialog;
    struct WinRef;
    struct SchemeRef;

    Win* find(const std::string& label);
    Status with_window(const WindowCall& call, const WindowOperation& operation) override;
    Win* find_id(uint64_t id);
    Win* find_view(WebKitWebView* view);
    Status ensure_context();
    void connect_window_signal(uint64_t id, gpointer instance, const char* name, GCallback callback,
                               bool console = false);
    // The web view of `win` with its page, unless it has one already.
    Status make_page(Win& win);
    // The same for a page no call waits for; a failure goes to the page
    // failure handler.
    void make_deferred_page(Win& win);
    void register_scheme_on_context(const std::string& scheme);
    // blob: addresses made by our own pages.
    bool own_blob_uri(std::string_view uri) const;
    // Decides where a download of our page's lands.
    void on_download_started(WebKitDownload* download);
    bool own_page_uri(std::string_view uri) const;

    // Signal bodies.
    void serve_scheme(WebKitURISchemeRequest* request, const std::string& scheme);
    void serve_fetched_reply(WebKitURISchemeRequest* request);
    std::string keep_fetched_reply(uint64_t window_id, std::string json);
    void forget_fetched_replies(uint64_t window_id);
    void on_bridge_message(uint64_t id, JSCValue* value, WebKitScriptMessageReply* reply);
    void on_console_message(uint64_t id, JSCValue* value, WebKitScriptMessageReply* reply);
    void on_web_process_ended(uint64_t id, WebKitWebProcessTerminationReason reason);
    void on_close_request(uint64_t id);
    void on_focus_change(uint64_t id, bool focused);
    void destroy_window(uint64_t id);
    void notify(const std::string& label, WindowEventKind kind, bool* prevented = nullptr);
    void on_dialog_done(int id, bool accepted);
    bool on_file_chooser(uint64_t id, WebKitFileChooserRequest* request);

    static gboolean drain_posted(gpointer self);
    // Main thread: runs the tasks other threads posted, at once.
    void run_posted_now();
    static gboolean start_cb(gpointer self);

    System& system_;
    std::shared_ptr<Clock> clock_;
    GtkShellOptions options_;

    // The loop.
    std::mutex post_mu_;
    std::deque<std::function<void()>> posted_;
    bool drain_scheduled_ = false;
    guint drain_source_ = 0;
    std::optional<int> quit_code_;
    std::atomic<GMainLoop*> loop_{nullptr};
    bool ran_ = false;
    bool started_ = false;
    std::function<void()> on_started_;

    // Pages.
    WebKitWebContext* context_ = nullptr;
    std::shared_ptr<SchemeHandler> app_handler_;
    std::map<std::string, std::shared_ptr<SchemeHandler>> schemes_;
    std::shared_ptr<CommandHandler> command_handler_;
    std::shared_ptr<WindowEventListener> listener_;
    std::shared_ptr<PageFailureHandler> page_failure_;
    GdkPixbuf* window_icon_ = nullptr;

    std::map<uint64_t, std::unique_ptr<Win>> windows_;
    // Large answers waiting for their page to fetch them, by number.
    struct FetchedReply {
        uint64_t window_id = 0;
        std::string json;
    };
    std::map<uint64_t, FetchedReply> fetched_replies_;
    uint64_t next_fetched_reply_ = 1;
    uint64_t next_window_id_ = 1;

    std::map<std::string, std::unique_ptr<Tray>> trays_;
    std::map<int, std::unique_ptr<Dialog>> dialogs_;
    int next_dialog_id_ = 1;

    X11Hotkeys hotkeys_;
    std::unique_ptr<SingleInstance> single_instance_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace quorvel::platform::gtk
