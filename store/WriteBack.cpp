#include "store/WriteBack.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cstdio>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Makes the renames in the folder durable, as SQLite does for its own files.
void syncFolder(const QString& folder) {
#ifndef Q_OS_WIN
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
#else
    Q_UNUSED(folder);
#endif
}

void removeCopy(const QString& path) {
    for (const QString& suffix :
         {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
}

} // namespace

WriteBack::WriteBack(sqlite::Connection& source, const QString& path, const FileIdentity& ours)
    : path_(path)
    , ours_(ours) {
    QTemporaryFile file(path + QStringLiteral(".writing-back-XXXXXX"));
    file.setAutoRemove(false);
    if (!file.open())
        throw sqlite::Error(
            QStringLiteral("no new file can be made beside it (%1)").arg(file.errorString()));
    copyPath_ = file.fileName();
    file.close();
    try {
        copy_ =
            std::make_unique<sqlite::Connection>(copyPath_, sqlite::Connection::Mode::ReadWrite);
        backup_ = std::make_unique<sqlite::Backup>(*copy_, source);
    } catch (...) {
        backup_.reset();
        copy_.reset();
        removeCopy(copyPath_);
        throw;
    }
}

WriteBack::~WriteBack() {
    backup_.reset();
    copy_.reset();
    if (!copyPath_.isEmpty())
        removeCopy(copyPath_);
}

bool WriteBack::step(int pages) {
    return backup_->step(pages);
}

QString WriteBack::place() {
    // The copy's last step committed and synced it; closing leaves the file alone.
    backup_.reset();
    copy_.reset();

    // The path is free when nothing stands there, or only the file this copy came from,
    // and no log or index is left beside it: the station removed its own when it noticed
    // that the file had gone, so any found now belong to another file.
    const StoreFileSet now = StoreFileSet::at(path_);
    const bool logsGone = !now.log.exists && !now.index.exists;
    QString target;
    if (logsGone && !now.file.exists && QFile::rename(copyPath_, path_))
        target = path_;
    else if (logsGone && now.file.exists && now.file == ours_ &&
             std::rename(QFile::encodeName(copyPath_).constData(),
                         QFile::encodeName(path_).constData()) == 0)
        target = path_;
    else {
        target = keptName(path_);
        if (!QFile::rename(copyPath_, target))
            throw sqlite::Error(
                QStringLiteral("the copy %1 cannot be renamed to %2")
                    .arg(QDir::toNativeSeparators(copyPath_), QDir::toNativeSeparators(target)));
    }
    copyPath_.clear();
    syncFolder(QFileInfo(path_).absolutePath());
    return target;
}

QString WriteBack::keptName(const QString& path) {
    const QFileInfo info(path);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    const QString stem =
        info.dir().filePath(info.completeBaseName() + QStringLiteral("-kept-") + stamp);
    QString name = stem + suffix;
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = stem + u'-' + QString::number(n) + suffix;
    return name;
}
