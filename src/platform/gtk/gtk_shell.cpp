/*
 * Runs the program's windows as GTK toplevels, each holding a WebKitGTK view. The view is made
 * when the window is shown or when the loop has nothing else to do, and it loads pages only from
 * the program's own URL scheme. Every signal handler carries the window's numeric id inside a
 * WinRef and looks the window up again, so a late signal from a closed window finds nothing. Other
 * threads hand work to the main thread through post_to_main; that queue runs in batches only after
 * run() has started the loop and stops at quit. Large command answers are parked in
 * fetched_replies_ and fetched once over the bridge scheme.
 */
#include "platform/gtk/gtk_shell.hpp"

#include <libsoup/soup.h>

#include <charconv>
#include <cmath>
#include <exception>
#include <utility>

#include "base/json_strict.hpp"
#include "platform/webview/bridge_json.hpp"
#include "platform/gtk/autostart.hpp"
#include "platform/gtk/bridge_script.hpp"
#include "platform/gtk/downloads.hpp"
#include "platform/gtk/glib_log.hpp"
#include "platform/gtk/gtk_runtime.hpp"
#include "platform/gtk/webkit_api.hpp"

namespace quorvel::platform::gtk {
namespace {

// The answer to a call that names a window this shell does not have.
std::string no_window(const std::string& label) { return "no window labelled " + label; }

// Each idle dispatch runs at most this many posted tasks, so GTK handles input and redraws between
// batches even when other threads post a flood of work.
constexpr size_t kPostedPerDispatch = 64;
// Trace of restarts++ < 3: the first three endings (restarts 0, 1 and 2) reload the page, and the
// fourth leaves it empty.
constexpr int kMaxWebProcessRestarts = 3;
// The error every bridge command receives once a quit code is set.
constexpr const char* kQuittingError = "the program is quitting";
// The web processes start releasing memory from a third of this limit
// (caches, then garbage), and harder from half of it; none is ever killed.
constexpr guint kWebProcessMemoryLimitMiB = 1200;
// How often the engine compares a web process's memory with the limit above.
constexpr gdouble kWebProcessMemoryPollSeconds = 30;

// A length of a window in whole pixels, at least one.
int whole_pixels(double length) { return std::max(1, static_cast<int>(std::lround(length))); }

// Changes only ASCII letters and ignores the locale, which is all that header names need.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A scheme must start with a lowercase letter and contain only lowercase letters, digits, '+', '-'
// and '.'. Uppercase is refused, not folded: "Notes" fails and "notes-v2" passes.
bool valid_scheme_name(const std::string& s) {
    if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z'))) return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!ok) return false;
    }
    // Schemes the web view serves itself cannot be ours.
    for (const char* taken : {"http", "https", "file", "data", "blob", "about", "javascript", "ws", "wss"}) {
        if (s == taken) return false;
    }
    return true;
}

// The path of a URL without query or fragment: "quorvel://localhost/a.png?x" -> "/a.png".
std::string url_path(std::string_view url) {
    // A string without "://" is read from its start as host and path.
    const size_t scheme_end = url.find("://");
    std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return "/";
    rest = rest.substr(slash);
    const size_t cut = rest.find_first_of("?#");
    if (cut != std::string_view::npos) rest = rest.substr(0, cut);
    return std::string(rest);
}

// Decodes PNG bytes with a loader that accepts PNG only. Returns a reference the caller owns, or
// null for empty or undecodable input.
GdkPixbuf* pixbuf_from_png(const std::vector<uint8_t>& png) {
    if (png.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* pb = nullptr;
    // The decoded pixbuf belongs to the loader. The extra reference keeps it alive after the
    // loader is released below.
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        pb = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pb) g_object_ref(pb);
    } else {
        // The loader is still closed after a failed write; its error is ignored because the result
        // is null anyway.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pb;
}

// Answers a request of one of our schemes with `body` (taken over).
void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::vector<std::pair<std::string, std::string>>& header_list, GBytes* body) {
    // The size is read before our reference to the bytes is dropped. The memory stream keeps its
    // own reference.
    const gsize size = g_bytes_get_size(body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    g_bytes_unref(body);
    WebKitURISchemeResponse* wr = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(wr, static_cast<guint>(status), nullptr);
    // The response's header map is built here and handed to the response once every pair has been
    // appended.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : header_list) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        // The header map alone is what the page sees once headers are set;
        // the content type goes to both.
        if (lower_ascii(name) == "content-type") webkit_uri_scheme_response_set_content_type(wr, value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(wr, headers);
    webkit_uri_scheme_request_finish_with_response(request, wr);
    g_object_unref(wr);
}

// Runs f and swallows any exception. Wrapped around every call into program code that starts from
// a GLib signal or source, so nothing is thrown through GLib's C frames.
template <typename F>
void guarded(F&& f) {
    try {
        f();
    } catch (...) {
        // No exception unwinds into GTK.
    }
}

// Whether the X input focus is on `window` or inside it.
bool x_focus_within(GtkWidget* window) {
    // A window that is hidden or has no native window never holds the focus.
    GdkWindow* g = gtk_widget_get_window(window);
    if (!g || !gtk_widget_get_visible(window)) return false;
    Display* d = GDK_WINDOW_XDISPLAY(g);
    const Window self = gdk_x11_window_get_xid(g);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    const Window root = DefaultRootWindow(d);
    // Climbs from the focused X window through its parents until it reaches this window or the
    // root, in at most 32 steps. None, PointerRoot and the root count as outside. Example: focus
    // on a child of our window fails the first test, and its parent then matches self.
    for (int depth = 0; depth < 32 && focus != None && focus != PointerRoot && focus != root; ++depth) {
        if (focus == self) return true;
        Window root_ret = 0, parent = 0;
        Window* children = nullptr;
        unsigned n = 0;
        // The focused window can vanish between the two requests. The trap turns the resulting X
        // error into a failed query instead of a report to the program's error handler.
        gdk_x11_display_error_trap_push(gdk_window_get_display(g));
        const int ok = XQueryTree(d, focus, &root_ret, &parent, &children, &n);
        const int error = gdk_x11_display_error_trap_pop(gdk_window_get_display(g));
        // XQueryTree allocates the list of children; only the parent is needed from it.
        if (children) XFree(children);
        if (!ok || error) return false;
        focus = parent;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------- state

struct GtkShell::WinRef {
    // The data given to a window's signal handlers. It holds the window's id, never the Win
    // itself, and each signal looks the window up again by that id.
    GtkShell* shell;
    uint64_t id;
    bool console = false;  // the page's console handler, not the bridge
};

// The data of one scheme registered on the web context. The context frees it through its destroy
// notify.
struct GtkShell::SchemeRef {
    GtkShell* shell;
    std::string scheme;
};

// One labelled window: its GTK toplevel, the web view that make_page creates on demand, and the
// state its signal handlers update.
struct GtkShell::Win {
    // Taken from next_window_id_ and never reused, so an old WinRef can never reach a newer
    // window.
    uint64_t id = 0;
    std::string label;
    // The spec is kept for make_page and for later checks of resizable and always_on_top.
    WindowSpec spec;
    GtkWidget* window = nullptr;
    // Null until make_page has run for this window.
    WebKitWebView* view = nullptr;
    // The shell's own reference to the content manager, dropped in destroy_window.
    WebKitUserContentManager* ucm = nullptr;
    // Driven by map and unmap events: whether the X server has the window mapped. This differs
    // from GTK's visibility flag, which is set before the map arrives.
    bool x_mapped = false;
    // The focus state most recently reported to the listener.
    bool focused = false;
    // Set by set_focus while a window manager has not yet mapped the window; the map-event handler
    // then moves the focus.
    bool focus_when_mapped = false;
    guint focus_loss_source = 0;  // a FocusLost waiting to be told
    guint page_source = 0;        // the page of a hidden window, still to be made
    int web_dialogs = 0;  // file choosers the page opened
    // Counts reloads after the web process ended, checked against kMaxWebProcessRestarts.
    int restarts = 0;
    // One listener of the page: the event name, the page's callback id, and the id given back for
    // unlisten.
    struct Subscription {
        std::string event;
        uint64_t callback_id = 0;
        uint64_t event_id = 0;
    };
    std::vector<Subscription> subscriptions;
    // Event ids start at 1 for each window and are only compared within that window.
    uint64_t next_event_id = 1;
    // The last button press in the page: where a window drag starts.
    bool pressed = false;
    // The button, root coordinates and time of the press, as gtk_window_begin_move_drag expects
    // them.
    int press_button = 0;
    int press_x = 0;
    int press_y = 0;
    guint32 press_time = 0;
};

// One tray icon and its menu. The handlers are held in shared_ptrs that are copied before each
// call, so a call keeps its handler alive.
struct GtkShell::Tray {
    std::string id;
    TraySpec spec;
    // Our own reference, released in the destructor.
    GtkStatusIcon* icon = nullptr;
    // The menu's floating reference, sunk in create_tray and released in the destructor.
    GtkWidget* menu = nullptr;
    std::shared_ptr<TrayIconHandler> on_icon;
    std::shared_ptr<TrayMenuHandler> on_menu;
};

// A message dialog that is waiting for its answer. parent_label is empty when the dialog has no
// parent window, and on_dialog_done removes it and calls the handler.
struct GtkShell::Dialog {
    int id = 0;
    std::string parent_label;
    GtkWidget* widget = nullptr;
    DialogHandler handler;
};

// ---------------------------------------------------------------- life

GtkShell::GtkShell(System& system, std::shared_ptr<Clock> clock, GtkShellOptions options)
    : system_(system),
      clock_(std::move(clock)),
      options_(std::move(options)),
      hotkeys_([this](std::function<void()> task) { post_to_main(std::move(task)); }) {}

GtkShell::~GtkShell() {
    *alive_ = false;
    {
        // The drain source points at this shell. It is removed under the lock so that post_to_main
        // on another thread cannot schedule a new one between the removal and the clear.
        std::lock_guard lock(post_mu_);
        if (drain_source_ != 0) g_source_remove(drain_source_);
        drain_source_ = 0;
        posted_.clear();
    }
    // Pending idle sources carry WinRefs that point at this shell, so they are removed before the
    // shell goes. Destroying a window also destroys the view inside it.
    for (auto& [id, w] : windows_) {
        if (w->focus_loss_source != 0) g_source_remove(w->focus_loss_source);
        if (w->page_source != 0) g_source_remove(w->page_source);
        if (w->window) gtk_widget_destroy(w->window);
    }
    windows_.clear();
    // GtkStatusIcon is deprecated in GTK 3; the macros silence the warnings for these calls.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    for (auto& [id, t] : trays_) {
        if (t->icon) g_object_unref(t->icon);
        if (t->menu) g_object_unref(t->menu);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    for (auto& [id, d] : dialogs_) {
        if (d->widget) gtk_widget_destroy(d->widget);
    }
    // The window icon is the pixbuf decoded once for all windows. The web context is released
    // last, after the windows that used it.
    if (window_icon_) g_object_unref(window_icon_);
    if (context_) g_object_unref(context_);
}

// ---------------------------------------------------------------- the loop

gboolean GtkShell::start_cb(gpointer data) {
    // Runs once, as the loop's first high-priority idle. It marks the shell started, calls
    // on_started unless a quit came first, and then starts draining what was posted before the
    // loop ran.
    auto* self = static_cast<GtkShell*>(data);
    self->started_ = true;
    if (!self->quit_code_ && self->on_started_) guarded([&] { self->on_started_(); });
    // Dropped once used, so whatever it captured is released.
    self->on_started_ = nullptr;
    // Tasks posted before the loop ran wait for the start.
    std::lock_guard lock(self->post_mu_);
    // Keeps the rule that post_to_main also keeps: at most one drain source at a time, tracked by
    // drain_scheduled_.
    if (!self->posted_.empty() && !self->drain_scheduled_) {
        self->drain_scheduled_ = true;
        self->drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, drain_posted, self, nullptr);
    }
    return G_SOURCE_REMOVE;
}

// Each task is taken out under the lock and run outside it, so a task may post further tasks
// without a deadlock. Returning CONTINUE keeps the source for the next batch.
gboolean GtkShell::drain_posted(gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    for (size_t n = 0; n < kPostedPerDispatch; ++n) {
        std::function<void()> task;
        {
            std::lock_guard lock(self->post_mu_);
            // A quit, or the end of run(), removes the source. Tasks still queued stay in posted_
            // and never run.
            if (self->quit_code_ || !self->started_ || self->posted_.empty()) {
                self->drain_scheduled_ = false;
                self->drain_source_ = 0;
                return G_SOURCE_REMOVE;
            }
            task = std::move(self->posted_.front());
            self->posted_.pop_front();
        }
        guarded([&] { task(); });
    }
    return G_SOURCE_CONTINUE;
}

// Drains the whole queue synchronously on the main thread, under the same stop conditions as
// drain_posted. Tasks that these tasks post also run before it returns.
void GtkShell::run_posted_now() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(post_mu_);
            if (quit_code_ || !started_ || posted_.empty()) return;
            task = std::move(posted_.front());
            posted_.pop_front();
        }
        guarded([&] { task(); });
    }
}

void GtkShell::post_to_main(std::function<void()> task) {
    // An empty function is dropped instead of being queued.
    if (!task) return;
    std::lock_guard lock(post_mu_);
    posted_.push_back(std::move(task));
    // Before the loop starts, tasks are only queued; start_cb schedules the first drain.
    if (!drain_scheduled_ && started_) {
        drain_scheduled_ = true;
        drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, drain_posted, this, nullptr);
    }
}

void GtkShell::quit(int code) {
    {
        std::lock_guard lock(post_mu_);
        // The first code wins: quit(2) followed by quit(0) makes run return 2.
        if (!quit_code_) quit_code_ = code;
    }
    // loop_ is atomic, so quit can be called from any thread. Before run has made the loop, only
    // the code is recorded, and run then returns it without running the loop.
    if (GMainLoop* loop = loop_.load()) g_main_loop_quit(loop);
}

int GtkShell::run(std::function<void()> on_started) {
    {
        std::lock_guard lock(post_mu_);
        // Only one run per shell. A later call returns the recorded quit code, or
        // startup_failure_code when none was set.
        if (ran_) return quit_code_.value_or(options_.startup_failure_code);
        ran_ = true;
        // A quit that came before run returns its code without starting GTK.
        if (quit_code_) return *quit_code_;
    }
    // GTK cannot start, for example without a display: the reason goes to report_failure and run
    // returns the failure code.
    if (Status st = ensure_gtk(); !st) {
        if (options_.report_failure) options_.report_failure(st.error());
        return options_.startup_failure_code;
    }
    on_started_ = std::move(on_started);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    loop_ = loop;
    // High priority, so start_cb runs before any default-priority source once the loop starts.
    g_idle_add_full(G_PRIORITY_HIGH, start_cb, this, nullptr);
    {
        std::lock_guard lock(post_mu_);
        if (quit_code_) g_main_loop_quit(loop);
    }
    g_main_loop_run(loop);
    loop_ = nullptr;
    g_main_loop_unref(loop);
    std::lock_guard lock(post_mu_);
    // With started_ false, drain_posted and run_posted_now stop, and post_to_main only queues.
    started_ = false;  // nothing more runs; what is left is destroyed with the shell
    // A loop that ended without a quit code returns 0.
    return quit_code_.value_or(0);
}

// ---------------------------------------------------------------- the web context

bool GtkShell::own_page_uri(std::string_view uri) const {
    const std::string origin = options_.page_scheme + "://localhost";
    return uri == origin || uri.starts_with(origin + "/");
}

bool GtkShell::own_blob_uri(std::string_view uri) const {
    // A blob URL made by one of our pages carries the page origin after "blob:".
    return uri.starts_with("blob:" + options_.page_scheme + "://localhost/");
}

void GtkShell::on_download_started(WebKitDownload* download) {
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer) -> gboolean {
                         // Saves to the user's download folder, or to the home folder when none is
                         // configured. The folder is created if missing, and a failure to create
                         // it is ignored here.
                         const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
                         std::filesystem::path dir = special ? special : g_get_home_dir();
                         std::error_code ec;
                         std::filesystem::create_directories(dir, ec);
                         const std::filesystem::path path =
                             download_destination(dir, suggested ? suggested : "", [](const std::filesystem::path& p) {
                                 std::error_code e;
                                 return std::filesystem::exists(std::filesystem::symlink_status(p, e));
                             });
                         // WebKit takes the destination as a file URI. A path that cannot be
                         // turned into one cancels the download.
                         if (gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr)) {
                             // The download may not replace a file that appears at the chosen path
                             // in the meantime.
                             webkit_download_set_allow_overwrite(d, FALSE);
                             webkit_download_set_destination(d, uri);
                             g_free(uri);
                         } else {
                             webkit_download_cancel(d);
                         }
                         // TRUE tells WebKit that the destination is decided.
                         return TRUE;
                     }),
                     nullptr);
}

Status GtkShell::ensure_context() {
    // Made once, on first need, after GTK and the WebKit library. Every window shares this
    // context.
    if (context_) return {};
    if (Status st = ensure_gtk(); !st) return st;
    if (Status st = load_webkit(options_.webkit_library.empty() ? system_webkit_library() : options_.webkit_library);
        !st) {
        return st;
    }
    WebKitWebsiteDataManager* manager = nullptr;
    // When webview_data_dir_var names a non-empty folder, the engine's data goes there with a
    // "cache" subfolder. Otherwise no manager is passed and the context uses WebKit's default one.
    if (!options_.webview_data_dir_var.empty()) {
        if (std::optional<std::string> dir = system_.env(options_.webview_data_dir_var); dir && !dir->empty()) {
            const std::string cache = (std::filesystem::path(*dir) / "cache").string();
            manager = webkit_website_data_manager_new("base-data-directory", dir->c_str(), "base-cache-directory",
                                                      cache.c_str(), nullptr);
        }
    }
    // A page that has handled large answers holds their garbage until the
    // engine collects it; left to its defaults the engine starts releasing
    // memory only near the machine's whole RAM.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    // Worked through the comment above: at 1200 MiB, releasing starts near 400 MiB and grows
    // stronger from 600 MiB.
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMiB);
    webkit_memory_pressure_settings_set_poll_interval(pressure, kWebProcessMemoryPollSeconds);
    context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                               "memory-pressure-settings", pressure, nullptr));
    // The property holds its own copy of the boxed settings, and the context its own reference to
    // the manager, so ours are released here.
    webkit_memory_pressure_settings_free(pressure);
    if (manager) g_object_unref(manager);
    // The pages are the program's own, loaded once per window.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_signal_connect(context_, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer data) {
                         static_cast<GtkShell*>(data)->on_download_started(download);
                     }),
                     this);
    // The page and bridge schemes always go on the context, followed by every scheme registered
    // before the context existed. Schemes added later go on it through register_scheme.
    register_scheme_on_context(options_.page_scheme);
    register_scheme_on_context(options_.bridge_scheme);
    for (const auto& [scheme, handler] : schemes_) register_scheme_on_context(scheme);
    return {};
}

void GtkShell::register_scheme_on_context(const std::string& scheme) {
    // Freed by the destroy notify that the context calls when it drops the scheme.
    auto* ref = new SchemeRef{this, scheme};
    webkit_web_context_register_uri_scheme(
        context_, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            auto* r = static_cast<SchemeRef*>(data);
            r->shell->serve_scheme(request, r->scheme);
        },
        ref, [](gpointer data) { delete static_cast<SchemeRef*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Marked secure and CORS-enabled so that one of our pages can fetch from the other schemes,
    // such as a kept reply on the bridge scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void GtkShell::serve_scheme(WebKitURISchemeRequest* request, const std::string& scheme) {
    // The bridge scheme serves only kept replies. Every other scheme goes to a program handler.
    if (scheme == options_.bridge_scheme) {
        serve_fetched_reply(request);
        return;
    }
    SchemeRequest r;
    r.url = webkit_uri_scheme_request_get_uri(request);
    // The fragment belongs to the page, never to a request.
    if (const size_t hash = r.url.find('#'); hash != std::string::npos) r.url.resize(hash);
    r.path = url_path(r.url);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    r.method = method ? method : "GET";
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
        // window_label stays empty when the request comes from a view that is none of ours.
        if (Win* w = find_view(view)) r.window_label = w->label;
    }
    std::shared_ptr<SchemeHandler> handler;
    // The page scheme goes to the app content handler, and any other scheme to the handler
    // registered under its name.
    if (scheme == options_.page_scheme) {
        handler = app_handler_;
    } else if (auto it = schemes_.find(scheme); it != schemes_.end()) {
        handler = it->second;
    }
    SchemeResponse response;
    // The response stays a 404 when no handler is set. A handler that throws produces an empty
    // 500.
    response.status = 404;
    if (handler && *handler) {
        try {
            response = (*handler)(r);
        } catch (...) {
            response = SchemeResponse{500, {}, {}};
        }
    }
    // The body is copied into GBytes, which finish_scheme_request then takes over.
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    finish_scheme_request(request, response.status, response.headers, bytes);
}

void GtkShell::serve_fetched_reply(WebKitURISchemeRequest* request) {
    // Only the page that made the call gets its answer, and only once.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", "application/json; charset=utf-8"},
        {"Access-Control-Allow-Origin", options_.page_scheme + "://localhost"},
        {"Cache-Control", "no-store"},
    };
    // The path must be "/reply/" followed by decimal digits only that fit in 64 bits. For example
    // "/reply/17" is accepted, while "/reply/17x", "/reply/" and an overflowing number find
    // nothing.
    const std::string path = url_path(webkit_uri_scheme_request_get_uri(request));
    constexpr std::string_view kPrefix = "/reply/";
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const Win* w = view ? find_view(view) : nullptr;
    auto it = fetched_replies_.end();
    if (w && path.starts_with(kPrefix)) {
        uint64_t n = 0;
        const std::string_view digits = std::string_view(path).substr(kPrefix.size());
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && end == digits.data() + digits.size()) it = fetched_replies_.find(n);
    }
    // A reply kept for another window, or a request from a view that is none of ours, gets an
    // empty 404. it can only be found when w was non-null.
    if (it == fetched_replies_.end() || it->second.window_id != w->id) {
        finish_scheme_request(request, 404, headers, g_bytes_new(nullptr, 0));
        return;
    }
    // The answer's own bytes go to the web view, not a copy of them.
    auto* json = new std::string(std::move(it->second.json));
    // The reply is erased before it is answered, so a second fetch of the same number gets a 404.
    fetched_replies_.erase(it);
    // The GBytes deletes the string when the web view releases it.
    GBytes* bytes = g_bytes_new_with_free_func(json->data(), json->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, json);
    finish_scheme_request(request, 200, headers, bytes);
}

std::string GtkShell::keep_fetched_reply(uint64_t window_id, std::string json) {
    // One counter serves the whole shell and never repeats. The page receives a URL such as
    // "<bridge scheme>://localhost/reply/5" to fetch.
    const uint64_t n = next_fetched_reply_++;
    fetched_replies_.emplace(n, FetchedReply{window_id, std::move(json)});
    return options_.bridge_scheme + "://localhost/reply/" + std::to_string(n);
}

void GtkShell::forget_fetched_replies(uint64_t window_id) {
    // Called when a window is destroyed and when its page commits a new document, so replies that
    // no page can fetch any more are not kept.
    std::erase_if(fetched_replies_, [window_id](const auto& entry) { return entry.second.window_id == window_id; });
}

Status GtkShell::set_app_content_handler(SchemeHandler handler) {
    // Replaced whole. A request that is being served keeps the previous handler through its own
    // shared_ptr copy.
    app_handler_ = std::make_shared<SchemeHandler>(std::move(handler));
    return {};
}

Status GtkShell::register_scheme(const std::string& scheme, SchemeHandler handler) {
    // Refuses malformed names, the engine's own schemes such as "http", and the page and bridge
    // schemes.
    if (!valid_scheme_name(scheme) || scheme == options_.page_scheme || scheme == options_.bridge_scheme) {
        return err("invalid URL scheme: " + scheme);
    }
    // Each name can be registered once.
    if (schemes_.count(scheme)) return err("URL scheme already registered: " + scheme);
    schemes_.emplace(scheme, std::make_shared<SchemeHandler>(std::move(handler)));
    // Once the context exists the scheme goes on it at once; before that, ensure_context registers
    // it.
    if (context_) register_scheme_on_context(scheme);
    return {};
}

// ---------------------------------------------------------------- windows

GtkShell::Win* GtkShell::find(const std::string& label) {
    // A linear search by label. Labels are unique because create_window refuses a duplicate.
    for (auto& [id, w] : windows_) {
        if (w->label == label) return w.get();
    }
    return nullptr;
}

GtkShell::Win* GtkShell::find_id(uint64_t id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.get();
}

// Windows whose view is not made yet hold null here and never match a real view.
GtkShell::Win* GtkShell::find_view(WebKitWebView* view) {
    for (auto& [id, w] : windows_) {
        if (w->view == view) return w.get();
    }
    return nullptr;
}

// Each connection gets its own WinRef, which GLib frees together with the closure.
void GtkShell::connect_window_signal(uint64_t id, gpointer instance, const char* name, GCallback callback,
                                     bool console) {
    // Every handler finds its window again by id: a late signal of a
    // window already closed then finds nothing.
    g_signal_connect_data(instance, name, callback, new WinRef{this, id, console},
                          [](gpointer data, GClosure*) { delete static_cast<WinRef*>(data); }, GConnectFlags(0));
}

Status GtkShell::create_window(const WindowSpec& spec) {
    // The spec checks come before GTK starts, so a missing or duplicate label fails even without a
    // display.
    if (spec.label.empty()) return err("a window needs a label");
    if (find(spec.label)) return err("a window labelled " + spec.label + " already exists");
    if (Status st = ensure_gtk(); !st) return st;

    auto w = std::make_unique<Win>();
    w->id = next_window_id_++;
    w->label = spec.label;
    w->spec = spec;
    const uint64_t id = w->id;
    const auto connect = [this, id](gpointer instance, const char* name, GCallback callback) {
        connect_window_signal(id, instance, name, callback);
    };

    // The window.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window = window;
    GtkWindow* gw = GTK_WINDOW(window);
    gtk_window_set_title(gw, spec.title.c_str());
    // Sizes are rounded and kept at least 1: a width of 799.6 becomes 800, and 0.2 becomes 1.
    gtk_window_set_default_size(gw, whole_pixels(spec.inner_size.width), whole_pixels(spec.inner_size.height));
    // A window that cannot be resized ignores min_inner_size.
    if (!spec.resizable) {
        gtk_window_set_resizable(gw, FALSE);
    } else if (spec.min_inner_size) {
        GdkGeometry geometry{};
        geometry.min_width = whole_pixels(spec.min_inner_size->width);
        geometry.min_height = whole_pixels(spec.min_inner_size->height);
        gtk_window_set_geometry_hints(gw, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(gw, spec.decorations);
    gtk_window_set_keep_above(gw, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(gw, spec.skip_taskbar);
    // The pager hint follows the same flag as the taskbar hint.
    gtk_window_set_skip_pager_hint(gw, spec.skip_taskbar);
    gtk_window_set_focus_on_map(gw, spec.focused);
    if (spec.centred) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    // The icon is decoded once and shared by every window. If decoding fails, each later window
    // tries again.
    if (!options_.window_icon_png.empty() && !window_icon_) window_icon_ = pixbuf_from_png(options_.window_icon_png);
    if (window_icon_) gtk_window_set_icon(gw, window_icon_);

    connect(
        window, "delete-event",
        G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            auto* r = static_cast<WinRef*>(data);
            r->shell->on_close_request(r->id);
            return TRUE;  // the close request decides; GTK never destroys on its own
        }));
    // GTK tells each focus event to the signal its direction names.
    const GCallback on_focus = G_CALLBACK(+[](GtkWidget*, GdkEventFocus* event, gpointer data) -> gboolean {
        auto* r = static_cast<WinRef*>(data);
        r->shell->on_focus_change(r->id, event->in != 0);
        // FALSE lets GTK's own handling of the focus event run as well.
        return FALSE;
    });
    connect(window, "focus-in-event", on_focus);
    connect(window, "focus-out-event", on_focus);
    connect(
        window, "map-event",
        G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
            auto* r = static_cast<WinRef*>(data);
            if (Win* win = r->shell->find_id(r->id)) {
                win->x_mapped = true;
                // A set_focus that was waiting for the map completes here, using the server's
                // current time.
                if (win->focus_when_mapped) {
                    win->focus_when_mapped = false;
                    if (GdkWindow* g = gtk_widget_get_window(widget)) gdk_window_focus(g, gdk_x11_get_server_time(g));
                }
            }
            return FALSE;
        }));
    connect(
        window, "unmap-event",
        G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            auto* r = static_cast<WinRef*>(data);
            if (Win* win = r->shell->find_id(r->id)) win->x_mapped = false;
            return FALSE;
        }));

    // Realised now, so the native handle exists while the window is hidden.
    gtk_widget_realize(window);

    // The Win keeps its address when its unique_ptr is moved into the map, so this reference stays
    // valid.
    Win& created = *w;
    windows_.emplace(id, std::move(w));
    if (spec.visible) {
        // A visible window gets its page before it is shown, and a failure is returned to the
        // caller.
        if (Status st = make_page(created); !st) return st;
        gtk_widget_show(window);
        // Moving the focus is best effort; its error is ignored.
        if (spec.focused) (void)set_focus(spec.label);
        return {};
    }
    // A hidden window's page waits until the loop has nothing else to do:
    // the web engine's start (its processes, the page's first load) then
    // holds up no start-up work queued behind this call. Showing the window
    // makes the page at once.
    created.page_source = g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
            // Low priority: this runs only when nothing of higher priority is pending in the loop.
            auto* r = static_cast<WinRef*>(data);
            if (Win* win = r->shell->find_id(r->id)) {
                // Cleared before make_page, so that make_page does not try to remove the source
                // that is running it.
                win->page_source = 0;
                r->shell->make_deferred_page(*win);
            }
            return G_SOURCE_REMOVE;
        },
        new WinRef{this, id}, [](gpointer data) { delete static_cast<WinRef*>(data); });
    return {};
}

void GtkShell::make_deferred_page(Win& win) {
    // With no caller waiting, a failure goes to the page failure handler when one is set, and to
    // the log otherwise.
    Status st = make_page(win);
    if (st) return;
    // No caller waits for this page: unless someone is told, the window
    // stays blank for good.
    const std::string label = win.label;
    if (std::shared_ptr<PageFailureHandler> handler = page_failure_; handler && *handler) {
        guarded([&] { (*handler)(label, st.error()); });
        return;
    }
    emit_record(LogLevel::Error, kShellTarget, "the page of window " + label + " cannot be made: " + st.error());
}

Status GtkShell::make_page(Win& win) {
    // Runs once per window; a later call does nothing.
    if (win.view) return {};
    if (Status st = ensure_context(); !st) return st;
    // A page made early, because the window was shown first, cancels the idle source that would
    // have made it.
    if (win.page_source != 0) {
        g_source_remove(win.page_source);
        win.page_source = 0;
    }
    Win* w = &win;
    const uint64_t id = w->id;
    const WindowSpec& spec = w->spec;
    const auto connect = [this, id](gpointer instance, const char* name, GCallback callback, bool console = false) {
        connect_window_signal(id, instance, name, callback, console);
    };

    // Two scripts at document start, each with its message handler: the
    // bridge, and the page's console on its way to the log.
    w->ucm = webkit_user_content_manager_new();
    // Both scripts run only in the top frame and only on pages of our own origin.
    const std::string allow = options_.page_scheme + "://localhost/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    // Two passes: false sets up the bridge and true the console. The console flag stored in each
    // WinRef tells the shared callback which one to call.
    for (const bool console : {false, true}) {
        const std::string& handler = console ? options_.console_handler : options_.bridge_handler;
        webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, handler.c_str(), nullptr);
        const std::string script = console ? console_user_script(handler) : bridge_user_script(handler);
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(w->ucm, user_script);
        webkit_user_script_unref(user_script);
        // The detail after "::" names the handler, so each connection sees only its own handler's
        // messages.
        const std::string signal = "script-message-with-reply-received::" + handler;
        connect(
            w->ucm, signal.c_str(),
            G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                auto* r = static_cast<WinRef*>(data);
                if (r->console) {
                    r->shell->on_console_message(r->id, value, reply);
                } else {
                    r->shell->on_bridge_message(r->id, value, reply);
                }
                // TRUE claims the reply. The bridge answers it later, and the console answers it
                // at once.
                return TRUE;
            }),
            console);
    }

    WebKitSettings* settings = webkit_settings_new();
    // No inspector, and script cannot open windows by itself.
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Flat pages with a few short transitions need no GL compositing; without
    // it the web process starts no GL renderer, and a shown page costs a
    // fraction of the memory.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", w->ucm,
                                           "settings", settings, nullptr));
    g_object_unref(settings);

    // Navigation stays on our own pages; no page opens a window.
    connect(
        w->view, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) -> gboolean {
            auto* r = static_cast<WinRef*>(data);
            // Requests for a new window are refused; the "create" handler below also returns no
            // view.
            if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                WebKitNavigationAction* action =
                    webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                if (uri && r->shell->own_page_uri(uri)) {
                    webkit_policy_decision_use(decision);
                } else if (uri && r->shell->own_blob_uri(uri)) {
                    // A file our page made (an export through a link with
                    // "download"): saved, never shown.
                    webkit_policy_decision_download(decision);
                } else {
                    // Any other navigation is dropped: other schemes, or another host on our
                    // scheme.
                    webkit_policy_decision_ignore(decision);
                }
                return TRUE;
            }
            // FALSE leaves other decisions, such as responses, to WebKit's default.
            return FALSE;
        }));
    g_signal_connect(w->view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    // Browser menus (reload, back) are no part of the program; text fields
    // keep theirs for copy and paste.
    g_signal_connect(w->view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) -> gboolean {
                         // TRUE suppresses the menu. It is shown only over editable text or a
                         // selection.
                         return !webkit_hit_test_result_context_is_editable(hit) &&
                                !webkit_hit_test_result_context_is_selection(hit);
                     }),
                     nullptr);
    connect(
        w->view, "close",
        G_CALLBACK(+[](WebKitWebView*, gpointer data) {
            auto* r = static_cast<WinRef*>(data);
            // Handled later on the main loop, outside the view's own signal emission.
            r->shell->post_to_main([shell = r->shell, id = r->id] { shell->on_close_request(id); });
        }));
    connect(
        w->view, "run-file-chooser",
        G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) -> gboolean {
            auto* r = static_cast<WinRef*>(data);
            // TRUE tells WebKit that the shell has taken over the request.
            return r->shell->on_file_chooser(r->id, request);
        }));
    connect(
        w->view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
            auto* r = static_cast<WinRef*>(data);
            r->shell->on_web_process_ended(r->id, reason);
        }));
    connect(
        w->view, "load-changed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            // A new document has its own callbacks; the old subscriptions
            // would deliver to nothing.
            auto* r = static_cast<WinRef*>(data);
            Win* win = r->shell->find_id(r->id);
            if (!win) return;
            if (event == WEBKIT_LOAD_COMMITTED) {
                win->subscriptions.clear();
                r->shell->forget_fetched_replies(r->id);
            }
            if (event == WEBKIT_LOAD_FINISHED) {
                emit_record(LogLevel::Debug, kShellTarget, "page loaded in window " + win->label);
            }
        }));
    connect(
        w->view, "button-press-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
            auto* r = static_cast<WinRef*>(data);
            if (Win* win = r->shell->find_id(r->id)) {
                // Kept until the button is released or a drag starts; WindowStartDragging reads
                // these values.
                win->pressed = true;
                win->press_button = static_cast<int>(event->button);
                win->press_x = static_cast<int>(std::lround(event->x_root));
                win->press_y = static_cast<int>(std::lround(event->y_root));
                win->press_time = event->time;
            }
            // FALSE lets the page still receive the press.
            return FALSE;
        }));
    connect(
        w->view, "button-release-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer data) -> gboolean {
            auto* r = static_cast<WinRef*>(data);
            if (Win* win = r->shell->find_id(r->id)) win->pressed = false;
            return FALSE;
        }));

    // Only a window that cannot be resized pins the view's size request to the spec's inner size.
    if (!spec.resizable) {
        gtk_widget_set_size_request(GTK_WIDGET(w->view), whole_pixels(spec.inner_size.width),
                                    whole_pixels(spec.inner_size.height));
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));

    // A spec.url of "index.html" loads "<page scheme>://localhost/index.html".
    const std::string url = options_.page_scheme + "://localhost/" + spec.url;
    webkit_web_view_load_uri(w->view, url.c_str());
    return {};
}

// True as soon as create_window has registered the label, even while the page is not made yet.
bool GtkShell::window_exists(const std::string& label) { return find(label) != nullptr; }

// A window found by its label, as the calls that name one reach it.
struct GtkShell::Found final : ShellWindow {
    // Holds references only, so it is valid only while with_window runs the operation.
    Found(GtkShell& shell, const std::string& label, Win& w) : shell(shell), label(label), w(w) {}

    // A page that cannot be made leaves the window shown but empty; the error is not reported.
    Status show() override {
        (void)shell.make_page(w);
        gtk_widget_show(w.window);
        return {};
    }

    Status hide() override {
        // A focus that was waiting for the map is dropped, so showing the window later does not
        // steal the focus.
        w.focus_when_mapped = false;
        gtk_widget_hide(w.window);
        return {};
    }

    Status set_focus() override {
        (void)shell.make_page(w);
        gtk_widget_show(w.window);
        GdkWindow* g = gtk_widget_get_window(w.window);
        if (!g) return err("the window " + label + " has no native window");
        // A window manager maps a window in its own time and ignores a request
        // to activate one it has not mapped yet: the focus then waits for the
        // map. Without a window manager the map is already on its way to the
        // server, ahead of the focus request, and a second request would only
        // move the focus out and in again.
        const bool managed = gdk_x11_screen_supports_net_wm_hint(
            gdk_window_get_screen(g), gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"));
        if (!w.x_mapped && managed) {
            w.focus_when_mapped = true;
            return {};
        }
        gdk_window_focus(g, gdk_x11_get_server_time(g));
        return {};
    }

    Status set_outer_position(Point position) override {
        // Positions arrive in device pixels, and GTK works in scaled units. At scale 2, (1000,
        // 400) moves to (500, 200), with integer division rounding toward zero.
        const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
        const int x = position.x / scale, y = position.y / scale;
        gtk_window_move(GTK_WINDOW(w.window), x, y);
        // For a hidden window GTK only keeps the position, and on showing it
        // asks for it only when it differs from the one it asked for last: it
        // knows nothing of a drag or a window manager's move in between, and
        // the window would open where it was left. Moved now, before it is
        // mapped, it opens in place, with no jump after the map.
        if (!gtk_widget_get_mapped(w.window)) {
            if (GdkWindow* g = gtk_widget_get_window(w.window)) gdk_window_move(g, x, y);
        }
        return {};
    }

    Result<Size> outer_size() override {
        const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
        GdkWindow* g = gtk_widget_get_window(w.window);
        // A mapped window reports its frame extents, which include the window manager's
        // decorations. Otherwise only GTK's own size is known, without the frame.
        if (g && w.x_mapped) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(g, &frame);
            return Size{frame.width * scale, frame.height * scale};
        }
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
        return Size{width * scale, height * scale};
    }

    Result<bool> is_visible() override { return static_cast<bool>(gtk_widget_get_visible(w.window)); }

    // Reported as focused only while the window is visible, since focused keeps its last value
    // while hidden.
    Result<bool> is_focused() override { return gtk_widget_get_visible(w.window) && w.focused; }

    Status set_always_on_top(bool on_top) override {
        gtk_window_set_keep_above(GTK_WINDOW(w.window), on_top);
        return {};
    }

    Result<double> scale_factor() override {
        // GTK scales only by whole numbers, and the value is kept at least 1.
        return static_cast<double>(std::max(1, gtk_widget_get_scale_factor(w.window)));
    }

    Result<NativeWindow> native_handle() override {
        GdkWindow* g = gtk_widget_get_window(w.window);
        if (!g) return err("the window " + label + " has no native window");
        // The native handle is the window's X11 window id.
        return static_cast<NativeWindow>(gdk_x11_window_get_xid(g));
    }

    Status close() override {
        // Takes the same path as the window's close button, so the listener can prevent it.
        shell.on_close_request(w.id);
        return {};
    }

    GtkShell& shell;
    // Refers to the caller's WindowCall label; it is not a copy.
    const std::string& label;
    Win& w;
};

Status GtkShell::with_window(const WindowCall& call, const WindowOperation& operation) {
    Win* w = find(call.label);
    if (!w) return err(no_window(call.label));
    // Errors only when the label is unknown. Otherwise the operation's own status is returned.
    Found found(*this, call.label, *w);
    return operation(found);
}

void GtkShell::set_window_event_listener(WindowEventListener listener) {
    // Replaced whole. An event being delivered keeps the previous listener through its copy.
    listener_ = std::make_shared<WindowEventListener>(std::move(listener));
}

void GtkShell::set_page_failure_handler(PageFailureHandler handler) {
    page_failure_ = std::make_shared<PageFailureHandler>(std::move(handler));
}

void GtkShell::notify(const std::string& label, WindowEventKind kind, bool* prevented) {
    // Copied, so the listener stays alive even if it replaces itself during the call.
    std::shared_ptr<WindowEventListener> listener = listener_;
    if (!listener || !*listener) return;
    WindowEvent event(label, kind);
    guarded([&] { (*listener)(event); });
    // Only CloseRequested passes prevented; for every other kind the flag is not read.
    if (prevented) *prevented = event.close_prevented();
}

void GtkShell::on_close_request(uint64_t id) {
    Win* w = find_id(id);
    if (!w) return;
    // Copied, because the listener may close windows and invalidate w.
    const std::string label = w->label;
    bool prevented = false;
    notify(label, WindowEventKind::CloseRequested, &prevented);
    // A listener that throws is ignored by guarded, and prevented stays false, so the window is
    // destroyed.
    if (!prevented) destroy_window(id);
}

void GtkShell::on_focus_change(uint64_t id, bool focused) {
    Win* w = find_id(id);
    if (!w) return;
    if (focused) {
        // A loss report was still pending: the focus went out and came straight back, so nothing
        // is reported.
        if (w->focus_loss_source != 0) {
            // Out and straight back in: the focus never really left.
            g_source_remove(w->focus_loss_source);
            w->focus_loss_source = 0;
            return;
        }
        // A repeated focus-in is not reported twice.
        if (w->focused) return;
        w->focused = true;
        notify(w->label, WindowEventKind::FocusGained);
        return;
    }
    // Nothing is reported when the loss was already reported or a report is already waiting.
    if (!w->focused || w->focus_loss_source != 0) return;
    // A loss is told once the events queued with it are handled, and only
    // when the X input focus has really gone elsewhere. Without a window
    // manager the server moves the focus from the pointer to a window as
    // out-then-in, and while another client grabs the keyboard (the hotkey,
    // still held) GTK reports a loss although the focus stays with us; the
    // listener must not hide a window for either.
    w->focus_loss_source = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* r = static_cast<WinRef*>(data);
            if (Win* win = r->shell->find_id(r->id)) {
                win->focus_loss_source = 0;
                // The X focus is still on us or on one of our children, so nothing is reported and
                // focused stays true.
                if (x_focus_within(win->window)) return G_SOURCE_REMOVE;
                win->focused = false;
                r->shell->notify(win->label, WindowEventKind::FocusLost);
            }
            return G_SOURCE_REMOVE;
        },
        new WinRef{this, id}, [](gpointer data) { delete static_cast<WinRef*>(data); });
}

void GtkShell::destroy_window(uint64_t id) {
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    // Removed from windows_ first, so that the dialog handlers and the listener called below no
    // longer find it.
    std::unique_ptr<Win> w = std::move(it->second);
    windows_.erase(it);
    forget_fetched_replies(id);
    if (w->focus_loss_source != 0) g_source_remove(w->focus_loss_source);
    if (w->page_source != 0) g_source_remove(w->page_source);
    // Its dialogs go with it and answer as closed.
    std::vector<int> orphaned;
    for (const auto& [did, d] : dialogs_) {
        if (d->parent_label == w->label) orphaned.push_back(did);
    }
    // Collected first, because on_dialog_done erases entries from dialogs_, which this loop would
    // still be walking.
    for (int did : orphaned) on_dialog_done(did, false);
    // The widget may be inside one of its own signal handlers (a page that
    // asked to close its window): it goes once the loop is back.
    gtk_widget_hide(w->window);
    GtkWidget* window = w->window;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            gtk_widget_destroy(static_cast<GtkWidget*>(data));
            return G_SOURCE_REMOVE;
        },
        window, nullptr);
    // Drops the shell's reference to the content manager; the view holds its own.
    if (w->ucm) g_object_unref(w->ucm);
    const std::string label = w->label;
    w.reset();
    // Reported last, after every trace of the window in the shell is gone.
    notify(label, WindowEventKind::Destroyed);
}

// ---------------------------------------------------------------- the bridge

void GtkShell::on_bridge_message(uint64_t id, JSCValue* value, WebKitScriptMessageReply* reply) {
    // The reply and the JS context get an extra reference each, released together by Channel when
    // the last copy of the answer function goes. That can happen after the window or the shell is
    // gone.
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    struct Channel {
        WebKitScriptMessageReply* reply;
        JSCContext* js;
        ~Channel() {
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        }
    };
    std::shared_ptr<Channel> channel(new Channel{reply, js});
    // Checked before the shell's state is touched. Once the shell is destroyed, every answer goes
    // back inline.
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    auto answer = [this, id, alive, channel](ReplyOutcome outcome) {
        std::string envelope;
        auto a = alive.lock();
        // An answer marked as fetched is parked, and the page receives only the URL to fetch it
        // from, but only while the window exists. Otherwise the whole answer goes inline.
        if (webview::reply_is_fetched(outcome) && a && *a && find_id(id)) {
            envelope = webview::reply_envelope_fetch(keep_fetched_reply(id, std::move(outcome.text)));
        } else {
            envelope = webview::reply_envelope(outcome);
        }
        JSCValue* v = jsc_value_new_string(channel->js, envelope.c_str());
        webkit_script_message_reply_return_value(channel->reply, v);
        g_object_unref(v);
    };
    // The handler may answer from any thread. The answer always reaches the page on the main
    // thread.
    auto r = std::make_shared<Reply>([answer](ReplyOutcome outcome) {
        if (on_main_thread()) {
            answer(std::move(outcome));
        } else {
            run_on_main([answer, outcome = std::move(outcome)]() mutable { answer(std::move(outcome)); });
        }
    });

    // The web view hands over every message it has received in one go, and
    // commands on large histories take a while each: what other threads
    // handed over (the quit path among it) runs first, and once the program
    // is ending no further command starts.
    run_posted_now();
    {
        std::lock_guard lock(post_mu_);
        if (quit_code_) {
            r->error(kQuittingError);
            return;
        }
    }
    Win* w = find_id(id);
    const char* uri = w && w->view ? webkit_web_view_get_uri(w->view) : nullptr;
    // Only a page of our own origin may call, and w->view is set for any window whose page sends
    // messages.
    if (!w || !uri || !own_page_uri(uri)) {
        r->error("the program answers only its own pages");
        return;
    }
    if (!jsc_value_is_string(value)) {
        r->error("invalid bridge message");
        return;
    }
    char* raw = jsc_value_to_string(value);
    // A null string is parsed as empty, which fails.
    std::optional<BridgeMessage> message = parse_bridge_message(raw ? raw : "");
    g_free(raw);
    if (!message) {
        r->error("invalid bridge message");
        return;
    }
    std::shared_ptr<CommandHandler> handler = command_handler_;
    if (!handler || !*handler) {
        // No handler at all gives the same answer as an unknown command.
        r->error(std::string("Command ") + message->command + " not found");
        return;
    }
    CommandRequest request{w->label, std::move(message->command), std::move(message->args_json)};
    // The handler may answer later through r. An exception answers with its message only if no
    // answer was given yet.
    try {
        (*handler)(request, r);
    } catch (const std::exception& e) {
        if (!r->answered()) r->error(e.what());
    } catch (...) {
        if (!r->answered()) r->error("unknown error");
    }
}

void GtkShell::on_console_message(uint64_t id, JSCValue* value, WebKitScriptMessageReply* reply) {
    // The page waits for nothing: the answer goes back at once.
    JSCValue* none = jsc_value_new_undefined(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
    Win* w = find_id(id);
    const char* uri = w ? webkit_web_view_get_uri(w->view) : nullptr;
    // Lines from a page of another origin, or that are not strings, are dropped without a word.
    if (!w || !uri || !own_page_uri(uri) || !jsc_value_is_string(value)) return;
    char* raw = jsc_value_to_string(value);
    std::optional<ConsoleMessage> message = parse_console_message(raw ? raw : "");
    g_free(raw);
    if (!message) return;
    // Logged under kConsoleTarget with the window label in front, such as "main: text"; warnings
    // are logged as WARN, and everything else as INFO.
    emit_record(message->warning ? LogLevel::Warn : LogLevel::Info, kConsoleTarget, w->label + ": " + message->text);
}

void GtkShell::on_web_process_ended(uint64_t id, WebKitWebProcessTerminationReason reason) {
    Win* w = find_id(id);
    if (!w) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                    ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                             : "was ended by the program";
    // restarts counts every ending, including those after which the page stays empty.
    const bool reload = w->restarts++ < kMaxWebProcessRestarts;
    emit_record(LogLevel::Warn, kWebViewTarget,
                "the web process of window " + w->label + " " + why +
                    (reload ? "; the page is loaded again" : "; the page stays empty"));
    if (reload) {
        // Listeners from the old page would deliver to nothing, just as after a committed load.
        w->subscriptions.clear();
        webkit_web_view_reload(w->view);
    }
}

void GtkShell::set_log_sink(LogSink sink) {
    // Installing the writer again does nothing, so the shell's sink also receives GLib's records.
    install_glib_log_writer();
    set_record_sink(std::move(sink));
}

void GtkShell::set_command_handler(CommandHandler handler) {
    // Replaced whole; a command in progress keeps the previous handler through its copy.
    command_handler_ = std::make_shared<CommandHandler>(std::move(handler));
}

Status GtkShell::emit(const std::string& label, const std::string& event, const std::string& payload_json) {
    if (!on_main_thread()) {
        // From another thread the emit is posted and its result is lost; the caller gets success.
        post_to_main([this, label, event, payload_json] { (void)emit(label, event, payload_json); });
        return {};
    }
    Win* w = find(label);
    if (!w) return err(no_window(label));
    std::vector<webview::EventSubscription> subscriptions;
    for (const Win::Subscription& s : w->subscriptions) {
        // Only the subscriptions for this event name receive it.
        if (s.event == event) subscriptions.push_back(webview::EventSubscription{s.callback_id, s.event_id});
    }
    Result<std::string> script = webview::event_script(event, payload_json, subscriptions);
    if (!script) return err(script.error());
    // An empty script means that no one listens, so nothing is evaluated.
    if (script->empty()) return {};
    // Fire and forget: no callback, and a script error is not reported.
    webkit_web_view_evaluate_javascript(w->view, script->c_str(), static_cast<gssize>(script->size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

// Returns true for the three commands handled here, with the reply answered. Returns false for
// anything else and leaves the reply untouched.
bool GtkShell::handle_plugin_call(PluginCommand command, const CommandRequest& request,
                                  const std::shared_ptr<Reply>& reply) {
    Win* w = find(request.window_label);
    const std::string name(plugin_command_name(command));
    const auto args_error = [&](const std::string& what) {
        // Uses the part after the first '|': "x|listen" gives "listen". With no '|', find returns
        // npos and +1 wraps to 0, giving the whole name.
        reply->error("invalid args `" + what + "` for command `" + name.substr(name.find('|') + 1) + "`");
    };
    switch (command) {
        case PluginCommand::EventListen:
        case PluginCommand::EventUnlisten: {
            if (!w) {
                reply->error(no_window(request.window_label));
                return true;
            }
            // Empty args count as an empty object, so the missing "event" is reported.
            auto parsed = json::parse_strict(request.args_json.empty() ? "{}" : request.args_json);
            if (!parsed || !parsed->is_object()) {
                reply->error("invalid args for command `" + name + "`");
                return true;
            }
            const json::Json& args = *parsed;
            auto event_it = args.find("event");
            // The event must be a non-empty string.
            if (event_it == args.end() || !event_it->is_string() || event_it->get<std::string>().empty()) {
                args_error("event");
                return true;
            }
            const std::string event = event_it->get<std::string>();
            if (command == PluginCommand::EventListen) {
                auto handler_it = args.find("handler");
                // The handler must be a non-zero unsigned integer. A negative or fractional number
                // is refused.
                if (handler_it == args.end() || !handler_it->is_number_unsigned() ||
                    handler_it->get<uint64_t>() == 0) {
                    args_error("handler");
                    return true;
                }
                const uint64_t event_id = w->next_event_id++;
                w->subscriptions.push_back(Win::Subscription{event, handler_it->get<uint64_t>(), event_id});
                // The answer is the new event id as a JSON number.
                reply->ok(std::to_string(event_id));
            } else {
                auto id_it = args.find("eventId");
                if (id_it == args.end() || !id_it->is_number_unsigned()) {
                    args_error("eventId");
                    return true;
                }
                const uint64_t event_id = id_it->get<uint64_t>();
                // Removes only entries that match both the event name and the id. An unknown id
                // still answers null.
                std::erase_if(w->subscriptions, [&](const Win::Subscription& s) {
                    return s.event == event && s.event_id == event_id;
                });
                reply->ok("null");
            }
            return true;
        }
        case PluginCommand::WindowStartDragging: {
            if (!w) {
                reply->error(no_window(request.window_label));
                return true;
            }
            // A drag needs a press recorded in the page; pressed is cleared on release.
            if (!w->pressed) {
                reply->error("no mouse button is pressed");
                return true;
            }
            gtk_window_begin_move_drag(GTK_WINDOW(w->window), w->press_button, w->press_x, w->press_y, w->press_time);
            // One press starts at most one drag.
            w->pressed = false;
            reply->ok("null");
            return true;
        }
        case PluginCommand::WindowToggleMaximize: {
            if (!w) {
                reply->error(no_window(request.window_label));
                return true;
            }
            // A window that cannot be resized ignores the request but still answers null.
            if (w->spec.resizable) {
                GtkWindow* gw = GTK_WINDOW(w->window);
                if (gtk_window_is_maximized(gw)) {
                    gtk_window_unmaximize(gw);
                } else {
                    gtk_window_maximize(gw);
                }
            }
            reply->ok("null");
            return true;
        }
        default:
            return false;
    }
}

// ---------------------------------------------------------------- dialogs

void GtkShell::show_dialog(const DialogSpec& spec, DialogHandler on_answer) {
    // When GTK cannot start, the dialog never appears and on_answer is never called.
    if (!ensure_gtk()) return;
    // A parent label that names no window gives a dialog without a parent, centred on the screen.
    Win* parent = spec.parent_label.empty() ? nullptr : find(spec.parent_label);
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (spec.level == DialogLevel::Warning) type = GTK_MESSAGE_WARNING;
    if (spec.level == DialogLevel::Error) type = GTK_MESSAGE_ERROR;
    // The "%s" format keeps percent signs in the message as they are.
    GtkWidget* dialog = gtk_message_dialog_new(parent ? GTK_WINDOW(parent->window) : nullptr,
                                               GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s",
                                               spec.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
    if (spec.buttons == DialogButtons::OkCancel) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), spec.cancel_label.empty() ? "_Cancel" : spec.cancel_label.c_str(),
                              GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), spec.ok_label.empty() ? "_OK" : spec.ok_label.c_str(), GTK_RESPONSE_OK);
    // OK is the default response, so Enter accepts.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // Above a window that stays on top, or it would open behind it.
    if (parent && parent->spec.always_on_top) gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    if (!parent) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

    auto d = std::make_unique<Dialog>();
    d->id = next_dialog_id_++;
    // Set only when a parent exists, so destroy_window's search for orphaned dialogs matches only
    // real children.
    d->parent_label = parent ? spec.parent_label : std::string();
    d->widget = dialog;
    d->handler = std::move(on_answer);
    const int id = d->id;
    dialogs_.emplace(id, std::move(d));

    struct Ref {
        GtkShell* shell;
        int id;
    };
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) {
            auto* r = static_cast<Ref*>(data);
            // Any response other than OK, such as Cancel, Escape or closing the dialog, answers
            // false.
            r->shell->on_dialog_done(r->id, response == GTK_RESPONSE_OK);
        }),
        new Ref{this, id}, [](gpointer data, GClosure*) { delete static_cast<Ref*>(data); }, GConnectFlags(0));
    g_signal_connect_data(
        dialog, "destroy",
        G_CALLBACK(+[](GtkWidget*, gpointer data) {
            auto* r = static_cast<Ref*>(data);
            // A dialog destroyed without a response, for example together with its parent, answers
            // false. After an answer, this lookup finds nothing.
            r->shell->on_dialog_done(r->id, false);
        }),
        new Ref{this, id}, [](gpointer data, GClosure*) { delete static_cast<Ref*>(data); }, GConnectFlags(0));
    gtk_widget_show(dialog);
}

void GtkShell::on_dialog_done(int id, bool accepted) {
    auto it = dialogs_.find(id);
    if (it == dialogs_.end()) return;
    // Removed before the widget is destroyed and the handler called, so the destroy signal and any
    // repeated call find nothing. Each dialog answers at most once.
    std::unique_ptr<Dialog> d = std::move(it->second);
    dialogs_.erase(it);
    if (d->widget) gtk_widget_destroy(d->widget);  // its own destroy finds nothing left to answer
    if (d->handler) guarded([&] { d->handler(accepted); });
}

// True while a message dialog has this window as parent, or while the page has a file chooser
// open.
bool GtkShell::has_open_dialog(const std::string& label) {
    for (const auto& [id, d] : dialogs_) {
        if (d->parent_label == label) return true;
    }
    Win* w = find(label);
    return w && w->web_dialogs > 0;
}

bool GtkShell::on_file_chooser(uint64_t id, WebKitFileChooserRequest* request) {
    Win* w = find_id(id);
    // An unknown window returns FALSE, which leaves the request to WebKit's default handling.
    if (!w) return FALSE;
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        nullptr, GTK_WINDOW(w->window), GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL, "_Open",
        GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser),
                                         webkit_file_chooser_request_get_select_multiple(request));
    if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
        gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    if (w->spec.always_on_top) gtk_window_set_keep_above(GTK_WINDOW(chooser), TRUE);
    // Kept alive until the closure's destroy notify runs, whether or not the user answers.
    g_object_ref(request);
    w->web_dialogs++;
    struct Ref {
        GtkShell* shell;
        uint64_t id;
        WebKitFileChooserRequest* request;
        // Set by the first answer, so that the destroy notify does not cancel a request that was
        // already answered.
        bool done = false;
    };
    auto finish = +[](GtkWidget* widget, gint response, gpointer data) {
        auto* r = static_cast<Ref*>(data);
        if (r->done) return;
        r->done = true;
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(widget));
            std::vector<gchar*> names;
            for (GSList* l = files; l; l = l->next) names.push_back(static_cast<gchar*>(l->data));
            // select_files expects a NULL-terminated array. The names are freed only after that
            // call.
            names.push_back(nullptr);
            webkit_file_chooser_request_select_files(r->request, names.data());
            g_slist_free_full(files, g_free);
        } else {
            webkit_file_chooser_request_cancel(r->request);
        }
        // The window may have been destroyed while the chooser was open.
        if (Win* win = r->shell->find_id(r->id)) win->web_dialogs--;
        gtk_widget_destroy(widget);
    };
    g_signal_connect_data(chooser, "response", G_CALLBACK(finish), new Ref{this, id, request},
                          [](gpointer data, GClosure*) {
                              auto* r = static_cast<Ref*>(data);
                              // Reached when the chooser goes without a response: the request is
                              // cancelled, so the page is never left waiting.
                              if (!r->done) webkit_file_chooser_request_cancel(r->request);
                              g_object_unref(r->request);
                              delete r;
                          },
                          GConnectFlags(0));
    gtk_widget_show(chooser);
    return TRUE;
}

// ---------------------------------------------------------------- tray

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

Status GtkShell::create_tray(const TraySpec& spec, TrayIconHandler on_icon, TrayMenuHandler on_menu) {
    if (spec.id.empty()) return err("a tray icon needs an id");
    // Tray ids are unique, and the checks on the spec come before GTK starts.
    if (trays_.count(spec.id)) return err("a tray icon with the id " + spec.id + " already exists");
    if (Status st = ensure_gtk(); !st) return st;

    auto t = std::make_unique<Tray>();
    t->id = spec.id;
    t->spec = spec;
    t->on_icon = std::make_shared<TrayIconHandler>(std::move(on_icon));
    t->on_menu = std::make_shared<TrayMenuHandler>(std::move(on_menu));
    GdkPixbuf* pixbuf = pixbuf_from_png(spec.icon_png);
    // Without a decodable PNG, a themed icon is used.
    t->icon = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf) : gtk_status_icon_new_from_icon_name("edit-paste");
    // The status icon holds its own reference to the pixbuf.
    if (pixbuf) g_object_unref(pixbuf);
    if (!t->icon) return err("cannot create the tray icon");
    gtk_status_icon_set_tooltip_text(t->icon, spec.tooltip.c_str());
    gtk_status_icon_set_title(t->icon, spec.tooltip.c_str());
    // No gtk_status_icon_set_name: the icon's window exists already, and
    // renaming it replaces that window with a new one, which the tray maps
    // in a way GDK does not count (a Gdk-CRITICAL under a window manager).

    GtkWidget* menu = gtk_menu_new();
    for (const TrayMenuItem& item : spec.menu) {
        // Separators are not connected to any handler.
        GtkWidget* mi = item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
        if (!item.separator) {
            gtk_widget_set_sensitive(mi, item.enabled);
            struct Ref {
                GtkShell* shell;
                std::string tray;
                std::string item;
            };
            g_signal_connect_data(
                mi, "activate",
                G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                    auto* r = static_cast<Ref*>(data);
                    // The tray is looked up by id at activation, so an item does nothing once its
                    // tray is gone.
                    auto it = r->shell->trays_.find(r->tray);
                    if (it == r->shell->trays_.end()) return;
                    std::shared_ptr<TrayMenuHandler> handler = it->second->on_menu;
                    if (handler && *handler) guarded([&] { (*handler)(r->tray, r->item); });
                }),
                new Ref{this, spec.id, item.id}, [](gpointer data, GClosure*) { delete static_cast<Ref*>(data); },
                GConnectFlags(0));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    gtk_widget_show_all(menu);
    // Sinking takes over the floating reference, so the Tray owns the menu until the destructor.
    t->menu = GTK_WIDGET(g_object_ref_sink(menu));

    struct Ref {
        GtkShell* shell;
        std::string tray;
    };
    const auto icon_event = +[](GtkStatusIcon* icon, GdkEventButton* event, gpointer data) -> gboolean {
        auto* r = static_cast<Ref*>(data);
        auto it = r->shell->trays_.find(r->tray);
        if (it == r->shell->trays_.end()) return FALSE;
        Tray& tray = *it->second;
        TrayIconEvent e;
        e.tray_id = r->tray;
        // Button 1 is left and 3 is right; any other number, such as 2 or 8, counts as middle.
        e.button = event->button == 1 ? MouseButton::Left : event->button == 3 ? MouseButton::Right : MouseButton::Middle;
        // GDK reports the second press of a double click twice, first as a normal press and then
        // as a double press. The handler therefore gets a second Click before the DoubleClick.
        if (event->type == GDK_2BUTTON_PRESS) {
            e.kind = TrayEventKind::DoubleClick;
            e.state = ButtonState::Pressed;
        } else if (event->type == GDK_BUTTON_PRESS) {
            e.kind = TrayEventKind::Click;
            e.state = ButtonState::Pressed;
        } else if (event->type == GDK_BUTTON_RELEASE) {
            e.kind = TrayEventKind::Click;
            e.state = ButtonState::Released;
        } else {
            // Triple presses and any other event types are passed on without being reported.
            return FALSE;
        }
        std::shared_ptr<TrayIconHandler> handler = tray.on_icon;
        if (handler && *handler) guarded([&] { (*handler)(e); });
        // A left-button release opens the menu only when the spec asks for it and a menu exists.
        if (event->button == 1 && event->type == GDK_BUTTON_RELEASE && tray.spec.menu_on_left_click && tray.menu) {
            gtk_menu_popup(GTK_MENU(tray.menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, event->button,
                           event->time);
        }
        // FALSE lets GTK's default handling continue.
        return FALSE;
    };
    g_signal_connect_data(t->icon, "button-press-event", G_CALLBACK(icon_event), new Ref{this, spec.id},
                          [](gpointer data, GClosure*) { delete static_cast<Ref*>(data); }, GConnectFlags(0));
    g_signal_connect_data(t->icon, "button-release-event", G_CALLBACK(icon_event), new Ref{this, spec.id},
                          [](gpointer data, GClosure*) { delete static_cast<Ref*>(data); }, GConnectFlags(0));
    g_signal_connect_data(
        t->icon, "popup-menu",
        G_CALLBACK(+[](GtkStatusIcon* icon, guint button, guint activate_time, gpointer data) {
            auto* r = static_cast<Ref*>(data);
            auto it = r->shell->trays_.find(r->tray);
            // The menu is looked up by the tray's id when the signal fires; an unknown tray opens
            // nothing.
            if (it == r->shell->trays_.end() || !it->second->menu) return;
            gtk_menu_popup(GTK_MENU(it->second->menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button,
                           activate_time);
        }),
        new Ref{this, spec.id}, [](gpointer data, GClosure*) { delete static_cast<Ref*>(data); }, GConnectFlags(0));
    // Registered in trays_ only after the icon is fully set up. Every earlier failure leaves no
    // entry behind.
    gtk_status_icon_set_visible(t->icon, TRUE);
    trays_.emplace(spec.id, std::move(t));
    return {};
}

Status GtkShell::set_tray_visible(const std::string& id, bool visible) {
    auto it = trays_.find(id);
    if (it == trays_.end()) return err("no tray icon with the id " + id);
    gtk_status_icon_set_visible(it->second->icon, visible);
    return {};
}

G_GNUC_END_IGNORE_DEPRECATIONS

bool GtkShell::tray_exists(const std::string& id) { return trays_.count(id) > 0; }

GtkMenu* GtkShell::tray_menu(const std::string& id) {
    auto it = trays_.find(id);
    // Null for an unknown id.
    return it == trays_.end() ? nullptr : GTK_MENU(it->second->menu);
}

GtkStatusIcon* GtkShell::tray_icon(const std::string& id) {
    auto it = trays_.find(id);
    return it == trays_.end() ? nullptr : it->second->icon;
}

// ---------------------------------------------------------------- shortcuts

Status GtkShell::register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
    // GDK's X error handler must be in place before ours goes in front of it.
    if (Status st = ensure_gtk(); !st) return st;
    // Registration runs in the hotkey component; its handlers come back through post_to_main.
    return hotkeys_.register_shortcut(shortcut, std::move(handler));
}

Status GtkShell::unregister_all_shortcuts() { return hotkeys_.unregister_all(); }

// ---------------------------------------------------------------- start at log-on

namespace {

// The entry lives in the autostart folder derived from XDG_CONFIG_HOME or HOME, under
// autostart_file_name, and points at the running executable. It is rebuilt on each call, so
// changes to the environment take effect.
Result<Autostart> autostart_of(System& system, const GtkShellOptions& options) {
    std::optional<std::filesystem::path> dir = autostart_dir(system.env("XDG_CONFIG_HOME"), system.env("HOME"));
    if (!dir) return err("neither XDG_CONFIG_HOME nor HOME names a folder");
    auto exe = system.executable_path();
    if (!exe) return err(exe.error());
    return Autostart(*dir / options.autostart_file_name, options.app_name, *exe);
}

}  // namespace

Result<bool> GtkShell::autostart_is_enabled() {
    auto a = autostart_of(system_, options_);
    if (!a) return err(a.error());
    return a->is_enabled();
}

Result<bool> GtkShell::autostart_entry_exists() {
    auto a = autostart_of(system_, options_);
    if (!a) return err(a.error());
    return a->exists();
}

Status GtkShell::autostart_enable() {
    auto a = autostart_of(system_, options_);
    if (!a) return err(a.error());
    return a->enable();
}

Status GtkShell::autostart_disable() {
    auto a = autostart_of(system_, options_);
    if (!a) return err(a.error());
    return a->disable();
}

// ---------------------------------------------------------------- single instance

Result<InstanceRole> GtkShell::acquire_single_instance(const std::string& app_id, const LaunchInfo& this_launch,
                                                       SecondInstanceHandler handler) {
    // Only one acquire per shell. A failed attempt resets the member, so the acquire can be tried
    // again.
    if (single_instance_) return err("the single instance was acquired already");
    // The lock folder is derived from the app id, XDG_RUNTIME_DIR, the temporary folder and the
    // user id.
    auto dir = instance_dir(app_id, system_.env("XDG_RUNTIME_DIR"), system_.temp_dir(), system_.user_id());
    if (!dir) return err(dir.error());
    auto shared = std::make_shared<SecondInstanceHandler>(std::move(handler));
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    single_instance_ = std::make_unique<SingleInstance>(clock_);
    // The launch is forwarded to the main thread. Nothing is posted once the shell has been
    // destroyed.
    auto role = single_instance_->acquire(*dir, this_launch, [this, shared, alive](LaunchInfo launch) {
        auto a = alive.lock();
        if (!a || !*a) return;
        post_to_main([shared, launch = std::move(launch)] {
            if (*shared) (*shared)(launch);
        });
    });
    if (!role) {
        single_instance_.reset();
        return err(role.error());
    }
    return *role;
}

// ---------------------------------------------------------------- tests

void GtkShell::dispatch_without_run() {
    // For tests without run(): marks the shell started, so posted tasks drain from whatever loop
    // the test runs.
    std::lock_guard lock(post_mu_);
    started_ = true;
    if (!posted_.empty() && !drain_scheduled_) {
        drain_scheduled_ = true;
        drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, drain_posted, this, nullptr);
    }
}

GtkWindow* GtkShell::gtk_window(const std::string& label) {
    Win* w = find(label);
    return w ? GTK_WINDOW(w->window) : nullptr;
}

WebKitWebView* GtkShell::web_view(const std::string& label) {
    Win* w = find(label);
    // The page is made on demand, and its errors are ignored.
    if (w) (void)make_page(*w);
    return w ? w->view : nullptr;
}

std::vector<GtkWidget*> GtkShell::dialog_widgets() {
    std::vector<GtkWidget*> out;
    // Entries appear in the order of their dialog ids.
    for (const auto& [id, d] : dialogs_) out.push_back(d->widget);
    return out;
}

}  // namespace quorvel::platform::gtk
