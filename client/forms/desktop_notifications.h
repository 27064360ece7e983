#pragma once
// Notices through the desktop's notification service (org.freedesktop.Notifications on the session
// bus), where one runs or can be started by the bus; the client's own notice window is the fallback.

#include <QString>

namespace forms {

enum class NotificationUrgency { Low = 0, Normal = 1, Critical = 2 };

class DesktopNotifications {
public:
    // Whether a notification service runs on the session bus or can be started by it.
    static bool available();
    // Sends one notification; false when there is no session bus or no service (nothing was shown).
    // `timeoutMs` < 0 leaves the time to the service. The call does not wait for the service.
    static bool notify(const QString& title, const QString& text, NotificationUrgency urgency, int timeoutMs);
};

}  // namespace forms
