/*
 * Sends desktop notices as D-Bus method calls on the session bus. available() accepts a
 * notification service that is registered now or that the bus can activate, and treats a failed
 * query of activatable names as unavailable. notify() checks that first, then builds one Notify
 * call and sends it without waiting for the reply.
 */
#include "desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace forms {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

}  // namespace

bool DesktopNotifications::available() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    QDBusConnectionInterface* names = bus.interface();
    if (names->isServiceRegistered(kService).value()) return true;
    const QDBusReply<QStringList> activatable = names->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(kService);
}

bool DesktopNotifications::notify(const QString& title, const QString& text, NotificationUrgency urgency,
                                  int timeoutMs) {
    if (!available()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
    QVariantMap hints;
    hints.insert("urgency", QVariant::fromValue(static_cast<uchar>(urgency)));
    hints.insert("desktop-entry", QString("lumafon"));
    // Notify takes its arguments in this order: application name, replaces-id 0 (a new notice),
    // icon, summary, body, no actions, the hints, and the timeout. Any negative timeout is sent as
    // -1.
    call << QString("Lumafon") << 0u << QString("lumafon") << title << text << QStringList() << hints
         << static_cast<qint32>(timeoutMs < 0 ? -1 : timeoutMs);
    // Fire and forget: the service answers with an id the client has no use for.
    return QDBusConnection::sessionBus().send(call);
}

}  // namespace forms
