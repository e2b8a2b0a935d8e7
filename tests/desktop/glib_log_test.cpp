// GLib's records (GTK, GDK, WebKitGTK and the rest speak through it) reach
// the program's daily log once logging is set up: under their log domain as
// the target, through the same filter as the program's own lines.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/logging.hpp"
#include "app/support.hpp"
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
std::string logged(const std::string& filter, const Record& record) {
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
    g_log(record.domain, record.level, "disk %s", "full");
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

}  // namespace
}  // namespace quorvel
