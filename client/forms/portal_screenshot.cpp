#include "portal_screenshot.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

namespace forms {
namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Screenshot";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
// The user may be asked by the desktop; the answer comes when he has chosen.
constexpr int kAnswerLimitMs = 120000;

}  // namespace

PortalScreenshot::PortalScreenshot(Done done, QString handle) : done_(std::move(done)), handle_(std::move(handle)) {}

void PortalScreenshot::take(Done done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return done(QImage());
    // The request's object path is known in advance from the sender's name and a token, so the
    // answer is subscribed to before the call (a fast portal answers before the call returns).
    const QString token = QString("lumafon%1").arg(QRandomGenerator::global()->generate());
    QString sender = bus.baseService().mid(1);
    sender.replace('.', '_');
    const QString handle = QString("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    auto* request = new PortalScreenshot(std::move(done), handle);
    bus.connect(kService, handle, kRequest, "Response", request, SLOT(response(uint, QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Screenshot");
    call << QString() << QVariantMap{{"handle_token", token}, {"interactive", false}};
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage) return request->finish(QImage());
    // An older portal names its own request path: listen there too.
    if (!reply.arguments().isEmpty()) {
        const QString given = reply.arguments().first().value<QDBusObjectPath>().path();
        if (!given.isEmpty() && given != handle) {
            bus.disconnect(kService, handle, kRequest, "Response", request, SLOT(response(uint, QVariantMap)));
            request->handle_ = given;
            bus.connect(kService, given, kRequest, "Response", request, SLOT(response(uint, QVariantMap)));
        }
    }
    QTimer::singleShot(kAnswerLimitMs, request, [request] { request->finish(QImage()); });
}

void PortalScreenshot::response(uint code, const QVariantMap& results) {
    QImage picture;
    const QUrl uri(results.value("uri").toString());
    // The file is the portal's (some keep it in the user's pictures folder): it is read, not removed.
    if (code == 0 && uri.isLocalFile()) picture.load(uri.toLocalFile());
    finish(picture);
}

void PortalScreenshot::finish(const QImage& picture) {
    QDBusConnection::sessionBus().disconnect(kService, handle_, kRequest, "Response", this,
                                             SLOT(response(uint, QVariantMap)));
    if (done_) {
        Done done = std::move(done_);
        done_ = nullptr;
        done(picture);
    }
    deleteLater();
}

}  // namespace forms
