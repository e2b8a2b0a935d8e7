/*
 * Drives the whole entry point `run` against the fake platform. The tests check the order in which
 * it assembles the shell, runs the context thread and enters the loop, and the exit code it
 * returns. That code is 0 on a quit or a handed-over launch, and kExitStartupFailed when start-up
 * fails. RunTest fills RunOptions with hooks that record what run asks of them: the context
 * thread's stack and the shell call count at that moment, service starts and reported failures.
 * milestones() merges these into the fake shell's call log. Tasks queued with then() run inside
 * the loop, and most tests end with then_quit so that run returns.
 */
#include "shell/run.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "config/embedded_files.hpp"
#include "app/data_dir.hpp"
#include "shell/settings_window.hpp"
#include "shell/shell_support.hpp"

using namespace quorvel;
using namespace quorvel::app;
using namespace quorvel::shell;

namespace {

// The body runs on a new thread. pthread_getattr_np reads the attributes of the calling thread, so
// the size checked is the stack that body actually got.
TEST(ContextThread, RunsOnAThreadOfItsOwnWithAnEightMiBStack) {
    size_t stack = 0;
    std::thread::id ran_on;
    ASSERT_TRUE(run_on_thread_with_stack(kContextThreadStackBytes, [&] {
                    ran_on = std::this_thread::get_id();
                    pthread_attr_t attr;
                    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
                    ASSERT_EQ(pthread_attr_getstacksize(&attr, &stack), 0);
                    pthread_attr_destroy(&attr);
                }).ok());
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_GE(stack, size_t{8 * 1024 * 1024});
    EXPECT_EQ(kContextThreadStackBytes, 8'388'608u);
    // A stack the system refuses is the thread's failure, with its words.
    auto refused = run_on_thread_with_stack(1, [] { ADD_FAILURE() << "must not run"; });
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(refused.error().empty());
}

class RunTest : public ::testing::Test {
public:  // the parameterised failures arrange through these
    // The roaming and temp folders point into the test's temporary directory, so data, log and
    // database land there. decide_portable answering nullopt means installed mode. The services
    // are replaced by counters, so no real watcher or listener starts.
    RunTest() {
        fp.system.set_roaming_app_data(tmp.path() / "roaming");
        fp.system.set_temp_dir(tmp.path() / "tmp");
        options.platform = fp.platform();
        options.clock = clock;
        options.build_context = [] { return config::build_app_context(config::embedded_ui_files()); };
        // Records the stack requested and how many shell calls came before the context thread. It
        // then runs the body on a real thread, so milestones() can place the thread among the
        // calls.
        options.run_context_thread = [this](size_t stack, const std::function<void()>& body) {
            context_stack = stack;
            calls_before_context = fp.shell.calls().size();
            return run_on_thread_with_stack(stack, body);
        };
        options.decide_portable = [](platform::System&) { return std::optional<std::filesystem::path>(); };
        options.make_services = [this](App&) {
            ShellServices s;
            s.start_clipboard_watcher = [this](App&) -> Status {
                ++watchers;
                return {};
            };
            s.start_sync_listener = [this](App&) { ++listeners; };
            return s;
        };
        options.report_failure = [this](const std::string& text) { failures.push_back(text); };
        options.keep_application_alive = false;
    }

    // The calls that show the assembly, without the queries.
    std::vector<std::string> milestones() const {
        // Prefixes of the calls that mark assembly steps. Every other call, such as queries, is
        // dropped.
        static const char* kKeep[] = {"register_scheme(",
                                      "set_command_handler(",
                                      "set_window_event_listener(",
                                      "acquire_single_instance(",
                                      "set_app_content_handler(",
                                      "run(",
                                      "create_window(",
                                      "create_tray(",
                                      "register_shortcut(",
                                      "autostart_enable(",
                                      "quit("};
        std::vector<std::string> out;
        const auto calls = fp.shell.calls();
        // The loop runs one step past the end so that the context-thread marker can come after the
        // last call. The marker is left out when context_stack is still 0, meaning the recording
        // hook never ran. For example, calls_before_context = 3 puts the marker just before the
        // fourth call, right after set_window_event_listener().
        for (size_t i = 0; i <= calls.size(); ++i) {
            if (i == calls_before_context && context_stack != 0) out.push_back("context thread");
            if (i == calls.size()) break;
            for (const char* k : kKeep) {
                // rfind with a start position of 0 only matches at the very start, so this is a
                // prefix test.
                if (calls[i].rfind(k, 0) == 0) out.push_back(calls[i]);
            }
        }
        return out;
    }

    // Runs `task` inside the loop, after the start-up hook.
    void then(std::function<void()> task) { fp.shell.post_to_main(std::move(task)); }
    void then_quit() {
        // Quits through the tray's menu item, the same path a user takes.
        then([this] { ASSERT_TRUE(fp.shell.click_tray_menu("main", "quit")); });
    }

    quorvel::testing::TempDir tmp;
    platform::fake::FakePlatform fp;
    // The clock moves itself through every pause, so waits inside run return at once.
    std::shared_ptr<quorvel::testing::RecordingClock> clock = std::make_shared<quorvel::testing::RecordingClock>();
    quorvel::testing::LogCapture logs;
    RunOptions options;
    size_t context_stack = 0;
    size_t calls_before_context = 0;
    int watchers = 0;
    int listeners = 0;
    std::vector<std::string> failures;
};

// Assembly before the loop runs from register_scheme through set_app_content_handler, with the
// context thread between the window listener and the single-instance lock. The window, tray,
// shortcut and autostart steps follow run(), inside the loop. After quit(0) the panel and the tray
// must both be hidden, and each service must have started exactly once.
TEST_F(RunTest, AssemblyOrderThenTheLoopUntilTheQuitPath) {
    then_quit();
    EXPECT_EQ(run(options), 0);
    EXPECT_EQ(milestones(), (std::vector<std::string>{
                                "register_scheme(quorvel)",
                                "set_command_handler()",
                                "set_window_event_listener()",
                                "context thread",
                                "acquire_single_instance(com.ravisk.quorvel)",
                                "set_app_content_handler()",
                                "run()",
                                "create_window(panel, index.html)",
                                "create_tray(main)",
                                "register_shortcut(Ctrl+Shift+V)",
                                "autostart_enable()",
                                "quit(0)",
                            }));
    EXPECT_EQ(context_stack, kContextThreadStackBytes);
    EXPECT_EQ(watchers, 1);
    EXPECT_EQ(listeners, 1);
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(fp.shell.window("panel")->visible);
    EXPECT_FALSE(fp.shell.tray("main")->visible);
    EXPECT_TRUE(fp.shell.violations().empty());
}

// As the secondary instance, run hands over and returns 0 right after acquire_single_instance. The
// absent roaming folder shows that no data directory, log or database was ever made.
TEST_F(RunTest, ALaterLaunchHandsOverAndEndsWithZeroBeforeAnythingElse) {
    fp.shell.set_instance_role(platform::InstanceRole::Secondary);
    EXPECT_EQ(run(options), 0);
    const auto m = milestones();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back(), "acquire_single_instance(com.ravisk.quorvel)");
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "roaming"));  // no data directory, no log, no database
    EXPECT_FALSE(fp.shell.tray("main"));
    EXPECT_TRUE(failures.empty());
}

// Each start-up failure, in a platform of its own.
class RunFailureTest : public RunTest, public ::testing::WithParamInterface<int> {};

// Each parameter picks one case. arrange breaks one step, and want_text must be the start of the
// single reported failure. last_milestone shows how far assembly got. The first case replaces the
// recording hook, so context_stack stays 0 and the last milestone is set_window_event_listener().
// In the second the thread did run, so "context thread" comes last. The final two fail inside the
// loop, after run(), and so end with quit(101).
TEST_P(RunFailureTest, EndsWith101) {
    struct Case {
        std::function<void(RunTest&)> arrange;
        std::string want_text;
        std::string last_milestone;
    };
    const Case cases[] = {
        {[](RunTest& t) {
             t.options.run_context_thread = [](size_t, const std::function<void()>&) -> Status {
                 return err("Resource temporarily unavailable");
             };
         },
         "unable to create thread with 8MiB stack: Resource temporarily unavailable", "set_window_event_listener()"},
        {[](RunTest& t) {
             // The exception's message must show up after the fixed prefix. run catches a throw
             // from build_context and reports it instead of letting it escape.
             t.options.build_context = []() -> config::AppContext { throw std::runtime_error("no pages"); };
         },
         "unable to create the application context: no pages", "context thread"},
        {[](RunTest& t) { t.fp.shell.fail_operation("acquire_single_instance", "no session bus"); },
         "Quorvel 启动失败: no session bus", "acquire_single_instance(com.ravisk.quorvel)"},
        {[](RunTest& t) { t.fp.shell.fail_operation("set_app_content_handler", "scheme taken"); },
         "Quorvel 启动失败: scheme taken", "set_app_content_handler()"},
        {[](RunTest& t) { t.fp.shell.fail_operation("create_window", "cannot open display"); },
         "Quorvel 启动失败: cannot open display", "quit(101)"},
        {[](RunTest& t) {
             // A folder where the database file belongs makes opening fail. Only the prefix up to
             // the colon is checked.
             std::filesystem::create_directories(t.tmp.path() / "roaming" / "com.ravisk.quorvel" / "store" /
                                                 "quorvel.db");
         },
         "Quorvel 启动失败: 打开数据库失败: ", "quit(101)"},
    };
    const Case& c = cases[GetParam()];
    c.arrange(*this);
    EXPECT_EQ(run(options), kExitStartupFailed);
    // Whatever failed, there is exactly one report, no tray, and no watcher started.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind(c.want_text, 0), 0u) << failures[0];
    const auto m = milestones();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back(), c.last_milestone);
    EXPECT_FALSE(fp.shell.tray("main"));
    EXPECT_EQ(watchers, 0);
}

// Range(0, 6) gives 0 to 5, one index for each entry of cases. Adding a case means raising the
// upper bound.
INSTANTIATE_TEST_SUITE_P(EachFailure, RunFailureTest, ::testing::Range(0, 6));

// A page made once the loop is idle: the panel's, which cannot be made, ends
// start-up after the hook, through the quit path and with a line in the log;
// a later window's only goes to the log.
TEST_F(RunTest, APageOfAStartUpWindowThatCannotBeMadeEndsStartUpThroughTheQuitPath) {
    // The settings window's failed page only logs and leaves quit_code empty. The panel's failed
    // page ends start-up with 101 through the quit path. A second failure of the same panel adds
    // no further report, as the single entry in failures shows.
    then([this] {
        ASSERT_TRUE(fp.shell.create_window(settings_window_spec(std::nullopt)));
        ASSERT_TRUE(fp.shell.fail_page(std::string(kSettingsLabel), "no engine"));
        EXPECT_FALSE(fp.shell.quit_code());
        ASSERT_TRUE(fp.shell.fail_page("panel", "cannot load the web engine: gone"));
        ASSERT_TRUE(fp.shell.fail_page("panel", "told once"));
    });
    then_quit();  // only if the failure did not end the loop
    EXPECT_EQ(run(options), kExitStartupFailed);
    EXPECT_EQ(failures, std::vector<std::string>{"Quorvel 启动失败: cannot load the web engine: gone"});
    const auto m = milestones();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back(), "quit(101)");
    // The quit path: the tray icon hidden, the hotkey let go.
    EXPECT_FALSE(fp.shell.tray("main")->visible);
    EXPECT_TRUE(fp.shell.registered_shortcuts().empty());
    std::vector<std::string> errors;
    // LogCapture lines start with the level, so a prefix test picks out the errors.
    for (const std::string& line : logs.lines()) {
        if (line.rfind("ERROR", 0) == 0) errors.push_back(line);
    }
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "ERROR quorvel_lib: settings: no engine",
                          "ERROR quorvel_lib: Quorvel 启动失败: cannot load the web engine: gone",
                      }));
}

// In portable mode the web view data goes to root/data/webview, beside the database. The variable
// names that folder for the web view.
TEST_F(RunTest, PortableModeKeepsTheWebViewsFolderBesideTheData) {
    const auto root = tmp.path() / "stick";
    options.decide_portable = [root](platform::System&) { return std::optional<std::filesystem::path>(root); };
    then_quit();
    EXPECT_EQ(run(options), 0);
    EXPECT_TRUE(std::filesystem::is_directory(root / "data" / "webview"));
    EXPECT_EQ(fp.system.environment().at(kWebViewDataDirVar), (root / "data" / "webview").string());
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "data" / "quorvel.db"));
}

// A plain file sits where the web view folder would go. Without the folder the variable is left
// unset, and start-up still succeeds without any failure report.
TEST_F(RunTest, AWebViewFolderThatCannotBeMadeIsIgnored) {
    const auto root = tmp.path() / "stick";
    std::filesystem::create_directories(root / "data");
    std::ofstream(root / "data" / "webview") << "a file in the way";
    options.decide_portable = [root](platform::System&) { return std::optional<std::filesystem::path>(root); };
    then_quit();
    EXPECT_EQ(run(options), 0);
    EXPECT_EQ(fp.system.environment().count(kWebViewDataDirVar), 0u);
    EXPECT_TRUE(failures.empty());
}

// In installed mode an inherited value is kept, and no web view folder is made inside the data
// directory.
TEST_F(RunTest, InstalledModeLeavesTheVariableAlone) {
    fp.system.set_env(kWebViewDataDirVar, "/inherited");
    then_quit();
    EXPECT_EQ(run(options), 0);
    EXPECT_EQ(fp.system.environment().at(kWebViewDataDirVar), "/inherited");
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "roaming" / "com.ravisk.quorvel" / "store" / "webview"));
}

// A later launch's arguments and working folder are ignored; it shows and focuses the panel. A
// second launch while the panel is visible moves it again, to a point worked out from the new
// cursor.
TEST_F(RunTest, ASecondLaunchShowsThePanelAtTheCursor) {
    fp.desktop.move_cursor({960, 300});
    then([&] {
        ASSERT_TRUE(fp.shell.launch_second_instance({{"--ignored"}, "/somewhere"}));
        EXPECT_TRUE(fp.shell.window("panel")->visible);
        EXPECT_TRUE(fp.shell.window("panel")->focused);
        // Again while visible: placed at the new cursor and focused again.
        fp.desktop.move_cursor({400, 200});
        ASSERT_TRUE(fp.shell.launch_second_instance({}));
        EXPECT_EQ(fp.shell.window("panel")->position, (platform::Point{10, 218}));
    });
    then_quit();
    EXPECT_EQ(run(options), 0);
}

// Command names match case-sensitively. The settings window may not call the updater. A command
// the list allows but no backend takes is answered with "not supported".
TEST_F(RunTest, PageCallsAreRoutedByThePermissionList) {
    then([&] {
        EXPECT_EQ(fp.shell.invoke("panel", "is_portable")->outcome(), (platform::ReplyOutcome{true, "false"}));
        EXPECT_EQ(fp.shell.invoke("panel", "Is_portable")->outcome(),
                  (platform::ReplyOutcome{false, "Command Is_portable not found"}));
        EXPECT_EQ(fp.shell.invoke("settings", "plugin:updater|check")->outcome(),
                  (platform::ReplyOutcome{false, "Command plugin:updater|check not allowed by ACL"}));
        // Permitted, but left to a backend that has not taken it.
        EXPECT_EQ(fp.shell.invoke("panel", "plugin:event|listen", R"({"event":"clip-added","handler":1})")->outcome(),
                  (platform::ReplyOutcome{false, "Command plugin:event|listen is not supported by this shell"}));
    });
    then_quit();
    EXPECT_EQ(run(options), 0);
}

// A plugin_calls hook that returns true takes the command and answers through the reply it was
// handed. Here the page receives "7".
TEST_F(RunTest, TheBackendTakesItsOwnPluginCommands) {
    std::vector<std::string> seen;
    options.plugin_calls = [&](config::PluginCommand, const platform::CommandRequest& request,
                               const std::shared_ptr<platform::Reply>& reply) {
        seen.push_back(request.command);
        reply->ok("7");
        return true;
    };
    then([&] {
        EXPECT_EQ(fp.shell.invoke("panel", "plugin:event|listen", R"({"event":"clip-added","handler":1})")->outcome(),
                  (platform::ReplyOutcome{true, "7"}));
    });
    then_quit();
    EXPECT_EQ(run(options), 0);
    EXPECT_EQ(seen, std::vector<std::string>{"plugin:event|listen"});
}

// The reply to a confirm prompt waits until a dialog is answered. The dialog is parented to the
// panel, and while it is open losing focus does not hide the panel. The answers come back as the
// JSON strings "Ok" and "Cancel". Once no prompt is open, a blur hides the panel again. A request
// without a message fails.
TEST_F(RunTest, APanelConfirmPromptKeepsThePanelUpUntilAnswered) {
    then([&] {
        ASSERT_TRUE(fp.shell.click_tray_menu("main", "open"));
        auto confirm =
            fp.shell.invoke("panel", "plugin:dialog|message", R"({"message":"清空全部历史？","buttons":"OkCancel"})");
        EXPECT_FALSE(confirm->answered());
        const auto dialogs = fp.shell.open_dialogs();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].spec.parent_label, "panel");
        EXPECT_EQ(dialogs[0].spec.buttons, platform::DialogButtons::OkCancel);

        // The prompt takes the focus: the panel stays.
        ASSERT_TRUE(fp.shell.blur_window("panel"));
        EXPECT_TRUE(fp.shell.window("panel")->visible);

        ASSERT_TRUE(fp.shell.answer_oldest_dialog(true));
        EXPECT_EQ(confirm->outcome(), (platform::ReplyOutcome{true, "\"Ok\""}));

        auto second = fp.shell.invoke("panel", "plugin:dialog|message", R"({"message":"?","buttons":"OkCancel"})");
        ASSERT_TRUE(fp.shell.answer_oldest_dialog(false));
        EXPECT_EQ(second->outcome(), (platform::ReplyOutcome{true, "\"Cancel\""}));

        // Once the prompts are gone, losing the focus hides the panel again.
        ASSERT_TRUE(fp.shell.blur_window("panel"));
        EXPECT_FALSE(fp.shell.window("panel")->visible);

        EXPECT_FALSE(fp.shell.invoke("panel", "plugin:dialog|message", R"({"buttons":"OkCancel"})")->outcome()->ok);
    });
    then_quit();
    EXPECT_EQ(run(options), 0);
}

TEST_F(RunTest, TheImageSchemeRefusesNamesItDoesNotServe) {
    then([&] {
        // A name that climbs out of the image folder gets 403.
        auto bad = fp.shell.request_scheme("quorvel://localhost/../settings.json");
        ASSERT_TRUE(bad.ok());
        EXPECT_EQ(bad->status, 403);
        // A well-formed name (64 characters plus .png, the form of stored pictures) that has no
        // file gets 404.
        auto missing = fp.shell.request_scheme("quorvel://localhost/" + std::string(64, 'a') + ".png");
        ASSERT_TRUE(missing.ok());
        EXPECT_EQ(missing->status, 404);
    });
    then_quit();
    EXPECT_EQ(run(options), 0);
}

// There is no then_quit here: two control events from another thread end the loop on their own,
// with code 0 and the tray hidden.
TEST_F(RunTest, TwoConsoleControlEventsQuitOnceWithZero) {
    then([&] {
        std::thread signal([&] {
            EXPECT_TRUE(fp.system.raise_console_control());
            EXPECT_TRUE(fp.system.raise_console_control());
        });
        signal.join();
    });
    EXPECT_EQ(run(options), 0);
    EXPECT_FALSE(fp.shell.tray("main")->visible);
}

}  // namespace
