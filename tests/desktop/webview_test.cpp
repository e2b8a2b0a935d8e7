// Windows with WebKitGTK pages: the program's own scheme under its content
// security policy, the injected bridge, events to one window.

#include "support.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <thread>

#include "base/png.hpp"
#include "config/app_config.hpp"
#include "platform/webview/bridge_json.hpp"
#include "config/permissions.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/posix/system.hpp"

namespace quorvel::platform::gtk {
namespace {

using nlohmann::json;

constexpr const char* kErrorText = "片段不存在 \"quoted\" <b>&</b> \\ end";

// The inline script has no nonce or hash, so the policy refuses it and 'inline_ran' never reaches
// the handler; the external /page.js is served by the content handler and runs.
const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8">
<script>window.__QUORVEL__.invoke('inline_ran', {});</script>
<script src="/page.js"></script>
</head><body>page</body></html>)HTML";

// Runs once the document has parsed: every bridge path, then "ready".
const char* kScript = R"JS(
const q = window.__QUORVEL__;
const report = (what, data) => q.invoke('report', { what, data });
(async () => {
  try { await q.invoke('fail_me', {}); } catch (e) { await report('error', { type: typeof e, text: e }); }
  try { await q.invoke('plugin:updater|check', {}); } catch (e) { await report('acl', e); }
  await report('echo', await q.invoke('echo', { x: [1, '拾', null], y: { z: true } }));
  await report('later', await q.invoke('later', {}));
  await report('big', await q.invoke('big', {}));
  try { await q.invoke('big_bad', {}); } catch (e) { await report('big_bad', { type: typeof e, text: e }); }
  // A large answer is fetched once; its address answers nothing after that.
  await report('again', await fetch('ipc://localhost/reply/1').then((r) => r.status, (e) => String(e)));
  const img = new Image();
  await new Promise((done) => {
    img.onload = () => report('img', { w: img.naturalWidth, h: img.naturalHeight }).then(done);
    img.onerror = () => report('img', { error: true }).then(done);
    img.src = 'quorvel://localhost/pic.png';
  });
  const handler = q.registerCallback((record) => report('event', record));
  const eventId = await q.invoke('plugin:event|listen', { event: 'ping', target: { kind: 'Any' }, handler });
  await report('ready', { eventId, hash: location.hash, frozen: Object.isFrozen(q) });
})();
)JS";

// One 'report' call: the label of the calling window, the 'what' tag, and the 'data' value parsed
// from the call's arguments.
struct Report {
    std::string window;
    std::string what;
    json data;
};

class WebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORVEL_REQUIRE_DISPLAY();
        shell_ = std::make_unique<GtkShell>(system_, system_clock(), GtkShellOptions{});
        shell_->dispatch_without_run();
        // A 3 by 2 RGBA image is 3 * 2 * 4 = 24 bytes, all set to 200; the page's 'img' report
        // must come back as w 3, h 2.
        const png::Rgba pic{3, 2, std::vector<uint8_t>(3 * 2 * 4, 200)};
        pic_png_ = *png::encode_png(pic);

        // Every request is recorded for the first test, and every answer carries the policy
        // header. Content-Type is inserted at the front so it comes first. Any path other than
        // /page.js, index.html included, gets kPage.
        ASSERT_TRUE(shell_->set_app_content_handler([this](const SchemeRequest& r) {
            requests_.push_back(r);
            SchemeResponse resp;
            resp.headers = {{"Content-Security-Policy", config::page_content_security_policy()}};
            std::string body;
            if (r.path == "/page.js") {
                resp.headers.insert(resp.headers.begin(), {"Content-Type", "text/javascript"});
                body = kScript;
            } else {
                resp.headers.insert(resp.headers.begin(), {"Content-Type", "text/html"});
                body = kPage;
            }
            resp.body.assign(body.begin(), body.end());
            return resp;
        }));
        // Only /pic.png is served; any other path gets a 404 with no headers and no body.
        ASSERT_TRUE(shell_->register_scheme("quorvel", [this](const SchemeRequest& r) {
            SchemeResponse resp;
            if (r.path != "/pic.png") return SchemeResponse{404, {}, {}};
            resp.headers = {{"Content-Type", "image/png"}, {"Cache-Control", "max-age=3600"}};
            resp.body = pic_png_;
            return resp;
        }));
        // A scheme can be registered only once, and a built-in one such as https is refused.
        EXPECT_FALSE(shell_->register_scheme("quorvel", {}));
        EXPECT_FALSE(shell_->register_scheme("https", {}));

        // route_page_call has three outcomes. An error means the ACL refused the call, and its
        // text goes back to the page unchanged ('acl' expects "Command plugin:updater|check not
        // allowed by ACL"). A filled optional is a plugin call, which the shell handles or answers
        // as unsupported. An empty optional falls through to the test commands, matched by name.
        shell_->set_command_handler([this](const CommandRequest& req, std::shared_ptr<Reply> reply) {
            commands_.push_back(req.command);
            const config::CallSite site{req.window_label, req.window_label, true};
            auto route = config::route_page_call(permissions_, req.command, site);
            if (!route) {
                reply->error(route.error());
            } else if (*route) {
                if (!shell_->handle_plugin_call(**route, req, reply)) {
                    reply->error(config::unsupported_plugin_command_message(req.command));
                }
            } else if (req.command == "fail_me") {
                reply->error(kErrorText);
            } else if (req.command == "echo") {
                // The argument JSON text goes back as it came, so 'echo' must equal the object the
                // page sent.
                reply->ok(req.args_json);
            } else if (req.command == "later") {
                // Answered from another thread a little later: the shell
                // carries the answer to the main thread.
                std::thread([reply] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    reply->ok("\"answered later\"");
                }).detach();
            } else if (req.command == "big") {
                // The dump is at least kFetchedReplyMinBytes long, so this answer takes the
                // fetched path. It is one of the two that fetched_reply_count expects.
                reply->ok(big_value().dump());
            } else if (req.command == "big_bad") {
                // This is long enough to be fetched, but the trailing comma makes it invalid JSON.
                // The page must get the error "command answered with a value that is not JSON"
                // instead.
                reply->ok("[" + std::string(webview::kFetchedReplyMinBytes, '1') + ",]");
            } else if (req.command == "slow") {
                // The sixth of a burst hands the quit path to the main thread
                // the way a signal does, from another thread.
                slow_seen_++;
                // The loop sends i from 0 to 39, so i == 5 is the sixth call. Joining the thread
                // only waits for the post to be queued; the quit closure runs later on the main
                // thread and records how many commands had run by then.
                if (json::parse(req.args_json)["i"] == 5) {
                    std::thread([this] {
                        shell_->post_to_main([this] {
                            commands_at_quit_ = commands_.size();
                            shell_->quit(0);
                        });
                    }).join();
                }
                reply->ok("null");
            } else if (req.command == "report") {
                // 'what' converts from JSON to std::string here, so a report whose 'what' is not a
                // string throws.
                json args = json::parse(req.args_json);
                reports_.push_back(Report{req.window_label, args["what"], args["data"]});
                reply->ok("null");
            } else {
                // Any other name gets this error, which includes 'inline_ran' if that script ever
                // ran.
                reply->error("Command " + req.command + " not found");
            }
        });
    }

    // An answer large enough to be fetched, with text that JSON and scripts
    // treat specially.
    static json big_value() {
        // The chunk is repeated until the raw string reaches kFetchedReplyMinBytes. The quotes,
        // backslash, "</script>", U+2028 and newline all need escaping, so the dumped JSON is
        // longer still.
        std::string s;
        while (s.size() < webview::kFetchedReplyMinBytes) s += "拾墨 \"q\" \\ </script> \u2028 \n";
        return json{{"s", s}, {"n", 1}};
    }

    // The title repeats the label, the inner size is 400 by 300, and every other WindowSpec field
    // keeps its default.
    WindowSpec spec(const std::string& label, const std::string& url) {
        WindowSpec s;
        s.label = label;
        s.url = url;
        s.title = label;
        s.inner_size = {400, 300};
        return s;
    }

    // Returns the nth match, counted from 0. nth is decremented only when window and what both
    // match, because && stops early: with nth = 1, the first match turns 1 into 0 and fails, and
    // the second matches 0. The pointer points into reports_ and is only valid until the next
    // push_back.
    const Report* find(const std::string& window, const std::string& what, size_t nth = 0) {
        for (const Report& r : reports_) {
            if (r.window == window && r.what == what && nth-- == 0) return &r;
        }
        return nullptr;
    }
    size_t count(const std::string& window, const std::string& what) {
        size_t n = 0;
        // The bool adds 0 or 1 to the count.
        for (const Report& r : reports_) n += r.window == window && r.what == what;
        return n;
    }
    // True once the window's script has reported 'ready', the last thing it does; the wait gives
    // up at a limit of 30000.
    bool wait_ready(const std::string& window) {
        return desktop_test::spin_until([&] { return find(window, "ready") != nullptr; }, 30000);
    }

    posix::PosixSystem system_;
    std::unique_ptr<GtkShell> shell_;
    // Built once per test; the command handler checks every page call against it.
    config::PluginPermissions permissions_ = config::PluginPermissions::build();
    std::vector<uint8_t> pic_png_;
    std::vector<SchemeRequest> requests_;
    std::vector<std::string> commands_;
    std::vector<Report> reports_;
    size_t slow_seen_ = 0;
    // Set only by the quit closure posted from the sixth 'slow' call.
    std::optional<size_t> commands_at_quit_;
};

TEST_F(WebViewTest, PageLoadsUnderItsPolicyAndTheBridgeCarriesEveryAnswer) {
    // The fragment must reach the page as location.hash but stay out of the scheme request.
    ASSERT_TRUE(shell_->create_window(spec("main", "index.html#settings/sync")));
    // A second window with a label already in use is refused.
    EXPECT_FALSE(shell_->create_window(spec("main", "index.html")));
    ASSERT_TRUE(wait_ready("main")) << "the page never reported; commands seen: " << commands_.size();

    // The document came from our scheme; the fragment is not part of the request.
    ASSERT_FALSE(requests_.empty());
    EXPECT_EQ(requests_[0].url, "app://localhost/index.html");
    EXPECT_EQ(requests_[0].path, "/index.html");
    EXPECT_EQ(requests_[0].window_label, "main");
    EXPECT_EQ(requests_[0].method, "GET");

    // The inline script never ran; the external one did.
    EXPECT_EQ(std::count(commands_.begin(), commands_.end(), "inline_ran"), 0);

    const Report* error = find("main", "error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->data["type"], "string");
    EXPECT_EQ(error->data["text"], kErrorText);
    ASSERT_NE(find("main", "acl"), nullptr);
    EXPECT_EQ(find("main", "acl")->data, "Command plugin:updater|check not allowed by ACL");
    ASSERT_NE(find("main", "echo"), nullptr);
    EXPECT_EQ(find("main", "echo")->data, json::parse(R"({"x":[1,"拾",null],"y":{"z":true}})"));
    ASSERT_NE(find("main", "later"), nullptr);
    EXPECT_EQ(find("main", "later")->data, "answered later");
    ASSERT_NE(find("main", "big"), nullptr);
    EXPECT_EQ(find("main", "big")->data, big_value());
    ASSERT_NE(find("main", "big_bad"), nullptr);
    EXPECT_EQ(find("main", "big_bad")->data, json::parse(R"({"type":"string","text":"command answered with a value that is not JSON"})"));
    ASSERT_NE(find("main", "again"), nullptr);
    EXPECT_EQ(find("main", "again")->data, 404);
    // Only 'big' and 'big_bad' are at least kFetchedReplyMinBytes long. The page's second fetch of
    // reply/1 got a 404 and did not add a third.
    EXPECT_EQ(shell_->fetched_reply_count(), 2u);
    ASSERT_NE(find("main", "img"), nullptr);
    EXPECT_EQ(find("main", "img")->data, json::parse(R"({"w":3,"h":2})"));
    const Report* ready = find("main", "ready");
    EXPECT_EQ(ready->data["hash"], "#settings/sync");
    // The page reported that the bridge object is frozen, so scripts cannot replace its members.
    EXPECT_EQ(ready->data["frozen"], true);
}

TEST_F(WebViewTest, AnEventReachesOnlyTheWindowItIsSentTo) {
    ASSERT_TRUE(shell_->create_window(spec("a", "index.html")));
    ASSERT_TRUE(shell_->create_window(spec("b", "index.html")));
    ASSERT_TRUE(wait_ready("a"));
    ASSERT_TRUE(wait_ready("b"));

    // The payload holds "</script>" and CJK text; it must come out of the event as the same JSON.
    ASSERT_TRUE(shell_->emit("a", "ping", R"({"n":1,"s":"</script>拾"})"));
    ASSERT_TRUE(desktop_test::spin_until([&] { return count("a", "event") == 1; }, 10000));
    const Report* ev = find("a", "event");
    EXPECT_EQ(ev->data["event"], "ping");
    // The id of the delivered event matches what 'plugin:event|listen' returned to the page.
    EXPECT_EQ(ev->data["id"], find("a", "ready")->data["eventId"]);
    EXPECT_EQ(ev->data["payload"], json::parse(R"({"n":1,"s":"</script>拾"})"));

    // From another thread the send is queued to the main thread.
    std::thread([this] { EXPECT_TRUE(shell_->emit("b", "ping", "2")); }).join();
    ASSERT_TRUE(desktop_test::spin_until([&] { return count("b", "event") == 1; }, 10000));
    EXPECT_EQ(find("b", "event")->data["payload"], 2);
    // Gives any delivery that went to the wrong window time to arrive before the counts are
    // checked.
    desktop_test::spin_for(200);
    EXPECT_EQ(count("a", "event"), 1u);
    EXPECT_EQ(count("b", "event"), 1u);

    // An event nobody listens to, a window that does not exist, a payload
    // that is not JSON.
    EXPECT_TRUE(shell_->emit("a", "other", "null"));
    EXPECT_FALSE(shell_->emit("nobody", "ping", "1"));
    EXPECT_FALSE(shell_->emit("a", "ping", "{not json"));
}

// The quit path handed over while the page's commands queue up runs before
// the next of them, and none starts after it: the page learns why.
TEST_F(WebViewTest, TheQuitPathRunsAheadOfQueuedCommands) {
    ASSERT_TRUE(shell_->create_window(spec("main", "index.html")));
    ASSERT_TRUE(wait_ready("main"));
    const size_t before = commands_.size();
    // Forty calls are queued at once. Each refused one bumps the counter and writes the count and
    // error into the title, so the title shows the last refusal.
    webkit_web_view_evaluate_javascript(shell_->web_view("main"),
                                        "let refused = 0;"
                                        "for (let i = 0; i < 40; i++) window.__QUORVEL__.invoke('slow', { i }).catch((e) => {"
                                        "  refused++; document.title = 'refused ' + refused + ': ' + e; });",
                                        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    // 40 calls minus the 6 that ran leaves 34 refusals, each with the quitting text.
    const std::string all_refused = "refused 34: the program is quitting";
    auto title = [&] {
        const char* t = webkit_web_view_get_title(shell_->web_view("main"));
        return std::string(t ? t : "");
    };
    ASSERT_TRUE(desktop_test::spin_until([&] { return title() == all_refused; }, 20000))
        << "title: " << title() << ", commands run: " << slow_seen_;
    // Only calls i = 0 to 5 reached the handler.
    EXPECT_EQ(slow_seen_, 6u);
    ASSERT_TRUE(commands_at_quit_.has_value());
    // The quit closure saw exactly the six new commands, so it ran before any of the queued calls
    // after the sixth.
    EXPECT_EQ(*commands_at_quit_, before + 6);
    EXPECT_EQ(commands_.size(), before + 6);
}

TEST_F(WebViewTest, ThePageConsoleAndAnEndedWebProcessBecomeRecords) {
    struct Record {
        LogLevel level;
        std::string target;
        std::string message;
    };
    std::mutex mu;
    std::vector<Record> records;
    // Records whose target does not start with "webview" are dropped. The lock guards records,
    // because the sink and seen can run at the same time.
    shell_->set_log_sink([&](LogLevel level, std::string_view target, std::string_view message) {
        if (!target.starts_with("webview")) return;  // the toolkit's own records, if any
        std::lock_guard lock(mu);
        records.push_back(Record{level, std::string(target), std::string(message)});
    });
    // Returns a copy of the first record with this exact target and message prefix; an empty
    // prefix matches any message for that target.
    const auto seen = [&](std::string_view target, std::string_view start) -> std::optional<Record> {
        std::lock_guard lock(mu);
        for (const Record& r : records) {
            if (r.target == target && r.message.starts_with(start)) return r;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(shell_->create_window(spec("main", "index.html")));
    ASSERT_TRUE(wait_ready("main"));
    // The inline script the policy refused.
    auto refused = seen("webview::console", "main: Refused by the content security policy");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->level, LogLevel::Warn);

    // In the C++ string, "\\n" becomes \n in the script, so the logged message holds a real
    // newline.
    webkit_web_view_evaluate_javascript(shell_->web_view("main"),
                                        "console.error('broken', {a: [1, '拾']}); console.log('fine\\nline');"
                                        "Promise.reject(new Error('nobody caught'));",
                                        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Waits for the record of the unhandled rejection, then checks the other two messages.
    ASSERT_TRUE(desktop_test::spin_until([&] { return seen("webview::console", "main: Uncaught").has_value(); }, 10000));
    // The object argument is logged as compact JSON after the text, and console.error maps to
    // Warn.
    EXPECT_EQ(seen("webview::console", "main: broken")->message, "main: broken {\"a\":[1,\"拾\"]}");
    EXPECT_EQ(seen("webview::console", "main: broken")->level, LogLevel::Warn);
    EXPECT_EQ(seen("webview::console", "main: fine")->message, "main: fine\nline");
    EXPECT_EQ(seen("webview::console", "main: fine")->level, LogLevel::Info);
    EXPECT_NE(seen("webview::console", "main: Uncaught")->message.find("nobody caught"), std::string::npos);

    // An ended web process is a warning; the page comes back.
    webkit_web_view_terminate_web_process(shell_->web_view("main"));
    ASSERT_TRUE(desktop_test::spin_until([&] { return seen("webview", "").has_value(); }, 10000));
    EXPECT_EQ(seen("webview", "")->message,
              "the web process of window main was ended by the program; the page is loaded again");
    EXPECT_EQ(seen("webview", "")->level, LogLevel::Warn);
    // A second 'ready' report shows the reloaded page ran its script again.
    EXPECT_TRUE(desktop_test::spin_until([&] { return count("main", "ready") == 2; }, 30000));
    // The sink refers to locals of this test by reference, so it is removed before they go away.
    shell_->set_log_sink({});
}

TEST_F(WebViewTest, PagesCannotNavigateAwayOrOpenWindows) {
    ASSERT_TRUE(shell_->create_window(spec("main", "index.html")));
    ASSERT_TRUE(wait_ready("main"));
    WebKitWebView* view = shell_->web_view("main");
    // Opens a window and moves to an outside https address; both must be blocked.
    webkit_web_view_evaluate_javascript(view, "window.open('app://localhost/index.html'); location.href = 'https://example.com/';",
                                        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    desktop_test::spin_for(500);
    // After 500 of spinning, the view still shows its first document.
    EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/index.html");
    EXPECT_FALSE(shell_->window_exists("other"));
}

TEST_F(WebViewTest, WindowsFollowTheirSpecAndCloseRequestsCanBeRefused) {
    WindowSpec panel = spec("panel", "index.html");
    panel.inner_size = {780, 560};
    panel.resizable = false;
    panel.decorations = false;
    panel.always_on_top = true;
    panel.skip_taskbar = true;
    // The window is created hidden and unfocused; set_focus below must show it.
    panel.visible = false;
    panel.focused = false;
    ASSERT_TRUE(shell_->create_window(panel));
    EXPECT_EQ(*shell_->is_visible("panel"), false);
    // With decorations off, the outer size equals the requested inner size.
    EXPECT_EQ(*shell_->outer_size("panel"), (Size{780, 560}));
    // The window has a native handle even while it is hidden.
    EXPECT_NE(*shell_->native_handle("panel"), 0);
    GtkWindow* w = shell_->gtk_window("panel");
    EXPECT_FALSE(gtk_window_get_decorated(w));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(w));

    std::vector<std::pair<std::string, WindowEventKind>> events;
    bool refuse = true;
    // While refuse is true, every close request is refused through prevent_close.
    shell_->set_window_event_listener([&](WindowEvent& e) {
        events.emplace_back(e.label(), e.kind());
        if (e.kind() == WindowEventKind::CloseRequested && refuse) e.prevent_close();
    });

    ASSERT_TRUE(shell_->set_outer_position("panel", Point{100, 50}));
    ASSERT_TRUE(shell_->set_focus("panel"));
    // Focusing the window also made it visible.
    EXPECT_EQ(*shell_->is_visible("panel"), true);
    ASSERT_TRUE(desktop_test::spin_until([&] { return *shell_->is_focused("panel"); }, 5000));
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);

    // close returns true even when the listener refuses, and the window stays open.
    ASSERT_TRUE(shell_->close("panel"));
    EXPECT_TRUE(shell_->window_exists("panel"));
    refuse = false;
    ASSERT_TRUE(shell_->close("panel"));
    EXPECT_FALSE(shell_->window_exists("panel"));
    EXPECT_FALSE(shell_->show("panel"));
    // The last event is Destroyed, and FocusGained appeared at some point along the way.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.back(), (std::pair<std::string, WindowEventKind>{"panel", WindowEventKind::Destroyed}));
    EXPECT_NE(std::find(events.begin(), events.end(),
                        std::pair<std::string, WindowEventKind>{"panel", WindowEventKind::FocusGained}),
              events.end());
    // The label is free again at once.
    EXPECT_TRUE(shell_->create_window(panel));
}

// A dialog answers only through its callback and never blocks the caller; closing its parent
// window answers false.
TEST_F(WebViewTest, DialogsAnswerThroughTheirCallback) {
    ASSERT_TRUE(shell_->create_window(spec("main", "index.html")));
    std::vector<bool> answers;
    DialogSpec d;
    d.title = "Quorvel";
    d.message = "确定删除？";
    d.buttons = DialogButtons::OkCancel;
    d.parent_label = "main";
    shell_->show_dialog(d, [&](bool ok) { answers.push_back(ok); });
    EXPECT_TRUE(shell_->has_open_dialog("main"));
    EXPECT_TRUE(answers.empty());  // never a nested loop: the call returned at once
    ASSERT_EQ(shell_->dialog_widgets().size(), 1u);
    // Sending the response straight to the widget runs the callback during this call, so the
    // answer is present right after.
    gtk_dialog_response(GTK_DIALOG(shell_->dialog_widgets()[0]), GTK_RESPONSE_OK);
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_FALSE(shell_->has_open_dialog("main"));

    shell_->show_dialog(d, [&](bool ok) { answers.push_back(ok); });
    // Closing the window closes its dialog, answered as cancelled.
    ASSERT_TRUE(shell_->close("main"));
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace quorvel::platform::gtk
