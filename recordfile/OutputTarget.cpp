#include "recordfile/OutputTarget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int mostLinks = 40; // as the kernel follows at most 40 in one path

OutputTarget refused(const QString& path, const QString& why) {
    return {OutputTarget::Kind::File, path, why};
}

// Whether following the link at path is as safe as the kernel's protected_symlinks
// makes it for open(): the link is the user's own, or its folder is not a shared one, or
// the link is the folder owner's.
bool safeToFollow(const QString& path, const struct stat& link) {
    struct stat folder {};
    const QByteArray parent = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::stat(parent.constData(), &folder) != 0)
        return false;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

} // namespace

OutputTarget OutputTarget::of(const QString& named) {
    if (named == QLatin1String("-"))
        return {Kind::StandardOutput, {}, {}};
    struct stat status {};
    // Devices and FIFOs by what the name leads to, as the system's open() follows it
    // (/dev/stdout is a link into /proc that only open() can follow).
    if (::stat(QFile::encodeName(named).constData(), &status) == 0) {
        if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode))
            return {Kind::Stream, named, {}};
        if (S_ISDIR(status.st_mode))
            return refused(named, QStringLiteral("it is a folder"));
        if (S_ISBLK(status.st_mode))
            return refused(named, QStringLiteral("it is a block device, which is not "
                                                 "written into"));
        if (S_ISSOCK(status.st_mode))
            return refused(named, QStringLiteral("it is a socket"));
    }
    // A file: the name its links lead to, which may not exist yet.
    QString path = named;
    for (int links = 0; links < mostLinks; ++links) {
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISLNK(status.st_mode))
            return {Kind::File, path, {}};
        if (!safeToFollow(path, status))
            return refused(named, QStringLiteral("it is a symbolic link that another user made "
                                                 "in a folder shared with others"));
        const QString target = QFileInfo(path).symLinkTarget();
        if (target.isEmpty())
            return refused(named, QStringLiteral("its symbolic link cannot be read"));
        path = target;
    }
    return refused(named, QStringLiteral("its symbolic links lead round in a loop"));
}
