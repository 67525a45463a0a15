#include "records/StoreFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace {

const QByteArray sqliteHeader("SQLite format 3\0", 16);
// Both Access engines put their name at offset 4 of the first page.
const QByteArray jetName("Standard Jet DB\0", 16);
const QByteArray aceName("Standard ACE DB\0", 16);

// How the records of an old Access log come over, with mdbtools' mdb-export.
QString bringingRecordsOver() {
    return QStringLiteral(". To bring its records over, run mdb-export brel.mdb log > old.csv "
                          "in its folder, move brel.mdb aside, then run calvenor-log import "
                          "old.csv");
}

} // namespace

StoreFile StoreFile::inspect(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return {Kind::Missing, {}};
    if (!info.exists())
        return {Kind::DanglingLink, info.symLinkTarget()};
    if (!info.isFile())
        return {Kind::NotAFile, {}};

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {Kind::Unreadable, file.errorString()};
    const QByteArray head = file.read(20);
    if (head.isEmpty() && file.error() != QFileDevice::NoError)
        return {Kind::Unreadable, file.errorString()};

    if (head.isEmpty() || head.startsWith(sqliteHeader))
        return {Kind::Sqlite, {}};
    if (head.mid(4, 16) == jetName)
        return {Kind::AccessJet, {}};
    if (head.mid(4, 16) == aceName)
        return {Kind::AccessAce, {}};
    return {Kind::Other, {}};
}

QString StoreFile::refusal() const {
    switch (kind) {
    case Kind::Missing:
    case Kind::Sqlite:
        return {};
    case Kind::AccessJet:
        return QStringLiteral("it is a Microsoft Access (Jet) database, and the station keeps "
                              "its records in an SQLite database") +
               bringingRecordsOver();
    case Kind::AccessAce:
        return QStringLiteral("it is a Microsoft Access (ACE) database, and the station keeps "
                              "its records in an SQLite database") +
               bringingRecordsOver();
    case Kind::Other:
        return QStringLiteral("it is not an SQLite database");
    case Kind::NotAFile:
        return QStringLiteral("it is not a file");
    case Kind::DanglingLink:
        return QStringLiteral("it is a symbolic link to %1, which does not exist").arg(problem);
    case Kind::Unreadable:
        return QStringLiteral("it cannot be read (%1)").arg(problem);
    }
    return {};
}

FileIdentity FileIdentity::of(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return {true, std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
}

StoreFileSet StoreFileSet::at(const QString& path) {
    return {FileIdentity::of(path), FileIdentity::of(logPath(path)),
            FileIdentity::of(indexPath(path))};
}
