#pragma once
// Every X11 and GDK header the backend uses, in one place. Xlib defines
// `Status` as a macro, which would rename our own quorvel::Status in every
// file that includes it; all X headers are read here first and the macro is
// dropped after them (Xlib's own Status is a plain int).

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#undef Status
