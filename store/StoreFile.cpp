#include "store/StoreFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <memory>
#include <sqlite3.h>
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

// The first `bytes` bytes of the file, or fewer if it is shorter; empty with `problem` set
// when it cannot be read.
//
// They are read through SQLite's own file layer, never through a descriptor of our own:
// locks on a file belong to the process, and closing any descriptor of the file drops all
// of them, those of every connection this process has open to it included. A station that
// lost its lock that way would log on as if it held it, and the next program to close a
// connection to the file (the sqlite3 shell, say) would take the file for unused,
// checkpoint it and remove its write-ahead log beneath the station; another could switch
// it out of write-ahead mode. SQLite keeps a descriptor of a file that this process holds
// locks on open until the locks are released.
QByteArray readHead(const QString& path, int bytes, QString& problem) {
    sqlite3* db = nullptr;
    // An absolute path: SQLite reads ":memory:" and "file:" names its own way.
    int code = sqlite3_open_v2(QFile::encodeName(QFileInfo(path).absoluteFilePath()).constData(),
                               &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> connection(db, sqlite3_close_v2);
    sqlite3_file* file = nullptr;
    if (code == SQLITE_OK)
        code = sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file);
    if (code == SQLITE_OK && (file == nullptr || file->pMethods == nullptr))
        code = SQLITE_CANTOPEN;
    sqlite3_int64 size = 0;
    if (code == SQLITE_OK)
        code = file->pMethods->xFileSize(file, &size);
    QByteArray head(int(std::min<sqlite3_int64>(size, bytes)), '\0');
    if (code == SQLITE_OK && !head.isEmpty())
        code = file->pMethods->xRead(file, head.data(), int(head.size()), 0);
    if (code == SQLITE_OK)
        return head;
    const int systemError = db != nullptr ? sqlite3_system_errno(db) : 0;
    problem = systemError != 0 ? QString::fromLocal8Bit(std::strerror(systemError))
                               : QString::fromUtf8(sqlite3_errstr(code));
    return {};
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

    QString problem;
    const QByteArray head = readHead(path, 20, problem);
    if (!problem.isEmpty())
        return {Kind::Unreadable, problem};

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
