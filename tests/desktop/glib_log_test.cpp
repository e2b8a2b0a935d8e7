// GLib's records (GTK, GDK, WebKitGTK and the rest speak through it) reach
// the program's daily log once logging is set up: under their log domain as
// the target, through the same filter as the program's own lines.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/logging.hpp"
#include "app/support.hpp"
#include "platform/gtk/glib_log.hpp"
#include "platform/gtk/gtk_runtime.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "support/files.hpp"

namespace quorvel {
namespace {

using quorvel::testing::TempDir;
using quorvel::testing::TestSystem;

constexpr int64_t kMarch1 = 1772352942123;  // 2026-03-01T08:15:42.123Z
constexpr const char* kStamp = "2026-03-01T08:15:42.123000Z ";

struct Record {
    GLogLevelFlags level;
    const char* domain;  // nullptr: none
};

// What the day's log holds after the program set up logging with `filter`
// and GLib reported `record`.
std::string logged(const std::string& filter, const Record& record, const char* message = "disk full") {
    TempDir tmp;
    TestSystem sys;
    sys.roaming = tmp.path() / "share";
    sys.vars[app::kLogFilterVar] = filter;
    auto clock = std::make_shared<FakeClock>(kMarch1);
    platform::gtk::GtkShell shell(sys, clock, platform::gtk::GtkShellOptions{});
    platform::Platform p;
    p.system = &sys;
    p.shell = &shell;
    app::App app(p, clock, std::nullopt);
    auto previous = app::replace_installed_logger(nullptr);
    EXPECT_TRUE(app::init_logging(app).ok());
    g_log(record.domain, record.level, "%s", message);
    std::string text;
    if (app.logger()) {
        app.logger()->flush();
        text = quorvel::testing::read_file(app.logger()->current_file());
    }
    shell.set_log_sink({});
    app::replace_installed_logger(previous);
    return text;
}

TEST(GlibRecords, LandInTheDailyLogUnderTheirDomainThroughTheSameFilter) {
    const Record warning{G_LOG_LEVEL_WARNING, "QuorvelTest"};
    EXPECT_EQ(logged("info", warning), std::string(kStamp) + " WARN QuorvelTest: disk full\n");
    // Excluded by level, for every target or for this one.
    EXPECT_EQ(logged("error", warning), "");
    EXPECT_EQ(logged("info,QuorvelTest=error", warning), "");

    // GLib's other levels; a record without a domain.
    EXPECT_EQ(logged("info", {G_LOG_LEVEL_CRITICAL, "QuorvelTest"}), std::string(kStamp) + "ERROR QuorvelTest: disk full\n");
    EXPECT_EQ(logged("info", {G_LOG_LEVEL_MESSAGE, nullptr}), std::string(kStamp) + " INFO default: disk full\n");
    EXPECT_EQ(logged("info", {G_LOG_LEVEL_DEBUG, "QuorvelTest"}), "");
    EXPECT_EQ(logged("debug", {G_LOG_LEVEL_DEBUG, "QuorvelTest"}), std::string(kStamp) + "DEBUG QuorvelTest: disk full\n");
}

// The web engine warns on every start that it runs without GL, which is the
// state the shell chose: it is logged as INFO then, and only then.
TEST(GlibRecords, TheEnginesNoticeThatGlIsOffIsAWarningOnlyWhenGlIsNotOffByChoice) {
    const std::string notice = std::string(platform::gtk::kEngineWithoutGlWarning) + " GL support disabled via GDK_DEBUG.";
    const std::string other_cause = std::string(platform::gtk::kEngineWithoutGlWarning) + " 无法创建 GL 上下文";
    struct Case {
        bool off_by_choice;
        Record record;
        std::string message;
        const char* level;
        const char* target;
    };
    const Case cases[] = {
        {true, {G_LOG_LEVEL_WARNING, nullptr}, notice, " INFO", "default"},
        {true, {G_LOG_LEVEL_WARNING, nullptr}, other_cause, " INFO", "default"},
        {false, {G_LOG_LEVEL_WARNING, nullptr}, notice, " WARN", "default"},
        // Anything else stays as GLib rated it.
        {true, {G_LOG_LEVEL_WARNING, "QuorvelTest"}, notice, " WARN", "QuorvelTest"},
        {true, {G_LOG_LEVEL_CRITICAL, nullptr}, notice, "ERROR", "default"},
        {true, {G_LOG_LEVEL_WARNING, nullptr}, "GL support disabled via GDK_DEBUG.", " WARN", "default"},
        {true, {G_LOG_LEVEL_WARNING, nullptr}, "Hardware acceleration " + notice, " WARN", "default"},
    };
    for (const Case& c : cases) {
        platform::gtk::set_gl_off_by_choice(c.off_by_choice);
        EXPECT_EQ(logged("info", c.record, c.message.c_str()),
                  std::string(kStamp) + c.level + " " + c.target + ": " + c.message + "\n")
            << c.message << " off by choice: " << c.off_by_choice;
    }
    platform::gtk::set_gl_off_by_choice(false);
}

TEST(GlibRecords, GdkGlIsOffWhenItsFlagsHoldDisable) {
    using platform::gtk::gdk_gl_disabled;
    EXPECT_TRUE(gdk_gl_disabled("disable"));
    EXPECT_TRUE(gdk_gl_disabled("DISABLE"));
    EXPECT_TRUE(gdk_gl_disabled("always,disable"));
    EXPECT_TRUE(gdk_gl_disabled("gles: disable"));
    EXPECT_TRUE(gdk_gl_disabled("all"));
    EXPECT_FALSE(gdk_gl_disabled(nullptr));
    EXPECT_FALSE(gdk_gl_disabled(""));
    EXPECT_FALSE(gdk_gl_disabled("always"));
    EXPECT_FALSE(gdk_gl_disabled("disabled"));
    EXPECT_FALSE(gdk_gl_disabled("software-draw-gl,legacy"));
}

}  // namespace
}  // namespace quorvel
