/*
 * Shows the updater's balloons and notices as OK message boxes and opens targets through
 * QDesktopServices.
 */
#include "updater/forms/qt_ui.h"

#include <QDesktopServices>
#include <QUrl>

namespace updater {

void QtUi::balloon(const std::string& title, const std::string& text, platform::Icon icon, int) {
    messageBox(title, text, platform::Buttons::Ok, icon);
}

void QtUi::notice(const std::string& title, const std::string& text) {
    messageBox(title, text, platform::Buttons::Ok, platform::Icon::Information);
}

bool QtUi::openWithDesktop(const std::string& target) {
    const QString text = qtText(target);
    // Text that contains "://" is taken as a URL; anything else is taken as a local file path.
    QUrl url = target.find("://") != std::string::npos ? QUrl(text) : QUrl::fromLocalFile(text);
    return QDesktopServices::openUrl(url);
}

}  // namespace updater
