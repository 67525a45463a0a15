#include "settings/StationFiles.h"

#include <QCoreApplication>
#include <QDir>

StationFiles StationFiles::locate(const QString& programFolder) {
    const QDir folder(programFolder);
    return {QDir::toNativeSeparators(folder.filePath(QStringLiteral("brel.mdb"))),
            QDir::toNativeSeparators(folder.filePath(QStringLiteral("calvenor.ini")))};
}

StationFiles StationFiles::forThisProgram() {
    return locate(QCoreApplication::applicationDirPath());
}
