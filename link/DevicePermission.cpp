#include "link/DevicePermission.h"

#include <QFile>
#include <QVector>
#include <algorithm>
#include <cstring>

#ifndef Q_OS_WIN
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString devicePermissionHint(const QString& device) {
#ifdef Q_OS_WIN
    Q_UNUSED(device);
    return {};
#else
    struct stat status {};
    if (::stat(QFile::encodeName(device).constData(), &status) != 0 || status.st_gid == 0)
        return {};
    if ((status.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return {};
    const group* owner = ::getgrgid(status.st_gid);
    if (!owner || !owner->gr_name)
        return {};
    const QString name = QString::fromLocal8Bit(owner->gr_name);

    QVector<gid_t> groups(std::max(::getgroups(0, nullptr), 0));
    groups.resize(std::max(::getgroups(int(groups.size()), groups.data()), 0));
    if (status.st_gid == ::getegid() || groups.contains(status.st_gid))
        return {};

    // The group database lists the user, but this session was started before it did.
    const passwd* user = ::getpwuid(::geteuid());
    bool listed = false;
    for (char** member = owner->gr_mem; user && member && *member; ++member)
        listed = listed || std::strcmp(*member, user->pw_name) == 0;
    if (listed)
        return QStringLiteral(", which belongs to the group %1. This user joined %1 after "
                              "logging in: log out and in again")
            .arg(name);
    return QStringLiteral(", which belongs to the group %1. To be allowed: "
                          "sudo adduser $USER %1, then log out and in again")
        .arg(name);
#endif
}
