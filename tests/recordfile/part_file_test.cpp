#include "recordfile/Failures.h"
#include "recordfile/OutputFile.h"
#include "recordfile/PartFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

struct stat statusOf(const QString& path, bool followLinks = true) {
    struct stat status {};
    const QByteArray name = QFile::encodeName(path);
    if ((followLinks ? ::stat(name.constData(), &status) : ::lstat(name.constData(), &status)) != 0)
        status.st_mode = 0;
    return status;
}

// A run of the tool killed while it writes `destination`: a process that starts the
// part file, writes into it and ends without cleaning up.
void killedWhileWriting(const QString& destination, const QByteArray& bytes) {
    const pid_t child = ::fork();
    if (child == 0) {
        PartFile part(destination);
        QFile file(part.path());
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        file.close();
        ::_exit(part.valid() ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The system calls PartFile moves a finished file with when the name must be free, failing
// with these errors (0: the real call).
int renameError = 0;
int linkError = 0;

int renameFailing(const char* from, const char* to) {
    if (renameError == 0)
        return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    errno = renameError;
    return -1;
}

int linkFailing(const char* from, const char* to) {
    if (linkError == 0)
        return ::link(from, to);
    errno = linkError;
    return -1;
}

bool root() {
    return ::geteuid() == 0;
}

} // namespace

// A file that appears only whole: where it goes, what a killed run leaves, and how it is
// moved to a name that must be free on file systems without RENAME_NOREPLACE.
class PartFileTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void writesIntoWhatIsThere_data();
    void writesIntoWhatIsThere();
    void refusesWhatIsNoFile_data();
    void refusesWhatIsNoFile();
    void anotherUsersLinkInASharedFolderIsNotFollowed();
    void aNameThatMustBeFreeWithoutRenameNoReplace_data();
    void aNameThatMustBeFreeWithoutRenameNoReplace();
    void leftoversOfKilledRunsAndNoOthersAreRemoved();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void PartFileTest::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void PartFileTest::cleanup() {
    PartFile::noReplaceCalls() = {renameFailing, linkFailing};
    renameError = linkError = 0;
}

// What -o names, and what an export written there leaves: a file is replaced whole, a
// link is followed to its file and kept, a device or a FIFO is written into and stays
// what it is. Both ways of writing: CSV straight into the output, a workbook through a
// part file that is moved or copied there at the end.
void PartFileTest::writesIntoWhatIsThere_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("throughPart");
    for (const bool part : {false, true}) {
        const char* way = part ? ", through a part file" : ", straight";
        for (const char* kind : {"a new file", "a file", "a symbolic link", "a dangling link",
                                 "a chain of links", "a FIFO", "a character device"})
            QTest::newRow(qPrintable(QString::fromLatin1(kind) + QLatin1String(way)))
                << QString::fromLatin1(kind) << part;
    }
}

void PartFileTest::writesIntoWhatIsThere() {
    QFETCH(QString, kind);
    QFETCH(bool, throughPart);
    const QString named = dir->filePath(QStringLiteral("out.csv"));
    const QString target = dir->filePath(QStringLiteral("live.csv"));
    QString written = named; // where the bytes must end up
    mode_t type = S_IFREG;   // what named must be afterwards
    if (kind == QLatin1String("a file")) {
        writeFile(named, "old contents");
    } else if (kind == QLatin1String("a symbolic link")) {
        writeFile(target, "old contents");
        QVERIFY(QFile::link(target, named));
        written = target;
        type = S_IFLNK;
    } else if (kind == QLatin1String("a dangling link")) {
        QVERIFY(QFile::link(QStringLiteral("live.csv"), named));
        written = target;
        type = S_IFLNK;
    } else if (kind == QLatin1String("a chain of links")) {
        writeFile(target, "old contents");
        QVERIFY(QFile::link(QStringLiteral("live.csv"), dir->filePath(QStringLiteral("mid"))));
        QVERIFY(QFile::link(QStringLiteral("mid"), named));
        written = target;
        type = S_IFLNK;
    } else if (kind == QLatin1String("a FIFO")) {
        QCOMPARE(::mkfifo(QFile::encodeName(named).constData(), 0600), 0);
        type = S_IFIFO;
    } else if (kind == QLatin1String("a character device")) {
        if (!root())
            QSKIP("making a device node needs root");
        // The null device, made here: a failing export then replaces this one only.
        QCOMPARE(::mknod(QFile::encodeName(named).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
        type = S_IFCHR;
    }
    QByteArray read;
    std::thread reader;
    if (type == S_IFIFO)
        reader = std::thread([&] { read = readFile(named); });
    const QStringList before = entriesOf(dir->path());
    const QByteArray bytes = "Sr No,TimeAndDate\r\n1,2026-12-22T10:00:00+01:00\r\n";
    if (throughPart) {
        PartFile part(named);
        QVERIFY2(part.valid(), qPrintable(part.reason()));
        writeFile(part.path(), bytes);
        QVERIFY2(part.commit(), qPrintable(part.reason()));
    } else {
        OutputFile output = OutputFile::create(named);
        output.write(bytes.toStdString());
        output.commit();
    }
    if (reader.joinable())
        reader.join();

    QCOMPARE(statusOf(named, false).st_mode & S_IFMT, type);
    if (type == S_IFCHR) {
        QCOMPARE(statusOf(named).st_rdev, makedev(1, 3));
    } else if (type == S_IFIFO) {
        QCOMPARE(read, bytes);
    } else {
        QCOMPARE(readFile(written), bytes);
        QCOMPARE(statusOf(written, false).st_mode & S_IFMT, mode_t(S_IFREG));
    }
    // Nothing else is left beside it.
    QStringList expected = before;
    if (kind == QLatin1String("a new file"))
        expected = QStringList{QStringLiteral("out.csv")};
    if (kind == QLatin1String("a dangling link"))
        expected = QStringList{QStringLiteral("live.csv"), QStringLiteral("out.csv")};
    QCOMPARE(entriesOf(dir->path()), expected);
}

void PartFileTest::refusesWhatIsNoFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a folder") << "folder"
                              << "it is a folder";
    QTest::newRow("a loop of links") << "loop"
                                     << "its symbolic links lead round in a loop";
    QTest::newRow("a block device") << "block"
                                    << "it is a block device";
}

void PartFileTest::refusesWhatIsNoFile() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString named = dir->filePath(QStringLiteral("out"));
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(named));
    } else if (kind == QLatin1String("loop")) {
        QVERIFY(QFile::link(QStringLiteral("other"), named));
        QVERIFY(QFile::link(QStringLiteral("out"), dir->filePath(QStringLiteral("other"))));
    } else {
        if (!root())
            QSKIP("making a device node needs root");
        // A block device that no disk stands behind.
        QCOMPARE(::mknod(QFile::encodeName(named).constData(), S_IFBLK | 0600, makedev(7, 250)), 0);
    }
    const QStringList before = entriesOf(dir->path());
    PartFile part(named);
    QVERIFY(!part.valid());
    QVERIFY2(part.reason().contains(reason), qPrintable(part.reason()));
    try {
        OutputFile::create(named);
        QFAIL("written");
    } catch (const WriteFailure& failure) {
        QVERIFY2(QString::fromUtf8(failure.what()).contains(reason), failure.what());
    }
    QCOMPARE(entriesOf(dir->path()), before);
}

// In a folder that all may write and that is sticky (/tmp), a link that another user made
// there could make the user's export overwrite any file of the user's: it is not followed.
void PartFileTest::anotherUsersLinkInASharedFolderIsNotFollowed() {
    if (!root())
        QSKIP("a link of another user needs root to make");
    const QString shared = dir->filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(shared));
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString precious = dir->filePath(QStringLiteral("precious"));
    writeFile(precious, "the user's own");
    const QString named = QDir(shared).filePath(QStringLiteral("out.csv"));
    QVERIFY(QFile::link(precious, named));
    const passwd* nobody = ::getpwnam("nobody");
    QVERIFY(nobody != nullptr);
    QCOMPARE(::lchown(QFile::encodeName(named).constData(), nobody->pw_uid, nobody->pw_gid), 0);

    PartFile part(named);
    QVERIFY(!part.valid());
    QVERIFY2(part.reason().contains(QStringLiteral("another user")), qPrintable(part.reason()));
    QCOMPARE(readFile(precious), QByteArray("the user's own"));

    // The user's own link there is followed.
    QCOMPARE(::lchown(QFile::encodeName(named).constData(), 0, 0), 0);
    PartFile own(named);
    QVERIFY2(own.valid(), qPrintable(own.reason()));
}

// A backup must never replace a file. Where renameat2() has no RENAME_NOREPLACE (EINVAL
// from some FUSE and network file systems, ENOSYS from old kernels) a hard link takes
// the name; where there are no hard links either (EPERM), an exclusive create does.
void PartFileTest::aNameThatMustBeFreeWithoutRenameNoReplace_data() {
    QTest::addColumn<int>("renameFails"); // errno, 0: it works
    QTest::addColumn<int>("linkFails");
    QTest::addColumn<bool>("nameTaken");
    for (const bool taken : {false, true}) {
        const char* name = taken ? ", the name taken" : ", the name free";
        QTest::newRow(qPrintable(QStringLiteral("RENAME_NOREPLACE") + QLatin1String(name)))
            << 0 << 0 << taken;
        QTest::newRow(
            qPrintable(QStringLiteral("no RENAME_NOREPLACE (EINVAL)") + QLatin1String(name)))
            << EINVAL << 0 << taken;
        QTest::newRow(qPrintable(QStringLiteral("no renameat2 (ENOSYS)") + QLatin1String(name)))
            << ENOSYS << 0 << taken;
        QTest::newRow(
            qPrintable(QStringLiteral("no hard links either (EPERM)") + QLatin1String(name)))
            << EINVAL << EPERM << taken;
        QTest::newRow(
            qPrintable(QStringLiteral("no hard links either (ENOTSUP)") + QLatin1String(name)))
            << ENOSYS << ENOTSUP << taken;
    }
}

void PartFileTest::aNameThatMustBeFreeWithoutRenameNoReplace() {
    QFETCH(int, renameFails);
    QFETCH(int, linkFails);
    QFETCH(bool, nameTaken);
    renameError = renameFails;
    linkError = linkFails;
    PartFile::noReplaceCalls() = {renameFailing, linkFailing};
    const QString backup = dir->filePath(QStringLiteral("backup.mdb"));
    if (nameTaken)
        writeFile(backup, "someone's file");
    const QStringList before = entriesOf(dir->path());
    {
        PartFile part(backup);
        QVERIFY(part.valid());
        writeFile(part.path(), "the backup");
        const bool moved = part.commit(PartFile::Replace::Never);
        QCOMPARE(moved, !nameTaken);
        if (nameTaken)
            QCOMPARE(part.reason(), QStringLiteral("a file of that name exists already"));
    }
    QCOMPARE(readFile(backup), nameTaken ? QByteArray("someone's file") : QByteArray("the backup"));
    QStringList expected = before;
    if (!nameTaken)
        expected = QStringList{QStringLiteral("backup.mdb")};
    QCOMPARE(entriesOf(dir->path()), expected);
}

// A run killed while writing leaves its part folder. The next run removes it, and only
// such folders: never one that a live run holds, one without its note, one of another
// name or another user's.
void PartFileTest::leftoversOfKilledRunsAndNoOthersAreRemoved() {
    const QString folder = dir->path();
    killedWhileWriting(QDir(folder).filePath(QStringLiteral("brel-2025.mdb")),
                       QByteArray(100000, 'x'));
    PartFile live(QDir(folder).filePath(QStringLiteral("now.csv")));
    QVERIFY(live.valid());
    writeFile(live.path(), "being written");
    const QString noNote = QDir(folder).filePath(QStringLiteral(".calvenor-AbCdEf"));
    QVERIFY(QDir().mkpath(noNote));
    const QString otherName = QDir(folder).filePath(QStringLiteral(".calvenor-x"));
    QVERIFY(QDir().mkpath(otherName));
    writeFile(QDir(otherName).filePath(QStringLiteral("destination")), "x");
    QString othersFolder;
    if (root()) {
        const QString destination = QDir(folder).filePath(QStringLiteral("other.csv"));
        killedWhileWriting(destination, "theirs");
        const QStringList found = QDir(folder).entryList(
            {QStringLiteral(".calvenor-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& name : found)
            if (readFile(QDir(folder).filePath(name + QStringLiteral("/destination"))) ==
                destination.toUtf8())
                othersFolder = QDir(folder).filePath(name);
        const passwd* nobody = ::getpwnam("nobody");
        QVERIFY(nobody != nullptr);
        QCOMPARE(
            ::chown(QFile::encodeName(othersFolder).constData(), nobody->pw_uid, nobody->pw_gid),
            0);
    }

    const std::vector<PartFile::Leftover> found = PartFile::leftovers(folder);
    QCOMPARE(found.size(), std::size_t(1));
    QCOMPARE(found[0].destination, QDir(folder).filePath(QStringLiteral("brel-2025.mdb")));
    QVERIFY(found[0].bytes >= 100000);
    QVERIFY(QFileInfo(found[0].folder).isDir());
    QCOMPARE(PartFile::leftovers(folder).size(), std::size_t(1)); // looking removes nothing

    const std::vector<PartFile::Leftover> removed = PartFile::removeLeftovers(folder);
    QCOMPARE(removed.size(), std::size_t(1));
    QCOMPARE(removed[0].folder, found[0].folder);
    QVERIFY(!QFileInfo::exists(found[0].folder));
    QVERIFY(PartFile::leftovers(folder).empty());
    for (const QString& kept : {noNote, otherName, othersFolder})
        QVERIFY2(kept.isEmpty() || QFileInfo(kept).isDir(), qPrintable(kept));
    QCOMPARE(readFile(live.path()), QByteArray("being written"));
    QVERIFY(live.commit());
    QCOMPARE(readFile(QDir(folder).filePath(QStringLiteral("now.csv"))),
             QByteArray("being written"));
}

QTEST_GUILESS_MAIN(PartFileTest)
#include "part_file_test.moc"
