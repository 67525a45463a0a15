#include "recordfile/PartFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace {

QString reasonOf(int error) {
    return error == ENOSPC ? QStringLiteral("the disk is full")
                           : QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

PartFile::PartFile(const QString& destination)
    : destination_(destination)
    , folder_(QFileInfo(destination)
                  .absoluteDir()
                  .filePath(QLatin1String(folderPrefix) + QStringLiteral("XXXXXX"))) {
    if (!folder_.isValid()) {
        reason_ = folder_.errorString();
        return;
    }
    path_ = QDir(folder_.path()).filePath(QFileInfo(destination).fileName());
}

bool PartFile::commit(Replace replace) {
    const QByteArray from = QFile::encodeName(path_);
    const QByteArray to = QFile::encodeName(destination_);
    const int moved = replace == Replace::Never ? ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD,
                                                              to.constData(), RENAME_NOREPLACE)
                                                : std::rename(from.constData(), to.constData());
    if (moved != 0) {
        reason_ = errno == EEXIST ? QStringLiteral("a file of that name exists already")
                                  : reasonOf(errno);
        return false;
    }
    return true;
}
