// The whole program driven like a user drives it, through the X server only:
// the tray icon's menu opens the settings window, whose page is typed into;
// the hotkey opens the panel, a search is typed and Enter pastes the found
// item into the window that had the focus.
//
// The page's own state can't be read from outside, so before each next key
// the tests wait for what a user would wait for: the screen or a file to
// show the last step's effect. Once a field has the keyboard, the next fields
// and buttons are reached with Tab: while the page is busy, a click can
// overtake keys typed before it, but keys keep their order.
//
// Where to click: the program and its pages draw with the tests' own fonts
// (tests/fonts.conf, set for every desktop test process and what it
// starts), so a page lays out the same on every machine whatever fonts it
// has installed, and the places inside a page below hold. Where a step
// moves between pages the test reads the target from the screen instead:
// the settings navigation's rows are found in a picture of the side strip,
// as the bands of lines that differ from the strip's background (nav_rows),
// and a tab counts as open once its heading has changed (open_tab).
//
// With QUORVEL_SCREENSHOTS naming a folder, each step leaves a picture there.

#include "support.hpp"
#include "history_db.hpp"
#include "pictures.hpp"
#include "support/files.hpp"
#include "tray_host.hpp"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "platform/gtk/x11_include.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using desktop_test::execute;
using desktop_test::log_text;
using desktop_test::query_text;
using desktop_test::spin_until;
using desktop_test::TempHome;
using desktop_test::visible_window;
using desktop_test::xdotool;

constexpr int kStartMs = 60000;
constexpr int kStepMs = 20000;

using quorvel::testing::read_file;

// The whole screen into `file`; false without ImageMagick's import.
bool capture_screen(const fs::path& file) {
    if (!desktop_test::have_program("import")) return false;
    auto child = desktop_test::start_child({"import", "-window", "root", file.string()}, {}, {}, true);
    return child && desktop_test::wait_child(*child, 20000) == 0;
}

void screenshot(const std::string& name) {
    const char* dir = std::getenv("QUORVEL_SCREENSHOTS");
    if (!dir || !*dir) return;
    // The page paints a little after it has answered; the pictures are for
    // people to look at, so they may wait for it.
    desktop_test::spin_for(1500);
    (void)capture_screen(fs::path(dir) / (name + ".png"));
}

// Where a step failed, the screen as it was (in the temporary folder).
void failure_picture(const std::string& name) {
    const fs::path file = fs::temp_directory_path() / ("quorvel-journey-" + name + ".png");
    if (capture_screen(file)) ADD_FAILURE() << "the screen: " << file;
}

// Mapped windows of the program's (its class), the tray icon among them.
size_t program_windows() { return desktop_test::visible_windows(desktop_test::WindowKey::Class, "Quorvel").size(); }

// One run of the program in a home of its own.
class Program {
public:
    explicit Program(std::map<std::string, std::string> extra_env = {}) {
        auto env = home_.env();
        // Downloads go to the home's own folder.
        fs::create_directories(home_.root() / "config");
        std::ofstream(home_.root() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
        for (auto& [k, v] : extra_env) env[k] = v;
        child_ = desktop_test::start_child({QUORVEL_PROGRAM}, {}, env, true);
    }
    ~Program() {
        if (child_ && child_->pid > 0 && quit() != 0) desktop_test::kill_child(*child_);
    }
    bool running() const { return child_.has_value(); }
    const TempHome& home() const { return home_; }
    std::string log() const { return log_text(home_.logs()); }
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

std::string newest_clip_text(const fs::path& db) {
    return query_text(db, "SELECT text FROM clips ORDER BY id DESC LIMIT 1").value_or("");
}

int clip_count(const fs::path& db) { return std::stoi(query_text(db, "SELECT count(*) FROM clips").value_or("-1")); }

// Puts `text` on the clipboard (ours, so this process must keep its loop
// turning) until the history holds it: the watcher records only changes it
// sees, and it may start a little after the program says it is ready.
bool copy_until_captured(const fs::path& db, const std::string& text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    for (int attempt = 0; attempt < 20; ++attempt) {
        gtk_clipboard_set_text(clipboard, text.c_str(), -1);
        if (spin_until([&] { return newest_clip_text(db) == text; }, 1000)) return true;
    }
    return false;
}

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

// Whether every pixel of `px` has one colour (a plain background).
bool uniform(const std::vector<guchar>& px) {
    for (size_t i = 3; i + 3 <= px.size(); i += 3) {
        if (!std::equal(px.begin(), px.begin() + 3, px.begin() + static_cast<std::ptrdiff_t>(i))) return false;
    }
    return true;
}

// Waits until a rectangle of window `id` shows something (`drawn`) or only
// its background again (!`drawn`).
bool wait_region(const std::string& id, int x, int y, int w, int h, bool drawn) {
    return spin_until(
        [&] {
            auto px = pixels_of(id, x, y, w, h);
            return px && uniform(*px) != drawn;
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

// The vertical centres of the settings navigation's rows, top to bottom, read
// from the screen: in the side strip a row's label (or the chosen row's
// background) stands out from the strip's own background, and rows are
// separated by lines of plain background. The navigation's rows are the last
// bands of the strip; the logo above them is the first.
std::vector<int> nav_rows(const std::string& id) {
    constexpr int kSideX = 10, kSideW = 170, kSameBand = 8;  // inside the 190 px strip and its padding
    // Column 2 is the strip's padding: plain background on every line.
    const auto background = pixels_of(id, 2, 0, 1);
    if (!background) return {};
    const int height = static_cast<int>(background->size() / 3);
    const auto side = pixels_of(id, kSideX, 0, kSideW, height);
    if (!side) return {};
    std::vector<std::pair<int, int>> bands;  // [first, last] lines
    for (int y = 0; y < height; ++y) {
        const auto line = side->begin() + static_cast<std::ptrdiff_t>(y) * kSideW * 3;
        bool plain = true;
        for (int x = 0; x < kSideW && plain; ++x) {
            plain = std::equal(line + x * 3, line + x * 3 + 3, background->begin() + y * 3);
        }
        if (plain) continue;
        if (!bands.empty() && y - bands.back().second <= kSameBand) {
            bands.back().second = y;
        } else {
            bands.emplace_back(y, y);
        }
    }
    std::vector<int> centres;
    for (auto [first, last] : bands) centres.push_back((first + last) / 2);
    return centres;
}

// Opens the settings tab whose navigation row is at `row_y` and waits until
// the page shows it: the heading strip names each tab, so it changes once the
// tab is drawn. Clicking one of the tab's fields before that, the picture of
// the tab being drawn could pass for the field's focus ring, and the keys
// typed next overtake the click while the page is busy.
bool open_tab(const std::string& id, int row_y) {
    constexpr int kHeadX = 200, kHeadY = 10, kHeadW = 400, kHeadH = 40;  // right of the 190 px strip
    const auto before = pixels_of(id, kHeadX, kHeadY, kHeadW, kHeadH);
    if (!before || !click(id, 60, row_y)) return false;
    return spin_until([&] { return pixels_of(id, kHeadX, kHeadY, kHeadW, kHeadH) != before; }, kStepMs);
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
    // A company library to export later, stored as an import leaves it.
    const fs::path db = program.home().store() / "quorvel.db";
    ASSERT_TRUE(execute(db, "INSERT OR REPLACE INTO app_meta (key, value) VALUES ('enterprise_lib', "
                            "'{\"items\":[{\"abbr\":\"gh\",\"content\":\"feat: x\",\"title\":\"Git\"}],"
                            "\"updatedAt\":1,\"version\":\"2.0/../x\"}')"));
    screenshot("tray");

    // The menu: right button on the icon, then the second item. One click
    // only: while the program is still starting, its menu may take seconds to
    // come, and a second click would close it again.
    const size_t before = program_windows();
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(tray.icon_x(0)), std::to_string(tray.icon_y()), "click", "3"}));
    ASSERT_TRUE(spin_until([&] { return program_windows() > before; }, kStepMs)) << "no menu";
    screenshot("tray-menu");
    // A menu opened before the program has laid out its icon is placed from
    // the icon's unset height of 1 px, under the pointer, and the pointer
    // picks its first item: Home starts from the first item whatever the
    // pointer chose.
    ASSERT_TRUE(keys({"Home", "Down", "Return"}));
    auto settings = wait_window("Quorvel 设置");
    ASSERT_TRUE(settings) << "no settings window";
    // The general tab's fields are drawn once the settings have loaded.
    ASSERT_TRUE(wait_region(*settings, 363, 244, 140, 32, true)) << "no history limit field";
    screenshot("settings-general");

    // Into the history limit with the mouse (the hotkey field before it keeps
    // every key, Tab too), then six steps of Tab reach "保存设置".
    ASSERT_TRUE(click_field(*settings, 430, 260));
    ASSERT_TRUE(keys({"ctrl+a"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "20"}));
    screenshot("settings-typed");
    ASSERT_TRUE(keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Return"}));
    const fs::path settings_file = program.home().store() / "settings.json";
    const bool saved = spin_until(
        [&] {
            const auto json = nlohmann::json::parse(read_file(settings_file), nullptr, false);
            return json.is_object() && json["general"]["maxItems"] == 20;
        },
        kStepMs);
    screenshot("settings-saved");
    if (!saved) failure_picture("settings-not-saved");
    ASSERT_TRUE(saved) << read_file(settings_file);

    // The program follows at once: the 21st item pushes the oldest out.
    for (int i = 1; i <= 21; ++i) {
        const std::string text = "history item " + std::to_string(i);
        ASSERT_TRUE(copy_until_captured(db, text)) << "not captured: " << text;
    }
    EXPECT_EQ(clip_count(db), 20);

    // Every tab, then the close button, which closes the window.
    const char* tabs[] = {"general", "sync", "vault", "snippets", "enterprise", "about"};
    const fs::path downloads = program.home().root() / "Downloads";
    std::vector<int> rows = nav_rows(*settings);
    if (rows.size() < std::size(tabs)) failure_picture("settings-navigation");
    ASSERT_GE(rows.size(), std::size(tabs)) << "the navigation shows fewer rows than tabs";
    rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(std::size(tabs)));
    for (int i = 5; i >= 0; --i) {
        const std::string tab = tabs[i];
        const bool opened = open_tab(*settings, rows[static_cast<size_t>(i)]);
        if (!opened) failure_picture("settings-tab-" + tab);
        ASSERT_TRUE(opened) << "the " << tab << " tab did not open";
        screenshot("settings-tab-" + tab);
        if (tab == "snippets") {
            // A new snippet: abbreviation, (past the title) content, then
            // "添加短语", all from the keyboard once the first field has it.
            ASSERT_TRUE(click_field(*settings, 472, 129));
            ASSERT_TRUE(xdotool({"type", "--delay", "20", "sig"}));
            ASSERT_TRUE(keys({"Tab", "Tab"}));
            ASSERT_TRUE(xdotool({"type", "--delay", "20", "Best regards"}));
            ASSERT_TRUE(keys({"Tab", "Return"}));
            const bool stored = spin_until(
                [&] { return query_text(db, "SELECT content FROM snippets WHERE abbr = 'sig'") == "Best regards"; },
                kStepMs);
            if (!stored) failure_picture("snippet-not-stored");
            EXPECT_TRUE(stored) << "the snippet was not stored";
            screenshot("settings-snippet-added");
            continue;
        }
        if (tab == "vault") {
            // A master password, twice, then "设置并解锁": the vault is set up.
            ASSERT_TRUE(click_field(*settings, 611, 215));
            ASSERT_TRUE(xdotool({"type", "--delay", "20", "secret-1"}));
            ASSERT_TRUE(keys({"Tab"}));
            ASSERT_TRUE(xdotool({"type", "--delay", "20", "secret-1"}));
            ASSERT_TRUE(keys({"Tab", "Return"}));
            const bool set_up = spin_until(
                [&] {
                    const auto json = nlohmann::json::parse(read_file(settings_file), nullptr, false);
                    return json.is_object() && json["vault"]["salt"].is_string() &&
                           !json["vault"]["salt"].get<std::string>().empty();
                },
                kStepMs);
            if (!set_up) failure_picture("vault-not-set-up");
            EXPECT_TRUE(set_up) << "the vault was not set up";
            screenshot("settings-vault-set-up");
            continue;
        }
        if (tab != "enterprise") continue;
        // The export lands in the download folder under a plain name.
        ASSERT_TRUE(click(*settings, 415, 113));
        const fs::path exported = downloads / "quorvel-enterprise-v2.0_._x.json";
        ASSERT_TRUE(spin_until([&] { return fs::exists(exported) && !read_file(exported).empty(); }, kStepMs))
            << "no " << exported;
        const auto lib = nlohmann::json::parse(read_file(exported), nullptr, false);
        ASSERT_TRUE(lib.is_object()) << read_file(exported);
        EXPECT_EQ(lib["items"][0]["abbr"], "gh");
    }
    ASSERT_TRUE(click(*settings, 855, 31));
    EXPECT_TRUE(spin_until([] { return !visible_window("Quorvel 设置").has_value(); }, kStepMs));
    EXPECT_EQ(program.quit(), 0);
}

TEST(Journey, PicturesAnotherProgramOffersOnlyAsJpegOrBmpBecomeImageItems) {
    QUORVEL_REQUIRE_DISPLAY();
    if (!desktop_test::have_program("xclip")) GTEST_SKIP() << "xclip is not installed";
    Program program;
    ASSERT_TRUE(program.running());
    ASSERT_TRUE(program.wait_logged("同步接收端"));  // the watcher starts before this line
    const fs::path db = program.home().store() / "quorvel.db";
    const auto images = [&] {
        return std::stoi(query_text(db, "SELECT count(*) FROM clips WHERE kind = 'image'").value_or("-1"));
    };
    const png::Rgba source = desktop_test::gradient(24, 16);
    const desktop_test::Bytes jpeg = desktop_test::saved(source, "jpeg");
    ASSERT_FALSE(jpeg.empty());
    const std::pair<const char*, desktop_test::Bytes> cases[] = {{"image/jpeg", jpeg},
                                                                 {"image/bmp", desktop_test::bmp_file(source)}};
    std::vector<desktop_test::Child> owners;
    for (const auto& [target, bytes] : cases) {
        SCOPED_TRACE(target);
        const int before = images();
        // The watcher records the changes it sees: offer again until it has.
        bool stored = false;
        for (int attempt = 0; attempt < 10 && !stored; ++attempt) {
            auto owner = desktop_test::start_child({"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"},
                                                   std::string(bytes.begin(), bytes.end()), {}, true);
            ASSERT_TRUE(owner);
            owners.push_back(*owner);
            stored = spin_until([&] { return images() > before; }, 2000);
        }
        ASSERT_TRUE(stored) << "no image item";
        EXPECT_EQ(query_text(db, "SELECT img_w || 'x' || img_h FROM clips ORDER BY id DESC LIMIT 1"), "24x16");
        const std::string file =
            query_text(db, "SELECT image_file FROM clips WHERE kind = 'image' ORDER BY id DESC LIMIT 1").value_or("");
        const std::string stored_png = read_file(program.home().store() / "images" / file);
        auto picture = png::decode_png(std::vector<uint8_t>(stored_png.begin(), stored_png.end()));
        ASSERT_TRUE(picture) << picture.error();
        EXPECT_EQ(picture->pixels, desktop_test::opaque_pixels_of(bytes));
    }
    EXPECT_EQ(desktop_test::opaque_pixels_of(cases[1].second), source.pixels);
    for (desktop_test::Child& owner : owners) desktop_test::kill_child(owner);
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

// The panel's page is still being made when the hotkey first works: a press
// then shows the panel, and the page appears in it once it has loaded.
TEST(Journey, TheFirstHotkeyPressOfTheStartShowsThePanelWithItsPage) {
    QUORVEL_REQUIRE_DISPLAY();
    if (!desktop_test::have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    Program program;
    ASSERT_TRUE(program.running());
    ASSERT_TRUE(program.wait_logged("已注册热键"));
    ASSERT_TRUE(keys({"ctrl+shift+v"}));
    auto panel = wait_window("拾墨台 Quorvel");
    ASSERT_TRUE(panel) << "the hotkey did not show the panel";
    // The head: the mark, the search field and the buttons on a plain band.
    const bool drawn = wait_region(*panel, 0, 0, 780, 56, true);
    if (!drawn) failure_picture("first-press");
    EXPECT_TRUE(drawn) << "the panel stayed empty";
    screenshot("first-press");
    EXPECT_EQ(program.quit(), 0);
}

// The panel opens beside the pointer at every showing, also when the pointer
// rests where it was at the showing before and the panel was moved in
// between: dragged by its head, or moved through the window manager.
TEST(Journey, ThePanelOpensBesideThePointerAgainAfterItWasMoved) {
    QUORVEL_REQUIRE_DISPLAY();
    QUORVEL_REQUIRE_OPENBOX();
    if (!desktop_test::have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    desktop_test::Openbox wm;
    ASSERT_TRUE(wm.start());
    Program program;
    ASSERT_TRUE(program.running());
    ASSERT_TRUE(program.wait_logged("已注册热键"));

    // The 780 pixels wide panel, centred on a pointer at (700, 200), 18 pixels below it.
    const std::pair<int, int> beside{700 - 780 / 2, 200 + 18};
    std::string panel;
    const auto show = [&](const std::string& step) {
        ASSERT_TRUE(xdotool({"mousemove", "700", "200"}));
        ASSERT_TRUE(keys({"ctrl+shift+v"}));
        auto id = wait_window("拾墨台 Quorvel");
        ASSERT_TRUE(id) << "the hotkey did not show the panel";
        panel = *id;
        std::optional<std::pair<int, int>> first;
        ASSERT_TRUE(spin_until([&] { return (first = desktop_test::shown_at(panel)).has_value(); }, kStepMs));
        // Where it is mapped, not only where it ends up.
        EXPECT_EQ(*first, beside) << step;
        ASSERT_TRUE(wait_region(panel, 0, 0, 780, 56, true)) << "the panel stayed empty";
        EXPECT_EQ(desktop_test::shown_at(panel), beside) << step;
        screenshot("moved-panel-" + step);
    };
    std::optional<std::pair<int, int>> before;  // where a move starts
    const auto moved = [&] {
        auto at = desktop_test::shown_at(panel);
        return at && at != before;
    };
    // The head's padding, left of the mark: the drag region itself.
    const auto drag_head = [&] {
        ASSERT_TRUE(before);
        const int x = before->first + 6, y = before->second + 6;
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"}));
        // The drag begins once the page has asked for it: small steps until
        // the panel follows, then a last one.
        bool following = false;
        for (int step = 1; step <= 40 && !following; ++step) {
            ASSERT_TRUE(xdotool({"mousemove", std::to_string(x + 5 * step), std::to_string(y + 3 * step)}));
            following = spin_until(moved, 250);
        }
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(x + 200), std::to_string(y + 120), "mouseup", "1"}));
        ASSERT_TRUE(following) << "the panel did not follow the drag";
    };
    const auto move_by_window_manager = [&] { ASSERT_TRUE(xdotool({"windowmove", panel, "450", "180"})); };
    // Escape reaches the page once it has the focus: press until it hides.
    const auto hide = [&] {
        bool hidden = false;
        for (int attempt = 0; attempt < 20 && !hidden; ++attempt) {
            ASSERT_TRUE(keys({"Escape"}));
            hidden = spin_until([&] { return !desktop_test::shown_at(panel); }, 1000);
        }
        ASSERT_TRUE(hidden) << "Escape did not hide the panel";
    };

    const std::pair<const char*, std::function<void()>> moves[] = {
        {"dragged", drag_head},
        {"window-manager", move_by_window_manager},
    };
    ASSERT_NO_FATAL_FAILURE(show("first"));
    for (const auto& [how, move] : moves) {
        SCOPED_TRACE(how);
        before = desktop_test::shown_at(panel);
        ASSERT_NO_FATAL_FAILURE(move());
        ASSERT_TRUE(spin_until(moved, kStepMs)) << "the panel was not moved";
        ASSERT_NO_FATAL_FAILURE(hide());
        ASSERT_NO_FATAL_FAILURE(show(std::string("after-") + how));
    }
    EXPECT_EQ(program.quit(), 0);
}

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
    const fs::path db = program.home().store() / "quorvel.db";
    // Three items, the newest first in the list.
    for (const char* text : {"alpha apple", "beta banana", "gamma grape"}) {
        ASSERT_TRUE(copy_until_captured(db, text)) << "not captured: " << text;
    }

    Target target;
    ASSERT_TRUE(spin_until([] { return visible_window("journey target").has_value(); }, kStepMs));
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *visible_window("journey target")}));

    ASSERT_TRUE(keys({"ctrl+shift+v"}));
    auto panel = wait_window("拾墨台 Quorvel");
    ASSERT_TRUE(panel) << "the hotkey did not show the panel";
    // The second and third rows of the list.
    constexpr int kRowsX = 20, kRowsY = 195, kRowsW = 420, kRowsH = 100;
    ASSERT_TRUE(wait_region(*panel, kRowsX, kRowsY, kRowsW, kRowsH, true)) << "the list shows one item at most";
    screenshot("panel-" + theme);

    // The search runs once typing pauses and leaves one row; Enter then
    // takes that entry, which is not the newest item.
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "banana"}));
    const bool searched = wait_region(*panel, kRowsX, kRowsY, kRowsW, kRowsH, false);
    if (!searched) failure_picture("search");
    ASSERT_TRUE(searched) << "the search left more than one row";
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
