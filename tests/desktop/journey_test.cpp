// The whole program driven like a user drives it, through the X server only:
// the tray icon's menu opens the settings window, whose page is typed into;
// the hotkey opens the panel, a search is typed and Enter pastes the found
// item into the window that had the focus.
//
// The page's own state can't be read from outside, so the program runs with
// its debug lines on and the tests wait for the page commands they expect to
// have been answered before pressing the next key.
//
// With QUORVEL_SCREENSHOTS naming a folder, each step leaves a picture there.

#include "support.hpp"
#include "tray_host.hpp"

#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/gtk/x11_include.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using desktop_test::count_of;
using desktop_test::log_text;
using desktop_test::spin_until;
using desktop_test::TempHome;
using desktop_test::visible_window;
using desktop_test::xdotool;

constexpr int kStartMs = 60000;
constexpr int kStepMs = 20000;

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void screenshot(const std::string& name) {
    const char* dir = std::getenv("QUORVEL_SCREENSHOTS");
    if (!dir || !*dir || !desktop_test::have_program("import")) return;
    // The page paints a little after it has answered; the pictures are for
    // people to look at, so they may wait for it.
    desktop_test::spin_for(1500);
    auto child = desktop_test::start_child({"import", "-window", "root", (fs::path(dir) / (name + ".png")).string()},
                                           {}, {}, true);
    if (child) (void)desktop_test::wait_child(*child, 20000);
}

// Where a step failed, the screen as it was (in the temporary folder).
void failure_picture(const std::string& name) {
    if (!desktop_test::have_program("import")) return;
    const fs::path file = fs::temp_directory_path() / ("quorvel-journey-" + name + ".png");
    auto child = desktop_test::start_child({"import", "-window", "root", file.string()}, {}, {}, true);
    if (child && desktop_test::wait_child(*child, 20000) == 0) ADD_FAILURE() << "the screen: " << file;
}

// Mapped windows of the program's (its class), the tray icon among them.
size_t program_windows() {
    auto out = xdotool({"search", "--onlyvisible", "--class", "^Quorvel$"});
    return out ? desktop_test::count_of(*out, "\n") : 0;
}

// One run of the program in a home of its own, with its page commands logged.
class Program {
public:
    explicit Program(std::map<std::string, std::string> extra_env = {}) {
        auto env = home_.env();
        env["QUORVEL_LOG"] = "info,quorvel_lib=debug";
        for (auto& [k, v] : extra_env) env[k] = v;
        child_ = desktop_test::start_child({QUORVEL_PROGRAM}, {}, env, true);
    }
    ~Program() {
        if (child_ && child_->pid > 0) {
            ::kill(child_->pid, SIGTERM);
            if (desktop_test::wait_child(*child_, 15000) != 0) desktop_test::kill_child(*child_);
        }
    }
    bool running() const { return child_.has_value(); }
    const TempHome& home() const { return home_; }
    std::string log() const { return log_text(home_.logs()); }
    // Times the page command `command` was answered for window `label`.
    size_t answered(const std::string& command, const std::string& label) const {
        return count_of(log(), "页面命令 " + command + " 已处理 (" + label + ")");
    }
    bool wait_answered(const std::string& command, const std::string& label, size_t at_least) const {
        return spin_until([&] { return answered(command, label) >= at_least; }, kStepMs);
    }
    bool wait_logged(const std::string& text) const {
        return spin_until([&] { return log().find(text) != std::string::npos; }, kStartMs);
    }
    int quit() {
        if (!child_ || child_->pid <= 0) return -1;
        ::kill(child_->pid, SIGTERM);
        return desktop_test::wait_child(*child_, 15000);
    }

private:
    TempHome home_;
    std::optional<desktop_test::Child> child_;
};

// Reads the history the way the program left it (another connection; the
// program's writes are committed before the capture is announced).
std::optional<std::string> query_text(const fs::path& db, const char* sql) {
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return std::nullopt;
    }
    sqlite3_busy_timeout(h, 2000);
    std::optional<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        const auto* t = sqlite3_column_text(st, 0);
        out = t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return out;
}

std::string newest_clip_text(const fs::path& db) {
    return query_text(db, "SELECT text FROM clips ORDER BY id DESC LIMIT 1").value_or("");
}

int clip_count(const fs::path& db) { return std::stoi(query_text(db, "SELECT count(*) FROM clips").value_or("-1")); }

bool keys(const std::vector<std::string>& names) {
    std::vector<std::string> args{"key", "--delay", "30"};
    args.insert(args.end(), names.begin(), names.end());
    return xdotool(args).has_value();
}

// A left click at (x, y) inside window `id`, which then has the focus.
bool click(const std::string& id, int x, int y) {
    return xdotool({"windowfocus", "--sync", id}) &&
           xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"});
}

// The pixels of a rectangle of window `id` (all of it by default), or
// nothing while the window can't be read.
std::optional<std::vector<guchar>> pixels_of(const std::string& id, int x = 0, int y = 0, int w = -1, int h = -1) {
    GdkWindow* window = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), std::stoul(id));
    if (!window) return std::nullopt;
    if (w < 0) w = gdk_window_get_width(window);
    if (h < 0) h = gdk_window_get_height(window);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(window, x, y, w, h);
    g_object_unref(window);
    if (!pixbuf) return std::nullopt;
    std::vector<guchar> out;
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* p = gdk_pixbuf_read_pixels(pixbuf);
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) out.insert(out.end(), p + row * stride + col * channels, p + row * stride + col * channels + 3);
    }
    g_object_unref(pixbuf);
    return out;
}

// The page paints a while after it has answered; input before its first
// picture is lost.
bool wait_painted(const std::string& id) {
    return spin_until(
        [&] {
            auto px = pixels_of(id);
            if (!px || px->size() < 3) return false;
            for (size_t i = 3; i < px->size(); i += 3) {
                if (!std::equal(px->begin(), px->begin() + 3, px->begin() + static_cast<std::ptrdiff_t>(i))) return true;
            }
            return false;
        },
        kStepMs);
}

// A click that gives a field the keyboard: only once the field shows its
// focus ring has the page taken in that its window is active, and keys typed
// before that are lost.
bool click_field(const std::string& id, int x, int y) {
    const auto before = pixels_of(id, x - 60, y - 20, 120, 40);
    if (!before || !click(id, x, y)) return false;
    return spin_until([&] { return pixels_of(id, x - 60, y - 20, 120, 40) != before; }, kStepMs);
}

std::optional<std::string> wait_window(const std::string& title) {
    std::optional<std::string> id;
    spin_until([&] { return (id = visible_window(title)).has_value(); }, kStepMs);
    return id;
}

TEST(Journey, TrayMenuOpensSettingsAndASavedHistoryLimitReachesFileAndProgram) {
    QUORVEL_REQUIRE_DISPLAY();
    if (!desktop_test::have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    desktop_test::TrayHost tray;
    ASSERT_TRUE(tray.start()) << "another tray owns the selection";
    Program program;
    ASSERT_TRUE(program.running());
    ASSERT_TRUE(program.wait_logged("启动"));
    ASSERT_TRUE(spin_until([&] { return tray.docked() >= 1; }, kStepMs)) << "the icon never docked";
    screenshot("tray");

    // The menu: right button on the icon, then the second item.
    const size_t before = program_windows();
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(tray.icon_x(0)), std::to_string(tray.icon_y()), "click", "3"}));
    ASSERT_TRUE(spin_until([&] { return program_windows() > before; }, kStepMs)) << "no menu";
    screenshot("tray-menu");
    ASSERT_TRUE(keys({"Down", "Down", "Return"}));
    auto settings = wait_window("Quorvel 设置");
    ASSERT_TRUE(settings) << "no settings window";
    // The general tab's fields exist once the load chain has run to its end.
    ASSERT_TRUE(program.wait_answered("plugin:event|listen", "settings", 1)) << program.log();
    screenshot("settings-general");

    // A page that has answered may not have painted yet, and input before
    // its first picture is lost.
    ASSERT_TRUE(wait_painted(*settings));
    // Into the history limit with the mouse (the hotkey field before it keeps
    // every key, Tab too), then six steps of Tab reach "保存设置".
    ASSERT_TRUE(click_field(*settings, 430, 260));
    ASSERT_TRUE(keys({"ctrl+a"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "20"}));
    screenshot("settings-typed");
    ASSERT_TRUE(keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Return"}));
    const bool saved_ok = program.wait_answered("save_settings", "settings", 1);
    screenshot("settings-saved");
    if (!saved_ok) failure_picture("settings-not-saved");
    ASSERT_TRUE(saved_ok) << program.log();
    const auto saved = nlohmann::json::parse(read_file(program.home().store() / "settings.json"), nullptr, false);
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["general"]["maxItems"], 20);

    // The program follows at once: the 21st item pushes the oldest out.
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    const fs::path db = program.home().store() / "quorvel.db";
    for (int i = 1; i <= 21; ++i) {
        const std::string text = "history item " + std::to_string(i);
        gtk_clipboard_set_text(clipboard, text.c_str(), -1);
        ASSERT_TRUE(spin_until([&] { return newest_clip_text(db) == text; }, kStepMs)) << "not captured: " << text;
    }
    EXPECT_EQ(clip_count(db), 20);

    // Every tab, then the close button, which closes the window.
    const char* tabs[] = {"general", "sync", "vault", "snippets", "enterprise", "about"};
    for (int i = 5; i >= 0; --i) {
        ASSERT_TRUE(click(*settings, 60, 76 + 33 * i));
        screenshot(std::string("settings-tab-") + tabs[i]);
    }
    ASSERT_TRUE(click(*settings, 855, 31));
    EXPECT_TRUE(program.wait_answered("close_settings", "settings", 1));
    EXPECT_TRUE(spin_until([] { return !visible_window("Quorvel 设置").has_value(); }, kStepMs));
    EXPECT_EQ(program.quit(), 0);
}

// A window of the test's own with a text field: the program pastes into it.
class Target {
public:
    Target() {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), "journey target");
        gtk_window_set_default_size(GTK_WINDOW(window_), 400, 60);
        gtk_window_move(GTK_WINDOW(window_), 20, 700);
        entry_ = gtk_entry_new();
        gtk_container_add(GTK_CONTAINER(window_), entry_);
        gtk_widget_show_all(window_);
        gtk_widget_grab_focus(entry_);
    }
    ~Target() { gtk_widget_destroy(window_); }
    std::string text() const { return gtk_entry_get_text(GTK_ENTRY(entry_)); }

private:
    GtkWidget* window_;
    GtkWidget* entry_;
};

class PasteJourney : public ::testing::TestWithParam<const char*> {};

TEST_P(PasteJourney, HotkeySearchAndEnterPasteTheFoundItemIntoTheWindowBefore) {
    QUORVEL_REQUIRE_DISPLAY();
    if (!desktop_test::have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    const std::string theme = GetParam();
    // The settings say "auto": the desktop's dark variant makes the page dark.
    std::map<std::string, std::string> env;
    if (theme == "dark") env["GTK_THEME"] = "Adwaita:dark";
    Program program(env);
    ASSERT_TRUE(program.running());
    ASSERT_TRUE(program.wait_logged("已注册热键"));
    // The hidden panel has loaded once and listens to its events.
    ASSERT_TRUE(program.wait_answered("plugin:event|listen", "panel", 5)) << program.log();
    size_t lists = program.answered("list_snippets", "panel");

    // Three items; each new one makes the panel reload its list.
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    const fs::path db = program.home().store() / "quorvel.db";
    for (const char* text : {"alpha apple", "beta banana", "gamma grape"}) {
        gtk_clipboard_set_text(clipboard, text, -1);
        ASSERT_TRUE(spin_until([&] { return newest_clip_text(db) == text; }, kStepMs)) << "not captured: " << text;
        ASSERT_TRUE(program.wait_answered("list_snippets", "panel", ++lists)) << program.log();
    }

    Target target;
    ASSERT_TRUE(spin_until([] { return visible_window("journey target").has_value(); }, kStepMs));
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *visible_window("journey target")}));

    ASSERT_TRUE(keys({"ctrl+shift+v"}));
    auto panel = wait_window("拾墨台 Quorvel");
    ASSERT_TRUE(panel) << "the hotkey did not show the panel";
    ASSERT_TRUE(program.wait_answered("list_snippets", "panel", ++lists)) << program.log();
    ASSERT_TRUE(wait_painted(*panel));
    screenshot("panel-" + theme);

    // The search runs once typing pauses; Enter then takes its first entry,
    // which is not the newest item.
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "banana"}));
    ASSERT_TRUE(program.wait_answered("list_snippets", "panel", ++lists)) << program.log();
    screenshot("panel-search-" + theme);
    ASSERT_TRUE(keys({"Return"}));

    EXPECT_TRUE(spin_until([&] { return target.text() == "beta banana"; }, kStepMs))
        << "the window before holds \"" << target.text() << "\"";
    EXPECT_TRUE(spin_until([] { return !visible_window("拾墨台 Quorvel").has_value(); }, kStepMs))
        << "the panel stayed up";
    screenshot("pasted-" + theme);
    EXPECT_EQ(program.quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Themes, PasteJourney, ::testing::Values("light", "dark"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quorvel
