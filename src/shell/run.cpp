#include "shell/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <utility>

#include "base/png.hpp"
#include "config/embedded_files.hpp"
#include "db/images.hpp"
#include "app/app.hpp"
#include "app/data_dir.hpp"
#include "app/logging.hpp"
#include "shell/command_bodies.hpp"
#include "shell/live_services.hpp"
#include "shell/panel.hpp"
#include "shell/quit.hpp"
#include "shell/startup.hpp"

namespace quorvel::shell {
namespace {

struct ThreadBody {
    const std::function<void()>* body;
};

void* thread_main(void* arg) {
    const auto* t = static_cast<ThreadBody*>(arg);
    (*t->body)();
    return nullptr;
}

std::string with_cause(const char* text, const std::string& cause) { return std::string(text) + ": " + cause; }

// What lives as long as the loop (and, in the program, as long as the process).
struct Running {
    std::unique_ptr<app::App> app;
    std::optional<config::AppContext> context;
    config::PluginPermissions permissions;  // the context's, once it is built
    ShellServices services;
    std::set<std::string> startup_windows;  // the windows the loop made first
    bool startup_failed = false;            // reported already
};

std::vector<uint8_t> tray_icon_png(const config::AppContext& ctx) {
    if (!ctx.default_window_icon) return {};
    auto png = png::encode_png(*ctx.default_window_icon);
    return png ? std::move(png).value() : std::vector<uint8_t>{};
}

platform::SchemeResponse image_response(app::App& app, const platform::SchemeRequest& request) {
    // Before start-up has fixed the data directory, requests are answered
    // from the temporary directory, where no picture of ours lies.
    const std::filesystem::path base = app::startup_data_dir().value_or(app.system().temp_dir());
    db::ImageResponse r = db::serve_clip_image(request.url, base);
    return platform::SchemeResponse{r.status, std::move(r.headers), std::move(r.body)};
}

void fill_defaults(RunOptions& o) {
    if (!o.build_context) o.build_context = [] { return config::build_app_context(config::embedded_ui_files()); };
    if (!o.run_context_thread) o.run_context_thread = run_on_thread_with_stack;
    if (!o.decide_portable) {
        o.decide_portable = [](platform::System& system) { return app::detect_portable_mode(system); };
    }
    if (!o.make_services) o.make_services = live_services;
    if (!o.report_failure) {
        o.report_failure = [](const std::string& text) {
            std::fputs(text.c_str(), stderr);
            std::fputc('\n', stderr);
            std::fflush(stderr);
        };
    }
}

}  // namespace

Status run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& body) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return err(std::strerror(rc));
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    ThreadBody arg{&body};
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) return err(std::strerror(rc));
    pthread_join(thread, nullptr);
    return {};
}

int run(RunOptions options) {
    fill_defaults(options);
    platform::WindowShell& shell = *options.platform.shell;
    platform::System& system = *options.platform.system;
    const auto fail = [&options](const std::string& text) {
        options.report_failure(text);
        return kExitStartupFailed;
    };

    // 1-2. Portable mode, decided once; the web views' folder beside the data.
    std::optional<std::filesystem::path> portable = options.decide_portable(system);
    if (portable) {
        const std::filesystem::path webview = *portable / "data" / "webview";
        // Without the folder the web views keep their default place.
        if (app::create_private_dirs(webview)) system.set_env(kWebViewDataDirVar, webview.string());
    }

    auto running = std::make_unique<Running>();
    running->app = std::make_unique<app::App>(options.platform, options.clock, portable);
    app::App& app = *running->app;
    running->services = options.make_services(app);

    // 3-7. The program's handlers. Plug-ins of the shell (single instance,
    // start at log-on, shortcuts, dialogs) need no set-up before the
    // context: the single instance is taken when the application is built.
    if (Status st = shell.register_scheme(
            "quorvel", [&app](const platform::SchemeRequest& request) { return image_response(app, request); });
        !st) {
        return fail(with_cause(kStartupFailed, st.error()));
    }
    // The permission list comes with the context, before any page can call.
    Running* r = running.get();
    shell.set_command_handler(
        make_page_call_handler(app, r->permissions, make_command_bodies(r->services), options.plugin_calls));
    shell.set_window_event_listener([&app](platform::WindowEvent& event) { on_panel_window_event(app, event); });
    // A page made once the loop is idle has no caller to fail. The page of a
    // window made at start-up ends start-up; the hook has run by then (the
    // log, the database, the threads), so the way out is the quit path.
    shell.set_page_failure_handler([&app, r, report = options.report_failure](const std::string& label,
                                                                              const std::string& error) {
        if (!r->startup_windows.contains(label)) {
            app::log_line(app::Level::Error, app::kTargetLib, label + ": " + error);
            return;
        }
        if (r->startup_failed) return;
        r->startup_failed = true;
        const std::string text = with_cause(kStartupFailed, error);
        report(text);
        app::log_line(app::Level::Error, app::kTargetLib, text);
        quit_application(app, kExitStartupFailed);
    });

    // 8. The context, once, on a thread with a large stack.
    std::optional<std::string> context_failure;
    Status started = options.run_context_thread(kContextThreadStackBytes, [&] {
        try {
            r->context.emplace(options.build_context());
        } catch (const std::exception& e) {
            context_failure = e.what();
        } catch (...) {
            context_failure = "unknown error";
        }
    });
    if (!started) return fail(with_cause(kThreadStartFailed, started.error()));
    if (context_failure || !r->context) return fail(with_cause(kContextFailed, context_failure.value_or("")));
    const config::AppContext& ctx = *r->context;
    r->permissions = ctx.permissions;

    // 9. Build: a later launch hands over to the running instance here.
    auto role =
        shell.acquire_single_instance(ctx.config.identifier, options.launch,
                                      [&app](const platform::LaunchInfo& launch) { on_second_instance(app, launch); });
    if (!role) return fail(with_cause(kStartupFailed, role.error()));
    if (*role == platform::InstanceRole::Secondary) return 0;
    if (Status st = shell.set_app_content_handler(config::page_request_handler(ctx)); !st) {
        return fail(with_cause(kStartupFailed, st.error()));
    }

    // 10. The loop: the configured windows, then the start-up hook.
    StartupOptions startup;
    startup.tray_icon_png = tray_icon_png(ctx);
    startup.context_warning = ctx.icon_warning;
    const int code = shell.run([&] {
        for (const config::WindowDef& def : ctx.config.windows) {
            if (!def.create) continue;
            if (Status st = shell.create_window(config::to_window_spec(def)); !st) {
                r->startup_failed = true;
                options.report_failure(with_cause(kStartupFailed, st.error()));
                shell.quit(kExitStartupFailed);
                return;
            }
            r->startup_windows.insert(def.label);
        }
        if (Status st = setup_app(app, r->services, startup); !st) {
            r->startup_failed = true;
            options.report_failure(with_cause(kStartupFailed, st.error()));
            shell.quit(kExitStartupFailed);
        }
    });
    // The process ends with _exit: what the log still holds in its queue
    // (the line of a failed start among it) is written first.
    if (std::shared_ptr<app::Logger> logger = app::installed_logger()) logger->flush();

    if (options.keep_application_alive) {
        (void)running.release();  // still in use by detached threads until _exit
    }
    return code;
}

}  // namespace quorvel::shell
