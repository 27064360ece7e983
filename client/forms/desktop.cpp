/*
 * Small helpers that start desktop programs as detached processes with argument lists and no
 * shell, plus a converter from pipe-separated file filters to Qt's dialog filter form.
 */
#include "desktop.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace forms {

void playSoundFile(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isFile()) return;
    // The lookup is static, so it runs once per process and an aplay installed later is not
    // noticed.
    static const QString player = QStandardPaths::findExecutable(QStringLiteral("aplay"));
    if (player.isEmpty()) return;
    // "--" ends aplay's options, so a path beginning with '-' is still read as a file.
    QProcess::startDetached(player, {QStringLiteral("-q"), QStringLiteral("--"), path});
}

bool openWithDesktop(const QString& target) {
    QString argument = target.trimmed();
    if (argument.isEmpty()) return false;
    // A name starting with '-' would be read as an option by the opener.
    if (argument.startsWith('-')) argument.prepend(QStringLiteral("./"));
    return QProcess::startDetached(QStringLiteral("xdg-open"), {argument});
}

QString qtFileFilter(const QString& pipeFilter) {
    const QStringList parts = pipeFilter.split('|');
    QStringList filters;
    // Reads description and pattern pairs; "Sound(*.wav)|*.wav;*.mp3" becomes "Sound (*.wav
    // *.mp3)", and a trailing description without patterns is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        QString patterns = parts[i + 1].split(';', Qt::SkipEmptyParts).join(' ').trimmed();
        // Descriptions often carry their patterns already: "声音文件(*.wav)".
        int bracket = description.indexOf('(');
        // A bracket at position 0 would leave no description, so in that case the text is kept
        // whole.
        if (bracket > 0) description = description.left(bracket).trimmed();
        filters << QStringLiteral("%1 (%2)").arg(description, patterns);
    }
    // Input with no complete pair is passed through unchanged.
    if (filters.isEmpty() && !pipeFilter.isEmpty()) filters << pipeFilter;
    return filters.join(QStringLiteral(";;"));
}

}  // namespace forms
