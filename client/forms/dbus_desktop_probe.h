#pragma once
// The desktop probe of the automatic away presence where X11 cannot tell (Wayland sessions): the
// idle time from the desktop over the session bus, GNOME's idle monitor
// (org.gnome.Mutter.IdleMonitor) or the screen saver interface (org.freedesktop.ScreenSaver, KDE
// and others). A full-screen window in front cannot be seen this way.

#include <memory>

#include "client/contacts/auto_away.h"

namespace forms {

// The D-Bus probe when the session bus has one of the idle interfaces; else null.
std::unique_ptr<orvane::DesktopProbe> MakeDBusDesktopProbe();

// The probe of the GUI: on a Wayland session the D-Bus probe first (X11's idle time there counts
// only the input to X11 programs), elsewhere X11 first; the other one when the first is missing.
std::unique_ptr<orvane::DesktopProbe> MakeDesktopProbe();

}  // namespace forms
