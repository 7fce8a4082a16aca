/*
 * Finds the manual by trying one file name in an ordered list of folders, and words the message
 * for when it cannot be shown. HelpNotShownText needs the same list that was searched, since it
 * prints those folders.
 */
#include "shell/HelpFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
const QString kHelpName = QStringLiteral("Lumido.hlp");
}

QStringList HelpSearchDirs() {
    QStringList dirs;
    const QDir binDir(QCoreApplication::applicationDirPath());
    // Taken from the binary's own folder, so the install prefix can be anywhere: /usr/bin gives
    // /usr/share/lumido.
    dirs << QDir::cleanPath(binDir.filePath(QStringLiteral("../share/lumido")));
    for (const QString& data :
         QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        dirs << QDir(data).filePath(QStringLiteral("lumido"));
#ifdef LUMIDO_SOURCE_TREE
    // A build that has not been installed finds the manual in its sources.
    const QDir source(QStringLiteral(LUMIDO_SOURCE_TREE));
    dirs << source.filePath(QStringLiteral("data")) << source.filePath(QStringLiteral("docs"));
#endif
    return dirs;
}

QString FindHelpFile(const QStringList& dirs) {
    for (const QString& dir : dirs) {
        const QFileInfo file(QDir(dir).filePath(kHelpName));
        // A folder of that name or an unreadable file is passed over and the search goes on.
        if (file.isFile() && file.isReadable())
            return file.absoluteFilePath();
    }
    return {};
}

QString HelpNotShownText(const QString& manual, const QStringList& dirs) {
    if (manual.isEmpty()) {
        QStringList shown;
        for (const QString& dir : dirs)
            shown << QDir::toNativeSeparators(dir);
        // Both values go in with one arg call, so a %2 in a folder's name is not filled in.
        return QStringLiteral("The manual %1 was not found. It is looked for in:\n\n%2")
            .arg(kHelpName, shown.join(QLatin1Char('\n')));
    }
    return QStringLiteral(
               "No viewer could be started for the manual. Open it in a web browser:\n\n%1")
        .arg(QDir::toNativeSeparators(manual));
}
