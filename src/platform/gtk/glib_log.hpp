#pragma once
// The records of GLib and of every library built on it (GTK, GDK, GdkPixbuf,
// WebKitGTK, libsoup), together with the shell's own, routed to one LogSink
// for the whole process.
//
// GLib takes one writer per process, for good: install_glib_log_writer()
// puts ours in place once (later calls do nothing). From then on every GLib
// record goes to the sink set last with set_record_sink(), with its log
// domain as the target ("default" for a record without one); while no sink
// is set records are dropped. A fatal record also goes to the standard error
// stream, since the process aborts before the program's log could write it.
//
// Any thread.

#include <glib.h>

#include <string_view>

#include "platform/shell.hpp"

namespace quorvel::platform::gtk {

// The target of GLib records that name no log domain.
inline constexpr std::string_view kNoDomainTarget = "default";

void install_glib_log_writer();

// Replaces the sink; an empty one drops every record from now on.
void set_record_sink(LogSink sink);

// Hands one record to the current sink; without one it is dropped.
void emit_record(LogLevel level, std::string_view target, std::string_view message);

// GLib's levels on ours: error and critical are errors, warning a warning,
// message and info are info, debug is debug.
LogLevel level_of_glib(GLogLevelFlags flags);

// How the web engine begins the warning it gives on every start while GDK's
// GL is off (GDK's own reason follows, in the user's language).
inline constexpr std::string_view kEngineWithoutGlWarning =
    "Disabled hardware acceleration because GTK failed to initialize GL:";

// Whether GDK's GL is off by choice (the shell turns it off unless the user's
// GDK_GL says otherwise). While it is, the engine's warning above reports the
// chosen state, not a fault, and is logged as INFO: a warning on every start
// would teach users to overlook warnings. Any thread.
void set_gl_off_by_choice(bool off);

// The level a GLib record is logged at: level_of_glib(), except for the
// engine's warning above while GL is off by choice.
LogLevel level_of_record(GLogLevelFlags flags, std::string_view domain, std::string_view message);

}  // namespace quorvel::platform::gtk
