// fake-desktop-services FILE [IDLE_MS]: desktop services for the tests on the session bus. It
// takes the name org.freedesktop.Notifications and appends one line per notification to FILE
// ("app|summary|body|urgency|timeout"); with IDLE_MS it also takes org.freedesktop.ScreenSaver and
// answers GetSessionIdleTime with it; with a third argument PICTURE it also plays the screenshot
// portal (org.freedesktop.portal.Desktop), answering each request with the file PICTURE ("refuse":
// the user cancelled). Prints "ready" once the names are its own.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QUrl>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>
#include <memory>

class Notifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit Notifications(QString file) : file_(std::move(file)) {}

public slots:
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int timeout) {
        QFile out(file_);
        if (out.open(QIODevice::Append)) {
            const QString line = QStringList{app, summary, body, QString::number(hints.value("urgency").toInt()),
                                             QString::number(timeout)}.join('|') + '\n';
            out.write(line.toUtf8());
        }
        return ++last_;
    }
    QStringList GetCapabilities() { return {"body"}; }

private:
    QString file_;
    uint last_ = 0;
};

class ScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    explicit ScreenSaver(uint idleMs) : idleMs_(idleMs) {}

public slots:
    uint GetSessionIdleTime() { return idleMs_; }

private:
    uint idleMs_;
};

class Portal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
public:
    explicit Portal(QString picture) : picture_(std::move(picture)) {}

public slots:
    QDBusObjectPath Screenshot(const QString&, const QVariantMap& options) {
        QString sender = message().service().mid(1);
        sender.replace('.', '_');
        const QString handle =
            "/org/freedesktop/portal/desktop/request/" + sender + "/" + options.value("handle_token").toString();
        // The reply first, then the answer on the request object, as a portal does.
        setDelayedReply(true);
        connection().send(message().createReply(QVariant::fromValue(QDBusObjectPath(handle))));
        QDBusMessage response = QDBusMessage::createSignal(handle, "org.freedesktop.portal.Request", "Response");
        const bool refused = picture_ == "refuse";
        response << uint(refused ? 1 : 0)
                 << QVariantMap{{"uri", refused ? QString() : QUrl::fromLocalFile(picture_).toString()}};
        connection().send(response);
        return {};
    }

private:
    QString picture_;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    Notifications service(QString::fromLocal8Bit(argv[1]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots) ||
        !bus.registerService("org.freedesktop.Notifications")) {
        std::fprintf(stderr, "fake-desktop-services: cannot take the notification name\n");
        return 1;
    }
    std::unique_ptr<ScreenSaver> screenSaver;
    if (argc > 2) {
        screenSaver = std::make_unique<ScreenSaver>(QString(argv[2]).toUInt());
        if (!bus.registerObject("/org/freedesktop/ScreenSaver", screenSaver.get(), QDBusConnection::ExportAllSlots) ||
            !bus.registerService("org.freedesktop.ScreenSaver")) {
            std::fprintf(stderr, "fake-desktop-services: cannot take the screen saver name\n");
            return 1;
        }
    }
    std::unique_ptr<Portal> portal;
    if (argc > 3) {
        portal = std::make_unique<Portal>(QString::fromLocal8Bit(argv[3]));
        if (!bus.registerObject("/org/freedesktop/portal/desktop", portal.get(), QDBusConnection::ExportAllSlots) ||
            !bus.registerService("org.freedesktop.portal.Desktop")) {
            std::fprintf(stderr, "fake-desktop-services: cannot take the portal name\n");
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_desktop_services.moc"
