/*
 * Reads the session idle time from the desktop over the session D-Bus for the automatic away
 * presence. A fixed list of idle interfaces is tried in order, and the first one that actually
 * answers a call becomes the source of the probe. The probe asks again on each idleMs call and
 * never knows about full-screen windows. The factory chooses between this probe and the system
 * probe according to whether the session runs on Wayland.
 */
#include "dbus_desktop_probe.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariant>
#include <cstdlib>
#include <cstring>

namespace forms {
namespace {

struct IdleSource {
    const char* service;
    const char* path;
    const char* interface;
    const char* method;
};

// Tried in this order, so where both answer the GNOME monitor wins.
constexpr IdleSource kSources[] = {
    {"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
     "GetIdletime"},
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
     "GetSessionIdleTime"},
};

// The bus call is answered by the desktop at once; a desktop that hangs must not hold the main
// thread for long.
constexpr int kCallTimeoutMs = 250;

// Gives no value when the bus is not connected, the call fails or passes the 250 ms timeout, the
// reply has no arguments, or its first argument is not an unsigned 64-bit number.
std::optional<std::uint64_t> askIdle(const IdleSource& source) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(source.service, source.path, source.interface, source.method);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    bool ok = false;
    const qulonglong value = reply.arguments().first().toULongLong(&ok);
    if (!ok) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

class DBusDesktopProbe final : public orvane::DesktopProbe {
public:
    explicit DBusDesktopProbe(const IdleSource& source) : source_(source) {}
    std::optional<std::uint64_t> idleMs() override { return askIdle(source_); }
    std::optional<bool> fullScreenInFront() override { return std::nullopt; }

private:
    // Refers to an element of the static kSources table, which lasts for the whole program.
    const IdleSource& source_;
};

// Counts as Wayland when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is exactly "wayland".
bool waylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return std::getenv("WAYLAND_DISPLAY") || (type && std::strcmp(type, "wayland") == 0);
}

}  // namespace

// Each source is tested with a real blocking call, so making the probe can wait up to 250 ms per
// source.
std::unique_ptr<orvane::DesktopProbe> MakeDBusDesktopProbe() {
    for (const IdleSource& source : kSources)
        if (askIdle(source)) return std::make_unique<DBusDesktopProbe>(source);
    return nullptr;
}

// Returns null when neither kind of probe is available.
std::unique_ptr<orvane::DesktopProbe> MakeDesktopProbe() {
    if (waylandSession()) {
        if (auto probe = MakeDBusDesktopProbe()) return probe;
        return orvane::MakeSystemDesktopProbe();
    }
    if (auto probe = orvane::MakeSystemDesktopProbe()) return probe;
    return MakeDBusDesktopProbe();
}

}  // namespace forms
