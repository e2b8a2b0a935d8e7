/*
 * Pins down the logging module's pure pieces: the exact bytes of one formatted log line, the daily
 * file name taken from a microsecond timestamp, how a LevelFilter is built from an environment
 * string and then answers enabled() for a level and target, and that the free log functions do
 * nothing while no logger is installed. Every test except the last calls these functions directly,
 * with no clock or file involved. The last one swaps the process-wide installed logger and puts
 * the previous one back.
 */
#include "app/logging.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace quorvel::app;

namespace {

// 2026-03-01T08:15:42.123456Z
constexpr int64_t kT = 1772352942123456;

// The level name is right-aligned in five columns, so INFO and WARN get a leading space and ERROR,
// DEBUG and TRACE get none. The fraction always has six digits, so the value 7 prints as .000007.
// An empty message still ends in ": " and a newline.
TEST(LogLine, HasTheDocumentedLayout) {
    EXPECT_EQ(format_log_line(kT, Level::Info, kTargetLib, "已注册热键 Ctrl+Shift+V"),
              "2026-03-01T08:15:42.123456Z  INFO quorvel_lib: 已注册热键 Ctrl+Shift+V\n");
    EXPECT_EQ(format_log_line(kT, Level::Warn, kTargetSync, "同步到 10.0.0.2:47421 失败: x"),
              "2026-03-01T08:15:42.123456Z  WARN quorvel_lib::sync: 同步到 10.0.0.2:47421 失败: x\n");
    EXPECT_EQ(format_log_line(0, Level::Error, "t", ""), "1970-01-01T00:00:00.000000Z ERROR t: \n");
    EXPECT_EQ(format_log_line(1709251199999999, Level::Debug, "t", "m"),
              "2024-02-29T23:59:59.999999Z DEBUG t: m\n");
    EXPECT_EQ(format_log_line(7, Level::Trace, "t", "m"), "1970-01-01T00:00:00.000007Z TRACE t: m\n");
}

// Each control byte, including ESC and DEL, is written as a backslash escape. A message therefore
// cannot end its line early or inject terminal colour codes into what looks like a separate entry.
TEST(LogLine, ControlCharactersCannotForgeALine) {
    EXPECT_EQ(format_log_line(0, Level::Warn, "t", "a\nb\r\tc\x1b[31md\x7f"),
              "1970-01-01T00:00:00.000000Z  WARN t: a\\nb\\r\\tc\\x1b[31md\\x7f\n");
}

TEST(LogFileName, IsTheUtcDate) {
    EXPECT_EQ(log_file_name(kT), "quorvel.log.2026-03-01");
    EXPECT_EQ(log_file_name(1772409599999999), "quorvel.log.2026-03-01");  // 23:59:59.999999Z
    // One microsecond later the date in the name advances, so the file changes exactly at the UTC
    // day boundary.
    EXPECT_EQ(log_file_name(1772409600000000), "quorvel.log.2026-03-02");
}

// An unset, empty or unparsable value falls back to info for every target. One bad comma-separated
// piece discards the whole value, not just that piece, while empty pieces are skipped. A target
// directive covers that target and its ::-separated children, not a mere name prefix. Targets that
// no directive covers are off once only target directives are given.
TEST(LevelFilter, FromTheEnvironmentValue) {
    struct Probe {
        Level level;
        const char* target;
        bool shown;
    };
    struct Case {
        std::optional<std::string> value;
        std::vector<Probe> probes;
    };
    const std::vector<Case> cases{
        {std::nullopt,
         {{Level::Error, "x", true}, {Level::Warn, "quorvel_lib", true}, {Level::Info, "quorvel_lib::sync", true},
          {Level::Debug, "quorvel_lib", false}, {Level::Trace, "quorvel_lib", false}}},
        {"", {{Level::Info, "quorvel_lib", true}, {Level::Debug, "quorvel_lib", false}}},
        {"WARN", {{Level::Warn, "quorvel_lib", true}, {Level::Info, "quorvel_lib", false}}},
        {" ,warn,, ", {{Level::Warn, "quorvel_lib", true}, {Level::Info, "quorvel_lib", false}}},
        {"debug", {{Level::Debug, "quorvel_lib::service", true}, {Level::Trace, "quorvel_lib", false}}},
        // One bad piece: "info" as a whole, not the valid "warn".
        {"warn,verbose", {{Level::Info, "quorvel_lib", true}, {Level::Debug, "quorvel_lib", false}}},
        {"=warn", {{Level::Info, "quorvel_lib", true}}},
        {"a=b=warn", {{Level::Info, "quorvel_lib", true}}},
        {"warn\xff", {{Level::Info, "quorvel_lib", true}}},
        {"off", {{Level::Error, "quorvel_lib", false}}},
        // Target directives: that target and those below it; nothing else.
        {"quorvel_lib::sync=debug",
         {{Level::Debug, "quorvel_lib::sync", true}, {Level::Info, "quorvel_lib", false},
          {Level::Error, "quorvel_lib::service", false}}},
        {"info,quorvel_lib::sync=warn",
         {{Level::Info, "quorvel_lib::sync", false}, {Level::Warn, "quorvel_lib::sync", true},
          {Level::Info, "quorvel_lib", true}, {Level::Info, "quorvel_lib::service", true}}},
        {"quorvel_lib=off,quorvel_lib::sync=trace",
         {{Level::Trace, "quorvel_lib::sync", true}, {Level::Warn, "quorvel_lib", false},
          {Level::Warn, "quorvel_lib::service", false}}},
        {"warn,quorvel=debug", {{Level::Debug, "quorvel_lib", false}, {Level::Debug, "quorvel::x", true}}},
    };
    for (const auto& c : cases) {
        const LevelFilter f = LevelFilter::from_env_value(c.value);
        for (const auto& p : c.probes) {
            EXPECT_EQ(f.enabled(p.level, p.target), p.shown)
                << "value=" << c.value.value_or("<unset>") << " level=" << static_cast<int>(p.level)
                << " target=" << p.target;
        }
    }
}

// Swapping in nullptr and restoring the previous logger afterwards keeps the logger other tests
// rely on. The calls must simply return, without installing a logger as a side effect.
TEST(FreeLogFunctions, DropLinesWhileNoLoggerIsInstalled) {
    auto previous = replace_installed_logger(nullptr);
    log_info(kTargetLib, "nowhere");
    log_warn(kTargetLib, "nowhere {}", 1);
    EXPECT_EQ(installed_logger(), nullptr);
    replace_installed_logger(previous);
}

}  // namespace
