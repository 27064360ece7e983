#include "skin.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace forms {

QString skinStyleSheet(const QString& skinIni) {
    if (!QFileInfo(skinIni).isFile()) return {};
    QSettings ini(skinIni, QSettings::IniFormat);
    const QString sheetName = ini.value("Skin/StyleSheet", "style.qss").toString();
    // The sheet sits beside skin.ini; a name with a path in it is not followed.
    if (sheetName.contains('/') || sheetName.contains("..")) return {};
    QFile sheet(QFileInfo(skinIni).dir().filePath(sheetName));
    if (!sheet.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(sheet.readAll());
    ini.beginGroup("Colors");
    // Longer names first so that @AccentDark is not taken for @Accent followed by "Dark".
    QStringList names = ini.childKeys();
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& name : names) text.replace('@' + name, ini.value(name).toString());
    return text;
}

bool applySkin(const QString& skinIni) {
    const QString sheet = skinStyleSheet(skinIni);
    if (sheet.isEmpty()) return false;
    qApp->setStyleSheet(sheet);
    return true;
}

}  // namespace forms
