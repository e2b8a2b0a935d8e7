/*
 * Tests the file logger. log() queues each line, and a named background thread writes it into one
 * file per UTC day, "quorvel.log.YYYY-MM-DD", with mode 0600 in a 0700 folder. Times come from a
 * FakeClock that the tests move by hand. pause_writer and resume_writer hold the thread back, so
 * the queue can be filled or the clock moved before a line is written, and flush is called before
 * any file is read. init_logging ties a logger to an App's data directory and to the filter
 * variable in its environment. It installs the logger for the whole process only once and sends
 * the shell's records through the same filter into the same file.
 */
#include "app/logging.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/app.hpp"
#include "app/support.hpp"
#include "platform/fake/shell.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::app;
using quorvel::testing::TempDir;
using quorvel::testing::TestSystem;

namespace {

constexpr int64_t kMarch1Last = 1772409599000;  // 2026-03-01T23:59:59.000Z

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    // stat follows links. The mask keeps the permission bits with the set-id and sticky bits.
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::shared_ptr<Logger> start(const fs::path& dir, std::shared_ptr<FakeClock> clock) {
    // LevelFilter() is the default filter, which drops Debug, as the first test shows. A failed
    // start is reported and gives nullptr, so the caller's ASSERT stops the test.
    auto r = Logger::start(dir, std::move(clock), LevelFilter());
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : nullptr;
}

// The local time zone far east of UTC, so that the UTC date changes while the
// local one does not.
class FarTimeZone {
public:
    // The POSIX zone string names a zone 14 hours ahead of UTC. tzset makes the C library read TZ
    // again, both here and when it is restored.
    FarTimeZone() {
        // Keeps the previous TZ, if there was one, so the destructor can put it back or else unset
        // it.
        if (const char* tz = std::getenv("TZ")) old_ = tz;
        ::setenv("TZ", "<+14>-14", 1);
        ::tzset();
    }
    ~FarTimeZone() {
        if (old_) ::setenv("TZ", old_->c_str(), 1); else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

int local_day(int64_t unix_ms) {
    // Whole seconds are enough to find the local day of the month.
    const time_t t = unix_ms / 1000;
    struct tm tm {};
    ::localtime_r(&t, &tm);
    return tm.tm_mday;
}

TEST(LogFiles, ALineLandsInTheFileOfItsUtcDayWithAPrivateMode) {
    TempDir tmp;
    // The stamp expected below is this clock time in UTC, with six fraction digits.
    auto clock = std::make_shared<FakeClock>(1772352942123);
    auto logger = start(tmp.path() / "logs", clock);  // the folder is created on the retry
    ASSERT_TRUE(logger);
    logger->log(Level::Info, kTargetLib, "已注册热键 Ctrl+Shift+V");
    logger->log(Level::Debug, kTargetLib, "filtered out");
    logger->flush();
    const fs::path file = tmp.path() / "logs" / "quorvel.log.2026-03-01";
    EXPECT_EQ(logger->current_file(), file);
    // Each line is the UTC stamp, the level right-aligned in five characters, the target name, a
    // colon, the message and a newline.
    EXPECT_EQ(slurp(file), "2026-03-01T08:15:42.123000Z  INFO quorvel_lib: 已注册热键 Ctrl+Shift+V\n");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(tmp.path() / "logs"), 0700u);
}

TEST(LogFiles, TheWriterThreadIsNamed) {
    TempDir tmp;
    auto logger = start(tmp.path(), std::make_shared<FakeClock>());
    ASSERT_TRUE(logger);
    bool found = false;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        if (slurp(task.path() / "comm") == "quorvel-log\n") found = true;
    }
    EXPECT_TRUE(found);
}

TEST(LogFiles, ARestartOnTheSameUtcDayAppends) {
    TempDir tmp;
    // One hour before the end of 1 March, so both starts fall on the same UTC day and the second
    // one appends to the same file.
    auto clock = std::make_shared<FakeClock>(kMarch1Last - 3'600'000);
    start(tmp.path(), clock)->log(Level::Warn, kTargetSync, "one");  // destroyed: written, stopped
    clock->advance_ms(1000);
    start(tmp.path(), clock)->log(Level::Info, kTargetService, "two");
    EXPECT_EQ(slurp(tmp.path() / "quorvel.log.2026-03-01"),
              "2026-03-01T22:59:59.000000Z  WARN quorvel_lib::sync: one\n"
              "2026-03-01T23:00:00.000000Z  INFO quorvel_lib::service: two\n");
}

TEST(LogFiles, UtcMidnightStartsANewFileWhileTheLocalDateStays) {
    FarTimeZone tz;
    ASSERT_EQ(local_day(kMarch1Last), local_day(kMarch1Last + 1500));  // 2 March local, both

    TempDir tmp;
    auto clock = std::make_shared<FakeClock>(kMarch1Last);
    auto logger = start(tmp.path(), clock);
    ASSERT_TRUE(logger);
    logger->log(Level::Info, kTargetLib, "before");
    logger->flush();
    // 1.5 s later is 00:00:00.5 UTC on 2 March, so the second line goes to a new file even though
    // the local day has not changed.
    clock->advance_ms(1500);
    logger->log(Level::Info, kTargetLib, "after");
    logger->flush();

    EXPECT_EQ(slurp(tmp.path() / "quorvel.log.2026-03-01"), "2026-03-01T23:59:59.000000Z  INFO quorvel_lib: before\n");
    EXPECT_EQ(slurp(tmp.path() / "quorvel.log.2026-03-02"), "2026-03-02T00:00:00.500000Z  INFO quorvel_lib: after\n");
}

TEST(LogFiles, TheFileIsChosenWhenWrittenAndTheTimeWhenMade) {
    TempDir tmp;
    auto clock = std::make_shared<FakeClock>(kMarch1Last + 999);
    auto logger = start(tmp.path(), clock);
    ASSERT_TRUE(logger);
    // While paused, the line is stamped when log() is called, at 23:59:59.999. Its file is chosen
    // only when the writer runs, after the clock has crossed midnight, so it lands in the 2 March
    // file.
    logger->pause_writer();
    logger->log(Level::Info, kTargetLib, "late");
    clock->advance_ms(2);
    logger->resume_writer();
    logger->flush();
    EXPECT_EQ(slurp(tmp.path() / "quorvel.log.2026-03-01"), "");
    EXPECT_EQ(slurp(tmp.path() / "quorvel.log.2026-03-02"), "2026-03-01T23:59:59.999000Z  INFO quorvel_lib: late\n");
}

TEST(LogFiles, ANewDaysFileThatCannotBeOpenedKeepsThePreviousOne) {
    TempDir tmp;
    auto clock = std::make_shared<FakeClock>(kMarch1Last);
    auto logger = start(tmp.path(), clock);
    ASSERT_TRUE(logger);
    // A folder with the next day's file name makes opening that file fail.
    fs::create_directory(tmp.path() / "quorvel.log.2026-03-02");
    clock->advance_ms(2000);
    logger->log(Level::Info, kTargetLib, "still here");
    logger->flush();
    // The writer stays on the 1 March file and writes the 2 March line there.
    EXPECT_EQ(logger->current_file(), tmp.path() / "quorvel.log.2026-03-01");
    EXPECT_EQ(slurp(tmp.path() / "quorvel.log.2026-03-01"),
              "2026-03-02T00:00:01.000000Z  INFO quorvel_lib: still here\n");

    clock->advance_ms(86'400'000);  // the next boundary tries again
    logger->log(Level::Info, kTargetLib, "next day");
    logger->flush();
    EXPECT_EQ(logger->current_file(), tmp.path() / "quorvel.log.2026-03-03");
}

TEST(LogFiles, AFullQueueDropsTheNewLinesAndKeepsTheFirst) {
    TempDir tmp;
    auto logger = start(tmp.path(), std::make_shared<FakeClock>(kMarch1Last - 60'000));
    ASSERT_TRUE(logger);
    logger->pause_writer();
    // Five more lines than the queue holds while the writer is paused. The queue keeps the first
    // kLogQueueCapacity lines and counts the rest as dropped.
    for (size_t i = 0; i < kLogQueueCapacity + 5; ++i) logger->log(Level::Info, kTargetLib, std::to_string(i));
    EXPECT_EQ(logger->queued(), kLogQueueCapacity);
    EXPECT_EQ(logger->dropped(), 5u);
    logger->resume_writer();
    logger->flush();

    std::istringstream in(slurp(logger->current_file()));
    std::string line, first, last;
    size_t lines = 0;
    while (std::getline(in, line)) {
        if (lines++ == 0) first = line;
        last = line;
    }
    EXPECT_EQ(lines, kLogQueueCapacity);
    EXPECT_EQ(first, "2026-03-01T23:58:59.000000Z  INFO quorvel_lib: 0");
    EXPECT_EQ(last, "2026-03-01T23:58:59.000000Z  INFO quorvel_lib: " + std::to_string(kLogQueueCapacity - 1));
}

class InitLoggingTest : public ::testing::Test {
protected:
    TempDir tmp;
    TestSystem sys;
    std::shared_ptr<Logger> previous;
    // Installation is process-wide, so each test starts with no installed logger and puts the
    // previous one back afterwards.
    void SetUp() override { previous = replace_installed_logger(nullptr); }
    void TearDown() override { replace_installed_logger(previous); }
};

TEST_F(InitLoggingTest, LogsIntoTheDataDirectoryWithTheFilterFromTheEnvironment) {
    sys.roaming = tmp.path() / "share";
    // With the filter at WARN, the info line below is dropped.
    sys.vars[kLogFilterVar] = "WARN";
    auto app = quorvel::testing::make_app(sys, std::make_shared<FakeClock>(kMarch1Last));
    ASSERT_TRUE(init_logging(*app).ok());
    ASSERT_TRUE(app->logger());
    EXPECT_EQ(installed_logger(), app->logger());

    // The log_* helpers write to the installed logger and fill each {} with the next argument;
    // only the warning passes.
    log_info(kTargetLib, "Quorvel v1.0.14 启动（{}）", "安装版");
    log_warn(kTargetLib, "注册热键 {} 失败: {}", "Ctrl+Shift+V", "busy");
    app->logger()->flush();
    const fs::path logs = tmp.path() / "share" / "com.ravisk.quorvel" / "store" / "logs";
    EXPECT_EQ(slurp(logs / "quorvel.log.2026-03-01"),
              "2026-03-01T23:59:59.000000Z  WARN quorvel_lib: 注册热键 Ctrl+Shift+V 失败: busy\n");
    EXPECT_EQ(mode_of(logs), 0700u);

    // A second set-up in the same process keeps the first installation.
    auto other = quorvel::testing::make_app(sys, std::make_shared<FakeClock>());
    ASSERT_TRUE(init_logging(*other).ok());
    EXPECT_EQ(installed_logger(), app->logger());
}

TEST_F(InitLoggingTest, RecordsOfTheShellPassTheSameFilterIntoTheSameFile) {
    sys.roaming = tmp.path() / "share";
    // The default level is info, and target Gtk is raised to error.
    sys.vars[kLogFilterVar] = "info,Gtk=error";
    platform::fake::FakeShell shell;
    platform::Platform p;
    p.system = &sys;
    p.shell = &shell;
    // The App is built directly, with the fake shell, so the shell's records can be reported
    // through it.
    App app(p, std::make_shared<FakeClock>(kMarch1Last), std::nullopt);
    // Before init_logging, report_record returns false and the record goes nowhere.
    EXPECT_FALSE(shell.report_record(platform::LogLevel::Warn, "Gtk", "before the log: nowhere"));
    ASSERT_TRUE(init_logging(app).ok());

    using platform::LogLevel;
    ASSERT_TRUE(shell.report_record(LogLevel::Warn, "GLib-GObject", "a warning"));
    ASSERT_TRUE(shell.report_record(LogLevel::Warn, "Gtk", "below this target's level"));
    ASSERT_TRUE(shell.report_record(LogLevel::Error, "Gtk", "a critical"));
    ASSERT_TRUE(shell.report_record(LogLevel::Debug, "webview", "below the default level"));
    // The newline inside the message is written as a backslash and an n, so a message cannot add a
    // line of its own.
    ASSERT_TRUE(shell.report_record(LogLevel::Info, "webview::console", "panel: line\nforged"));
    app.logger()->flush();
    const fs::path logs = tmp.path() / "share" / "com.ravisk.quorvel" / "store" / "logs";
    // Three of the five records pass: GLib-GObject at the default info level, and Gtk only at
    // error. The webview debug record is below info and is dropped.
    EXPECT_EQ(slurp(logs / "quorvel.log.2026-03-01"),
              "2026-03-01T23:59:59.000000Z  WARN GLib-GObject: a warning\n"
              "2026-03-01T23:59:59.000000Z ERROR Gtk: a critical\n"
              "2026-03-01T23:59:59.000000Z  INFO webview::console: panel: line\\nforged\n");
}

// The failure names what went wrong: the folder when "logs" cannot be
// created, the file when only the file cannot be opened.
TEST_F(InitLoggingTest, FailureNamesTheFolderOrFileThatCannotBeMade) {
    const fs::path data = tmp.path() / "data";
    std::ofstream(data) << "a file where the data directory should be";
    // With tmp.path() as the third argument, the data directory is tmp/data, where a plain file
    // now stands.
    auto app = quorvel::testing::make_app(sys, std::make_shared<FakeClock>(kMarch1Last), tmp.path());
    auto st = init_logging(*app);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "创建日志目录 " + (data / "logs").string() + " 失败: Not a directory");
    // A failed set-up installs nothing and leaves the App without a logger.
    EXPECT_EQ(installed_logger(), nullptr);
    EXPECT_EQ(app->logger(), nullptr);

    fs::remove(data);
    fs::create_directories(data / "logs");
    // Once the folder can be made, the error names the day's file instead.
    fs::create_directory(data / "logs" / "quorvel.log.2026-03-01");  // a folder where the file should be
    st = init_logging(*app);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "打开日志文件 " + (data / "logs" / "quorvel.log.2026-03-01").string() +
                              " 失败: Is a directory");
}

TEST_F(InitLoggingTest, FailsWithoutAUsableDataDirectory) {
    // Only a temp folder is given, and its Quorvel base is writable by everyone, so there is no
    // data directory. init_logging fails and creates nothing there.
    sys.temp = tmp.path();
    fs::create_directory(tmp.path() / "Quorvel");
    fs::permissions(tmp.path() / "Quorvel", fs::perms(0777));
    auto app = quorvel::testing::make_app(sys, std::make_shared<FakeClock>());
    EXPECT_FALSE(init_logging(*app).ok());
    EXPECT_FALSE(fs::exists(tmp.path() / "Quorvel" / "store"));
}

}  // namespace
