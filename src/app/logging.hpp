#pragma once
// The diagnostic log: daily files in the folder "logs" of the data directory,
// one line per record, written by one background thread.
//
// Any thread logs; the caller formats its whole line and hands it to a bounded
// queue without waiting. When the queue holds kLogQueueCapacity lines the new
// line is dropped (counted, never reported). The writer thread "quorvel-log"
// is the only one that touches the file. The file is named after the UTC date
// at the moment a line is written, the line's timestamp is taken when the
// line is made, so a line made just before midnight UTC can land in the next
// day's file.
//
// Line layout (UTF-8, no colour):
//   2026-03-01T08:15:42.123456Z  INFO quorvel_lib: 已注册热键 Ctrl+Shift+V\n
// Control characters inside the target or message are written escaped (\n,
// \r, \t, \x1b, ...), so text that reached a message from a peer or a file can
// never forge a line of its own.
//
// Level filter: the environment variable QUORVEL_LOG holds comma-separated
// directives, each either a level ("warn") or a target and a level
// ("quorvel_lib::sync=debug"); levels are off, error, warn, info, debug,
// trace in any letter case, empty pieces are skipped. A target directive
// covers that target and every target below it ("quorvel_lib" covers
// "quorvel_lib::sync"); the longest matching one wins, else the bare level,
// else the line is dropped. Unset, empty, not UTF-8, or holding any piece that
// does not parse: the filter is "info" as a whole (not the valid remainder).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/result.hpp"

namespace quorvel::app {

class App;

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr std::string_view kTargetLib = "quorvel_lib";
inline constexpr std::string_view kTargetService = "quorvel_lib::service";
inline constexpr std::string_view kTargetSync = "quorvel_lib::sync";

inline constexpr size_t kLogQueueCapacity = 128000;
inline constexpr const char* kLogFilterVar = "QUORVEL_LOG";

class LevelFilter {
public:
    // The default filter, "info".
    LevelFilter();
    // The filter for a value of QUORVEL_LOG (absent = unset); see above.
    static LevelFilter from_env_value(const std::optional<std::string>& value);
    // The directives of `text`, or nothing when a piece does not parse.
    static std::optional<LevelFilter> parse(std::string_view text);

    bool enabled(Level level, std::string_view target) const;

private:
    int default_max_ = 0;  // 0 = off; else the most verbose Level that passes
    std::vector<std::pair<std::string, int>> targets_;
};

// One finished line, line feed included. `unix_us` is the time it was made.
std::string format_log_line(int64_t unix_us, Level level, std::string_view target, std::string_view message);

// "quorvel.log." and the UTC date of `unix_us` as year-month-day.
std::string log_file_name(int64_t unix_us);

class Logger {
public:
    // Opens the file of the current UTC date (by `clock`) in `log_dir` for
    // appending, creating it (mode 0600) when missing; when the open fails the
    // folder is created (mode 0700) and the open tried once more. Then starts
    // the writer thread. The error text names the folder that could not be
    // created, or else the file that could not be opened.
    static Result<std::shared_ptr<Logger>> start(std::filesystem::path log_dir, std::shared_ptr<Clock> clock,
                                                 LevelFilter filter, size_t capacity = kLogQueueCapacity);

    // Writes what is still queued, then stops the writer. The program itself
    // never destroys its logger (it ends with _exit); tests do.
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Any thread. Never blocks on the file.
    bool enabled(Level level, std::string_view target) const { return filter_.enabled(level, target); }
    void log(Level level, std::string_view target, std::string_view message);

    uint64_t dropped() const;
    size_t queued() const;
    std::filesystem::path current_file() const;

    // Blocks until every queued line is written (the program's last act
    // before it ends); returns at once while the writer is paused.
    void flush();

    // Test hooks. pause_writer returns once the writer holds no line, so the
    // queue then only grows.
    void pause_writer();
    void resume_writer();

private:
    Logger(std::filesystem::path log_dir, std::shared_ptr<Clock> clock, LevelFilter filter, size_t capacity);
    void writer_loop() noexcept;
    void roll_if_due();
    void write_line(const std::string& line);

    const std::filesystem::path dir_;
    const std::shared_ptr<Clock> clock_;
    const LevelFilter filter_;
    const size_t capacity_;

    mutable std::mutex mu_;
    std::condition_variable work_cv_;  // the writer waits for lines
    std::condition_variable idle_cv_;  // pause and flush wait for the writer
    std::deque<std::string> queue_;
    uint64_t dropped_ = 0;
    bool paused_ = false;
    bool busy_ = false;
    bool stop_ = false;

    // Owned by the writer thread after start; current_path_ also read under mu_.
    int fd_ = -1;
    int64_t boundary_us_ = 0;  // next 00:00:00 UTC after the current file's date
    std::filesystem::path current_path_;

    std::thread writer_;
};

// Sets up logging for the application: the folder "logs" of its data
// directory, the filter from QUORVEL_LOG, the writer thread; installs the
// logger for the free functions below (an earlier installation stays) and
// hands it to the application. The records of the window shell and of the
// libraries beneath it (platform::LogSink) go to the installed logger from
// then on, through the same filter. The error is the cause, for the standard
// error stream; start-up ends on it.
Status init_logging(App& app);

// The process-wide logger behind log_info and log_warn. The first installation
// wins; a later one returns false and changes nothing. Until one is installed,
// lines are dropped.
bool install_logger(std::shared_ptr<Logger> logger);
std::shared_ptr<Logger> installed_logger();
// Tests only: installs `logger` (or none) whatever was there and returns the
// previous one.
std::shared_ptr<Logger> replace_installed_logger(std::shared_ptr<Logger> logger);

void log_line(Level level, std::string_view target, std::string_view message);

inline void log_info(std::string_view target, std::string_view message) { log_line(Level::Info, target, message); }
inline void log_warn(std::string_view target, std::string_view message) { log_line(Level::Warn, target, message); }

// With a template: log_warn(kTargetLib, "注册热键 {} 失败: {}", hotkey, error).
// Formatting happens only when the line passes the filter.
template <typename... Args>
    requires(sizeof...(Args) > 0)
void log_info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (auto logger = installed_logger(); logger && logger->enabled(Level::Info, target)) {
        logger->log(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
    }
}

template <typename... Args>
    requires(sizeof...(Args) > 0)
void log_warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (auto logger = installed_logger(); logger && logger->enabled(Level::Warn, target)) {
        logger->log(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
    }
}

}  // namespace quorvel::app
