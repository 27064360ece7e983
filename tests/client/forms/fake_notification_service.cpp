// fake-notification-service FILE: a notification service for the tests. It takes the name
// org.freedesktop.Notifications on the session bus, appends one line per notification to FILE
// ("app|summary|body|urgency|timeout") and prints "ready" once the name is its own.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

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

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    Notifications service(QString::fromLocal8Bit(argv[1]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots) ||
        !bus.registerService("org.freedesktop.Notifications")) {
        std::fprintf(stderr, "fake-notification-service: cannot take the name\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_notification_service.moc"
