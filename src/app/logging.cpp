/*
 * Turns log records into lines in daily UTC-dated files. The calling thread filters each record
 * with a LevelFilter, formats it into one escaped line with its timestamp, and pushes it onto a
 * bounded deque under `mu_`. One writer thread, started by Logger::start, pops lines in order,
 * switches to a new file once UTC midnight has passed, and writes each line with write(2). flush,
 * pause_writer and the destructor coordinate with that thread through `busy_`, `paused_` and
 * `stop_` and two condition variables. A mutex-guarded shared_ptr holds the process-wide logger
 * that log_line and the shell's sink reach; init_logging builds and installs it.
 */
#include "app/logging.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "base/text.hpp"
#include "app/app.hpp"
#include "app/data_dir.hpp"
#include "platform/shell.hpp"

namespace quorvel::app {

namespace fs = std::filesystem;

namespace {

// Microseconds in one day (86,400 s × 1,000,000); whole days are split off Unix microseconds with
// it.
constexpr int64_t kUsPerDay = 86'400'000'000;

std::string os_error_text(int errnum) { return std::system_category().message(errnum); }

// Lowers ASCII capitals by hand, with no locale, before matching. "off" gives 0, which enabled()
// rejects for every Level because the smallest is 1; anything else unknown, such as "verbose" or
// "", gives nullopt.
std::optional<int> parse_level(std::string_view s) {
    std::string lower;
    for (char c : s) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    if (lower == "off") return 0;
    if (lower == "error") return static_cast<int>(Level::Error);
    if (lower == "warn") return static_cast<int>(Level::Warn);
    if (lower == "info") return static_cast<int>(Level::Info);
    if (lower == "debug") return static_cast<int>(Level::Debug);
    if (lower == "trace") return static_cast<int>(Level::Trace);
    return std::nullopt;
}

// A target may hold only ASCII letters, digits, '_', ':' and '-'. Any other byte, including a
// space inside the name or a non-ASCII byte, makes parse reject the whole filter text.
bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == ':' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Only spaces and tabs are trimmed, so a piece like "warn\n" still fails to parse.
std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// "quorvel_lib" covers "quorvel_lib" and "quorvel_lib::sync", not "quorvel_libx".
bool covers(std::string_view directive, std::string_view target) {
    // substr clamps to the target's length, so a target shorter than the directive gives a shorter
    // view and fails here.
    if (target.substr(0, directive.size()) != directive) return false;
    // After the prefix the target must end or go on with "::". For example, "quorvel_lib:x" fails
    // because the two characters after the prefix are ":x".
    return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

void append_escaped(std::string& out, std::string_view s) {
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        // Every byte from 0x20 up passes except DEL, so UTF-8 multibyte sequences (all bytes ≥
        // 0x80) stay whole.
        if (u >= 0x20 && u != 0x7f) {
            out.push_back(c);
            continue;
        }
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            // Other control bytes become \x and two hex digits, e.g. 0x1b → "\x1b" and 0x7f →
            // "\x7f".
            default: out += fmt::format("\\x{:02x}", u);
        }
    }
}

struct UtcParts {
    int year;
    unsigned month, day;
    int64_t us_of_day;
};

UtcParts utc_parts(int64_t unix_us) {
    using namespace std::chrono;
    // Floor division, because C++ integer division truncates toward zero. For unix_us = -1: (-1 -
    // 86,400,000,000 + 1) / 86,400,000,000 = -1, so the instant falls on the day before the epoch,
    // not on day 0.
    const int64_t days = unix_us >= 0 ? unix_us / kUsPerDay : (unix_us - kUsPerDay + 1) / kUsPerDay;
    const year_month_day ymd{sys_days{std::chrono::days{days}}};
    // us_of_day is always in [0, kUsPerDay), also for negative times, because `days` was floored.
    return UtcParts{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                    static_cast<unsigned>(ymd.day()), unix_us - days * kUsPerDay};
}

// Start of the current UTC day plus one day. For 08:15 on day d this gives 00:00 of day d+1;
// exactly at midnight it gives the following midnight, never `now` itself.
int64_t next_midnight_us(int64_t unix_us) {
    const auto p = utc_parts(unix_us);
    return unix_us - p.us_of_day + kUsPerDay;
}

// Every label is five characters wide, with WARN and INFO padded by a leading space, so messages
// line up. The five spaces cover a value outside the enum.
const char* level_text(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return " WARN";
        case Level::Info: return " INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "     ";
}

int open_log_file(const fs::path& path) {
    // O_APPEND puts each write at the current end of the file. Mode 0600 applies only when the
    // file is created. O_CLOEXEC keeps the descriptor out of child processes. On failure the
    // result is -1 and errno is set.
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

// Holds the process-wide logger. A mutex, not an atomic shared_ptr: the lock
// is held only for a reference-count increment, and logging is not a hot path.
std::mutex g_installed_mu;
std::shared_ptr<Logger> g_installed;

// The shell's record levels on ours.
Level level_of(platform::LogLevel level) {
    switch (level) {
        case platform::LogLevel::Error: return Level::Error;
        case platform::LogLevel::Warn: return Level::Warn;
        case platform::LogLevel::Info: return Level::Info;
        case platform::LogLevel::Debug: return Level::Debug;
        case platform::LogLevel::Trace: return Level::Trace;
    }
    // A value outside the shell's enum is treated as Trace, the most verbose level, so it passes
    // only filters that allow trace.
    return Level::Trace;
}

}  // namespace

// The default filter lets Error through Info pass for every target.
LevelFilter::LevelFilter() : default_max_(static_cast<int>(Level::Info)) {}

// Pieces are applied left to right, so a later bare level overrides an earlier one. default_max_
// starts at 0 (off), so "quorvel_lib=debug" on its own logs that subtree and nothing else. The
// result is nullopt for any bad piece, or when every piece is empty, e.g. ",, ,".
std::optional<LevelFilter> LevelFilter::parse(std::string_view text) {
    LevelFilter f;
    f.default_max_ = 0;
    bool any = false;
    size_t start = 0;
    // `<=` lets the loop also take the text after the last comma, or the whole text when there is
    // no comma. The sentinel size()+1 ends the loop. With "warn," the second piece is empty and
    // skipped.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string_view piece =
            trim_ascii(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
        if (piece.empty()) continue;
        const size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            const auto level = parse_level(piece);
            if (!level) return std::nullopt;
            f.default_max_ = *level;
        } else {
            const std::string_view target = trim_ascii(piece.substr(0, eq));
            const auto level = parse_level(trim_ascii(piece.substr(eq + 1)));
            if (!valid_target(target) || !level) return std::nullopt;
            // A repeated target keeps only its latest level: "a=debug,a=warn" leaves a=warn.
            std::erase_if(f.targets_, [&](const auto& t) { return t.first == target; });
            f.targets_.emplace_back(std::string(target), *level);
        }
        any = true;
    }
    if (!any) return std::nullopt;
    return f;
}

LevelFilter LevelFilter::from_env_value(const std::optional<std::string>& value) {
    // Any value that is unusable or fails to parse falls back to the default "info" filter as a
    // whole.
    if (!value || value->empty() || !text::is_valid_utf8(*value)) return LevelFilter();
    if (auto f = parse(*value)) return std::move(*f);
    return LevelFilter();
}

// Scans every target directive and keeps the longest one that covers `target`; with none,
// default_max_ applies. Example: quorvel_lib=warn and quorvel_lib::sync=trace with target
// "quorvel_lib::sync::net" — the 17-character directive wins, so Debug passes.
bool LevelFilter::enabled(Level level, std::string_view target) const {
    int max = default_max_;
    size_t best = 0;
    for (const auto& [t, m] : targets_) {
        if (t.size() >= best && covers(t, target)) {
            best = t.size();
            max = m;
        }
    }
    return static_cast<int>(level) <= max;
}

std::string format_log_line(int64_t unix_us, Level level, std::string_view target, std::string_view message) {
    const auto p = utc_parts(unix_us);
    // Splits the day into clock fields. Example: us_of_day 29,742,123,456 → secs 29,742 →
    // 08:15:42.123456.
    const int64_t secs = p.us_of_day / 1'000'000;
    std::string line = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {} ", p.year, p.month, p.day,
                                   secs / 3600, secs / 60 % 60, secs % 60, p.us_of_day % 1'000'000,
                                   level_text(level));
    // The reserve counts the target, ": " and the line feed without escaping; escapes only add to
    // this.
    line.reserve(line.size() + target.size() + message.size() + 3);
    append_escaped(line, target);
    line += ": ";
    append_escaped(line, message);
    line.push_back('\n');
    return line;
}

std::string log_file_name(int64_t unix_us) {
    const auto p = utc_parts(unix_us);
    // Zero-padded fields make the file names sort in date order.
    return fmt::format("quorvel.log.{:04}-{:02}-{:02}", p.year, p.month, p.day);
}

Logger::Logger(fs::path log_dir, std::shared_ptr<Clock> clock, LevelFilter filter, size_t capacity)
    : dir_(std::move(log_dir)), clock_(std::move(clock)), filter_(std::move(filter)), capacity_(capacity) {}

Result<std::shared_ptr<Logger>> Logger::start(fs::path log_dir, std::shared_ptr<Clock> clock, LevelFilter filter,
                                              size_t capacity) {
    // Built with plain new because the constructor is private, which make_shared cannot reach.
    std::shared_ptr<Logger> logger(new Logger(std::move(log_dir), std::move(clock), std::move(filter), capacity));
    const int64_t now = logger->clock_->now_us();
    const fs::path path = logger->dir_ / log_file_name(now);
    int fd = open_log_file(path);
    if (fd < 0) {
        const bool folder_made = create_private_dirs(logger->dir_);
        // errno is saved right after the folder attempt because the second open overwrites it.
        const int folder_error = errno;
        fd = open_log_file(path);
        // Without the folder the open can only report it missing: the
        // folder's own failure is the cause worth naming.
        if (fd < 0 && !folder_made) {
            return err(fmt::format("创建日志目录 {} 失败: {}", logger->dir_.string(), os_error_text(folder_error)));
        }
    }
    // Reached when the folder was made, or already existed, yet the open still failed; errno here
    // comes from the last open.
    if (fd < 0) return err(fmt::format("打开日志文件 {} 失败: {}", path.string(), os_error_text(errno)));
    logger->fd_ = fd;
    logger->current_path_ = path;
    // The boundary comes from the same instant as the file name, so the first line written after
    // the next UTC midnight moves the log to a new file.
    logger->boundary_us_ = next_midnight_us(now);
    try {
        // The thread holds a raw pointer. The destructor joins it before any member is destroyed,
        // so the pointer stays valid for the thread's whole life.
        logger->writer_ = std::thread([raw = logger.get()] { raw->writer_loop(); });
        // Named from here, so the name is in place when start() returns.
        pthread_setname_np(logger->writer_.native_handle(), "quorvel-log");
    } catch (const std::system_error& e) {
        return err(std::string("启动日志线程失败: ") + e.what());  // the destructor closes the file
    }
    return logger;
}

Logger::~Logger() {
    {
        std::lock_guard<std::mutex> g(mu_);
        // Clearing paused_ lets a paused writer drain the queue. The writer returns only once the
        // queue is empty, so join waits until every queued line is written, and the file is closed
        // only after the thread is gone.
        stop_ = true;
        paused_ = false;
    }
    work_cv_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (fd_ >= 0) ::close(fd_);
}

void Logger::log(Level level, std::string_view target, std::string_view message) {
    // Filtering, formatting and the timestamp all happen outside the lock, so the critical section
    // is only the size check and the push. With capacity 0, every line is counted as dropped.
    if (!filter_.enabled(level, target)) return;
    std::string line = format_log_line(clock_->now_us(), level, target, message);
    {
        std::lock_guard<std::mutex> g(mu_);
        if (queue_.size() >= capacity_) {
            ++dropped_;
            return;
        }
        queue_.push_back(std::move(line));
    }
    work_cv_.notify_one();
}

uint64_t Logger::dropped() const {
    std::lock_guard<std::mutex> g(mu_);
    return dropped_;
}

size_t Logger::queued() const {
    std::lock_guard<std::mutex> g(mu_);
    return queue_.size();
}

fs::path Logger::current_file() const {
    std::lock_guard<std::mutex> g(mu_);
    return current_path_;
}

void Logger::pause_writer() {
    std::unique_lock<std::mutex> lk(mu_);
    paused_ = true;
    // paused_ keeps the writer's wait predicate false. This waits only for the line already popped
    // to be finished.
    idle_cv_.wait(lk, [&] { return !busy_; });
}

void Logger::resume_writer() {
    {
        std::lock_guard<std::mutex> g(mu_);
        paused_ = false;
    }
    work_cv_.notify_all();
}

void Logger::flush() {
    std::unique_lock<std::mutex> lk(mu_);
    // Also returns when paused or stopped, including after the writer gave up, since the queue
    // would never drain then. The writer notifies idle_cv_ after each line, so this predicate is
    // checked again each time.
    idle_cv_.wait(lk, [&] { return paused_ || stop_ || (queue_.empty() && !busy_); });
}

void Logger::writer_loop() noexcept {
    try {
        for (;;) {
            std::string line;
            {
                std::unique_lock<std::mutex> lk(mu_);
                // Once stop_ is set the wait passes even while paused, so a stopping writer never
                // sleeps on a non-empty queue.
                work_cv_.wait(lk, [&] { return stop_ || (!paused_ && !queue_.empty()); });
                if (queue_.empty()) return;  // stopping, all written
                line = std::move(queue_.front());
                queue_.pop_front();
                // busy_ is set under the same lock as the pop, so flush cannot see an empty queue
                // while a popped line is still unwritten.
                busy_ = true;
            }
            // The roll comes before the write, so the file depends on the time of writing, not on
            // the line's timestamp.
            roll_if_due();
            write_line(line);
            {
                std::lock_guard<std::mutex> g(mu_);
                busy_ = false;
            }
            idle_cv_.notify_all();
        }
    } catch (...) {
        // Only allocation can throw here; the log then stops, the program does not.
        std::lock_guard<std::mutex> g(mu_);
        busy_ = false;
        // With stop_ set, flush returns at once; log still queues lines, but nothing writes them.
        stop_ = true;
        idle_cv_.notify_all();
    }
}

// Runs only on the writer thread, so fd_ and boundary_us_ need no lock. The boundary moves forward
// before the open, so a failed open is not retried for every line. Only current_path_, which
// current_file reads, is set under mu_.
void Logger::roll_if_due() {
    const int64_t now = clock_->now_us();
    if (now < boundary_us_) return;
    boundary_us_ = next_midnight_us(now);
    const fs::path path = dir_ / log_file_name(now);
    int fd = open_log_file(path);
    if (fd < 0) {
        create_private_dirs(dir_);
        fd = open_log_file(path);
    }
    if (fd < 0) return;  // keep writing to the previous day's file until the next boundary
    ::close(fd_);
    fd_ = fd;
    std::lock_guard<std::mutex> g(mu_);
    current_path_ = path;
}

void Logger::write_line(const std::string& line) {
    const char* p = line.data();
    size_t left = line.size();
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; EINTR is
    // retried.
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the line is lost; the next one is tried
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

Status init_logging(App& app) {
    const fs::path dir = resolve_data_dir(app);
    // An empty path from resolve_data_dir ends start-up with this error.
    if (dir.empty()) return err("数据目录不可用: 临时目录中的 Quorvel 文件夹不属于当前用户或可被他人写入");
    const fs::path logs = dir / "logs";
    // The result is not checked here: Logger::start tries the folder itself and reports a failure.
    create_private_dirs(logs);
    auto logger = Logger::start(logs, app.clock_ptr(), LevelFilter::from_env_value(app.system().env(kLogFilterVar)));
    if (!logger) return err(logger.error());
    // A false result, meaning an earlier logger stays installed, is ignored; the new logger still
    // goes to the application.
    install_logger(*logger);
    app.set_logger(std::move(logger).value());
    // The shell's records and those of the libraries beneath it pass the
    // same filter into the same file, under their own targets.
    if (platform::WindowShell* shell = app.platform().shell) {
        // The sink captures nothing and goes through log_line, so each shell record reaches
        // whichever logger is installed at that moment.
        shell->set_log_sink([](platform::LogLevel level, std::string_view target, std::string_view message) {
            log_line(level_of(level), target, message);
        });
    }
    return {};
}

bool install_logger(std::shared_ptr<Logger> logger) {
    std::lock_guard<std::mutex> g(g_installed_mu);
    if (g_installed) return false;
    g_installed = std::move(logger);
    return true;
}

std::shared_ptr<Logger> installed_logger() {
    std::lock_guard<std::mutex> g(g_installed_mu);
    // Hands out a shared owner, so a logger replaced at the same time stays alive until the
    // caller's log call is done.
    return g_installed;
}

std::shared_ptr<Logger> replace_installed_logger(std::shared_ptr<Logger> logger) {
    std::lock_guard<std::mutex> g(g_installed_mu);
    std::swap(g_installed, logger);
    // After the swap, `logger` holds the previous installation, which is returned.
    return logger;
}

void log_line(Level level, std::string_view target, std::string_view message) {
    if (auto logger = installed_logger()) logger->log(level, target, message);
}

}  // namespace quorvel::app
