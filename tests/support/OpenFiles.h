#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

// What this process's descriptors lead to, as /proc names them: a file's path, with
// " (deleted)" after it once the file has been removed from its folder.
inline QStringList openFiles() {
    QStringList targets;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& entry : descriptors.entryList(QDir::Files | QDir::System))
        targets << QFile::symLinkTarget(descriptors.filePath(entry));
    return targets;
}
