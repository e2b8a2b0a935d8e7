/*
 * Routes every GLib record through one process-wide writer into whichever LogSink was set last,
 * and lets the program's own code send records to that same sink. The sink is kept in a shared_ptr
 * that is swapped under a mutex. Each record copies that pointer under the lock and calls the sink
 * outside it, so a slow sink never blocks a thread that is replacing it. The GL flag is a separate
 * switch that only changes the level chosen for one known engine warning.
 */
#include "platform/gtk/glib_log.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace quorvel::platform::gtk {
namespace {

// GLib accepts a writer only once per process, so the flag makes repeated installs do nothing.
std::once_flag writer_once;
std::mutex sink_mu;
// A record that is being written keeps its own copy of this pointer, so a sink replaced in the
// middle of a call stays alive until that call returns.
std::shared_ptr<const LogSink> current_sink;
std::atomic<bool> gl_off_by_choice{false};

std::string_view field_text(const GLogField& f) {
    // GLib marks a nul-terminated value with a negative length; any other length is taken as an
    // exact byte count.
    if (!f.value) return {};
    const auto* text = static_cast<const char*>(f.value);
    return f.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(f.length));
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize n_fields, gpointer) {
    std::string_view domain;
    std::string_view message;
    for (gsize i = 0; i < n_fields; ++i) {
        const std::string_view key = fields[i].key ? fields[i].key : "";
        if (key == "GLIB_DOMAIN") {
            domain = field_text(fields[i]);
        } else if (key == "MESSAGE") {
            message = field_text(fields[i]);
        }
    }
    try {
        emit_record(level_of_record(flags, domain, message), domain.empty() ? kNoDomainTarget : domain, message);
    } catch (...) {
        // A record that cannot be logged is lost; GLib's caller goes on.
    }
    // An error-level or fatal record ends the process, so it is also passed to GLib's default
    // writer, which writes it to the standard error stream before the abort.
    if ((flags & G_LOG_FLAG_FATAL) || (flags & G_LOG_LEVEL_ERROR)) {
        (void)g_log_writer_default(flags, fields, n_fields, nullptr);
    }
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void install_glib_log_writer() {
    std::call_once(writer_once, [] { g_log_set_writer_func(write_record, nullptr, nullptr); });
}

void set_record_sink(LogSink sink) {
    // An empty LogSink is stored as a null pointer, so emit_record drops records without calling
    // it.
    auto next = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
    std::lock_guard lock(sink_mu);
    current_sink = std::move(next);
}

void emit_record(LogLevel level, std::string_view target, std::string_view message) {
    std::shared_ptr<const LogSink> sink;
    {
        std::lock_guard lock(sink_mu);
        sink = current_sink;
    }
    // The sink is called without the lock held, so it can call emit_record or set_record_sink
    // itself without deadlocking.
    if (sink) (*sink)(level, target, message);
}

LogLevel level_of_glib(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return LogLevel::Error;
    if (flags & G_LOG_LEVEL_WARNING) return LogLevel::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return LogLevel::Info;
    return LogLevel::Debug;
}

void set_gl_off_by_choice(bool off) { gl_off_by_choice.store(off, std::memory_order_relaxed); }

LogLevel level_of_record(GLogLevelFlags flags, std::string_view domain, std::string_view message) {
    const LogLevel level = level_of_glib(flags);
    // All four tests must hold: a warning, with no domain, whose text begins with the engine's
    // prefix, while GL is off by choice. A warning that carries a domain keeps WARN.
    if (level == LogLevel::Warn && domain.empty() && message.starts_with(kEngineWithoutGlWarning) &&
        gl_off_by_choice.load(std::memory_order_relaxed)) {
        return LogLevel::Info;
    }
    return level;
}

}  // namespace quorvel::platform::gtk
