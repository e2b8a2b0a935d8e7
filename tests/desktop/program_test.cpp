// The whole program under a display: it starts, makes its data directory
// and log, hands a second launch over (which exits 0 without touching the
// data), and SIGTERM ends it through the quit path with exit code 0. Under a
// window manager, with its icon in a tray, a run writes nothing to the
// terminal.

#include "support.hpp"
#include "history_db.hpp"
#include "support/files.hpp"
#include "tray_host.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/startup.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using desktop_test::execute;
using desktop_test::log_text;
using desktop_test::query_text;
using desktop_test::TempHome;

TEST(Program, StartsHandsOverASecondLaunchAndEndsOnSigterm) {
    QUORVEL_REQUIRE_DISPLAY();
    TempHome home;
    auto first = desktop_test::start_child({QUORVEL_PROGRAM}, {}, home.env());
    ASSERT_TRUE(first);

    // Started: data directory, database, and the start line in the log.
    const fs::path logs = home.store() / "logs";
    ASSERT_TRUE(desktop_test::spin_until([&] { return log_text(logs).find("启动") != std::string::npos; }, 30000))
        << "no start line in " << logs;
    EXPECT_TRUE(fs::exists(home.store() / "quorvel.db"));
    struct stat st {};
    ASSERT_EQ(::stat(home.store().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Start at log-on defaults to on: the entry is there.
    EXPECT_TRUE(desktop_test::spin_until(
        [&] { return fs::exists(home.root() / "config" / "autostart" / "quorvel.desktop"); }, 5000));

    // A second launch hands over and exits 0 without writing to the log.
    const std::string before = log_text(logs);
    auto second = desktop_test::start_child({QUORVEL_PROGRAM, "--ignored"}, {}, home.env());
    ASSERT_TRUE(second);
    EXPECT_EQ(desktop_test::wait_child(*second, 15000), 0);
    EXPECT_EQ(::kill(first->pid, 0), 0) << "the first instance must still run";

    // SIGTERM runs the quit path: exit code 0.
    ASSERT_EQ(::kill(first->pid, SIGTERM), 0);
    EXPECT_EQ(desktop_test::wait_child(*first, 15000), 0);
    const std::string after = log_text(logs);
    EXPECT_EQ(after.substr(0, before.size()), before);
}

TEST(Program, UnderAWindowManagerARunWritesNothingToTheTerminal) {
    QUORVEL_REQUIRE_DISPLAY();
    QUORVEL_REQUIRE_OPENBOX();
    if (!desktop_test::have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    desktop_test::Openbox wm;
    ASSERT_TRUE(wm.start());
    desktop_test::TrayHost tray;
    ASSERT_TRUE(tray.start());

    TempHome home;
    const fs::path terminal = home.root() / "stderr.txt";
    auto program = desktop_test::start_child({QUORVEL_PROGRAM}, {}, home.env(), false, terminal);
    ASSERT_TRUE(program);
    ASSERT_TRUE(desktop_test::spin_until([&] { return log_text(home.logs()).find("已注册热键") != std::string::npos; },
                                         30000));
    ASSERT_TRUE(desktop_test::spin_until([&] { return tray.docked() >= 1; }, 20000)) << "the icon never docked";
    // The panel, shown and hidden again. The icon's window carries the same
    // title, so the panel is the second such window. The icon docks a moment
    // before the program has given it that title: count from once it has.
    const auto titled = [] {
        return desktop_test::visible_windows(desktop_test::WindowKey::Title, "拾墨台 Quorvel").size();
    };
    ASSERT_TRUE(desktop_test::spin_until([&] { return titled() == 1; }, 20000)) << "the icon has no title";
    ASSERT_TRUE(desktop_test::xdotool({"key", "ctrl+shift+v"}));
    ASSERT_TRUE(desktop_test::spin_until([&] { return titled() == 2; }, 20000)) << "the panel never showed";
    // Escape reaches the page once it has the focus: press until it hides.
    bool hidden = false;
    for (int attempt = 0; attempt < 20 && !hidden; ++attempt) {
        ASSERT_TRUE(desktop_test::xdotool({"key", "Escape"}));
        hidden = desktop_test::spin_until([&] { return titled() == 1; }, 1000);
    }
    EXPECT_TRUE(hidden);

    ASSERT_EQ(::kill(program->pid, SIGTERM), 0);
    EXPECT_EQ(desktop_test::wait_child(*program, 15000), 0);
    EXPECT_EQ(quorvel::testing::read_file(terminal), "");
    EXPECT_EQ(program->out, "");
    // Nor did the program, the toolkit or the pages warn of anything: a
    // healthy start under a window manager is quiet. (The engine's notice
    // that GL is off reports our own choice, not a fault.)
    std::istringstream lines(log_text(home.logs()));
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.substr(28, 5), "ERROR") << line;
        EXPECT_NE(line.substr(28, 5), " WARN") << line;
    }
}

TEST(Program, WithoutADisplayItFailsWithCode101) {
    TempHome home;
    auto env = home.env();
    env["DISPLAY"] = ":999";
    auto child = desktop_test::start_child({QUORVEL_PROGRAM}, {}, env);
    ASSERT_TRUE(child);
    EXPECT_EQ(desktop_test::wait_child(*child, 15000), 101);
}

// The panel's page is made once the loop is idle, after the start-up hook:
// a web engine that cannot be loaded then still ends start-up, with its
// cause on the standard error stream and in the log, and the history kept.
TEST(Program, WithoutItsWebEngineItEndsStartUpWithCode101) {
    QUORVEL_REQUIRE_DISPLAY();
    TempHome home;
    fs::create_directories(home.store());
    fs::permissions(home.root() / "data", fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(home.store().parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(home.store(), fs::perms::owner_all, fs::perm_options::replace);
    const fs::path db = home.store() / shell::kDatabaseFileName;
    ASSERT_TRUE(execute(db, shell::startup_schema_sql() +
                                "INSERT INTO clips (kind, text, hash, created_at, bytes) VALUES ('text', 'kept', 'h1', 1, 4);"));

    const fs::path terminal = home.root() / "stderr.txt";
    auto program = desktop_test::start_child({QUORVEL_PROGRAM_WITHOUT_ENGINE}, {}, home.env(), false, terminal);
    ASSERT_TRUE(program);
    EXPECT_EQ(desktop_test::wait_child(*program, 30000), 101);

    const std::string failure = "Quorvel 启动失败: cannot load the web engine: no file " QUORVEL_MISSING_ENGINE
                                ", nor libquorvel-missing-engine.so.0 in the library path";
    EXPECT_NE(quorvel::testing::read_file(terminal).find(failure + "\n"), std::string::npos)
        << quorvel::testing::read_file(terminal);
    const std::string log = log_text(home.logs());
    EXPECT_NE(log.find("启动（"), std::string::npos) << "the start-up hook ran first";
    EXPECT_NE(log.find(" ERROR quorvel_lib: " + failure + "\n"), std::string::npos) << log;
    EXPECT_EQ(query_text(db, "SELECT group_concat(text) FROM clips"), "kept");
    EXPECT_EQ(query_text(db, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace quorvel
