#pragma once
// A picture of the whole screen through the desktop portal (org.freedesktop.portal.Screenshot on
// the session bus), for desktops where a program may not read the screen itself (Wayland). The
// portal answers later with a file, which the picture is read from.

#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

namespace forms {

class PortalScreenshot : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const QImage&)>;
    // Asks the portal for a screenshot; `done` runs once on the GUI thread with the picture, or with
    // a null picture when there is no portal, the user refused or the file could not be read.
    static void take(Done done);

private slots:
    void response(uint code, const QVariantMap& results);

private:
    PortalScreenshot(Done done, QString handle);
    void finish(const QImage& picture);

    Done done_;
    QString handle_;
};

}  // namespace forms
