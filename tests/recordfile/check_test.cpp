/*
 * Checks what CheckReport::run says about good, damaged and foreign files. The tests put a file at
 * path, mostly five good records from recordfiles, then alter it by SQL or by raw bytes and
 * compare the findings, whose wording and order are part of what is tested. The file is closed
 * before the check opens it, so the check sees what is stored. QtTest pairs a slot with the one of
 * the same name ending in _data and runs it once per row, with init giving a new folder each time.
 */
#include "RecordFiles.h"
#include "recordfile/Check.h"
#include "recordfile/PartFile.h"
#include "store/Sqlite.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/wait.h>
#include <unistd.h>

using recordfiles::minute;

class CheckTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void findings_data();
    void findings();
    void filesThatAreNoRecordFile_data();
    void filesThatAreNoRecordFile();
    void damagedPagesAreFound();
    void manyFindingsOfAKindAreSummedUp();
    void leavesTheFileAsItIs();
    void aNewFileIsSaidToBeOne_data();
    void aNewFileIsSaidToBeOne();
    void whatAnInterruptedRunLeftIsNamed();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
};

// Runs before each row as well, so damage from one row never reaches the next. Assigning the new
// QTemporaryDir destroys the one before, which removes its folder.
void CheckTest::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("brel.mdb"));
}

// The undamaged file holds records 1 to 5 with serial numbers 1 to 5, at 10:00 to 10:04. A row
// lists all the findings its damage must give, so a further complaint fails the test too.
void CheckTest::findings_data() {
    QTest::addColumn<QStringList>("damage"); // statements run on five good records
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("a file as the station keeps it") << QStringList() << QStringList();
    // A serial number is compared with the one just before it, even if that one is wrong. One bad
    // value therefore gives two findings, 2 to 7 and 7 to 4, while 4 to 5 is in order again.
    QTest::newRow("a serial number skipped")
        << QStringList{"UPDATE log SET \"Sr No\" = '7' WHERE rowid = 3"}
        << QStringList{"sr no: record 3 has Sr No 7 after 2",
                       "sr no: record 4 has Sr No 4 after 7"};
    // Record 4 must not be reported for following a serial number that cannot be read. Text is
    // quoted in the finding and NULL is shown as the word nothing, so the two can be told apart.
    QTest::newRow("a serial number that is none")
        << QStringList{"UPDATE log SET \"Sr No\" = '3a' WHERE rowid = 3",
                       "UPDATE log SET \"Sr No\" = NULL WHERE rowid = 5"}
        << QStringList{"sr no: record 3 has Sr No \"3a\", not a serial number",
                       "sr no: record 5 has Sr No nothing, not a serial number"};
    // Record 3 gets the time of record 1, a minute before record 2. Record 4 at 10:03 is later
    // than both, so there is one finding.
    QTest::newRow("a time out of order")
        << QStringList{QStringLiteral("UPDATE log SET TimeAndDate = '%1' WHERE rowid = 3")
                           .arg(minute(0))}
        << QStringList{"time: record 3 at 2026-12-22 10:00:00+01:00 is earlier than the record "
                       "before it at 2026-12-22 10:01:00+01:00"};
    // The unreadable time gives one finding and does not put record 4 out of order.
    QTest::newRow("a time not in the stored form")
        << QStringList{"UPDATE log SET TimeAndDate = '22/12/2026 10:02' WHERE rowid = 3"}
        << QStringList{"time: record 3 has TimeAndDate \"22/12/2026 10:02\", not a date and "
                       "time in the stored form"};
    // The times are compared as instants: 02:50+02:00 is 00:50 UTC and the next, 02:10+01:00, is
    // 01:10 UTC. Comparing the local times alone would report record 3 as 40 minutes early.
    QTest::newRow("clocks going back are in order")
        << QStringList{"UPDATE log SET TimeAndDate = '2026-10-25 02:30:00+02:00' WHERE rowid = 1",
                       "UPDATE log SET TimeAndDate = '2026-10-25 02:50:00+02:00' WHERE rowid = 2",
                       "UPDATE log SET TimeAndDate = '2026-10-25 02:10:00+01:00' WHERE rowid = 3",
                       "UPDATE log SET TimeAndDate = '2026-10-25 02:20:00+01:00' WHERE rowid = 4",
                       "UPDATE log SET TimeAndDate = '2026-10-25 02:40:00+01:00' WHERE rowid = 5"}
        << QStringList();
    // Record 1 is left out of the update, and createMinutes stores no TimeMs. A file whose records
    // have one only from some point on is in order.
    QTest::newRow("times to the millisecond")
        << QStringList{"UPDATE log SET TimeMs = 1798000000000 + rowid WHERE rowid > 1"}
        << QStringList();
    // The last digits become 1, 2, 2, 1 and then text. An equal time is a finding as much as an
    // earlier one, since TimeMs has to rise from record to record.
    QTest::newRow("a time to the millisecond repeated or set back")
        << QStringList{"UPDATE log SET TimeMs = 1798000000000 + rowid",
                       "UPDATE log SET TimeMs = 1798000000002 WHERE rowid = 3",
                       "UPDATE log SET TimeMs = 1798000000001 WHERE rowid = 4",
                       "UPDATE log SET TimeMs = 'soon' WHERE rowid = 5"}
        << QStringList{"time: record 3 has TimeMs 1798000000002, not after the 1798000000002 of "
                       "a record before it: published, one would take the other's place",
                       "time: record 4 has TimeMs 1798000000001, not after the 1798000000002 of "
                       "a record before it: published, one would take the other's place",
                       "time: record 5 has TimeMs \"soon\", not a time in milliseconds"};
    QTest::newRow("temperatures that are none")
        << QStringList{"UPDATE log SET Temp5 = 'n/a' WHERE rowid = 2",
                       "UPDATE log SET Temp8 = NULL WHERE rowid = 4"}
        << QStringList{"value: record 2 has Temp5 \"n/a\", not a number",
                       "value: record 4 has Temp8 nothing, not a number"};
    QTest::newRow("the tally off the count")
        << QStringList{"UPDATE log_tally SET records = 9"}
        << QStringList{"tally: log_tally says 9 records, table log holds 5"};
    // The trigger has to go first: with it in place the tally would follow the deletion and the
    // counts would agree. Without it the tally stays at 5 while the table holds 3.
    QTest::newRow("records removed behind the tally's back")
        << QStringList{"DROP TRIGGER log_tally_delete", "DELETE FROM log WHERE rowid > 3"}
        << QStringList{"schema: there is no trigger log_tally_delete on table log",
                       "tally: log_tally says 5 records, table log holds 3"};
    // The triggers sit on table log, so dropping log_tally alone would leave them behind. With no
    // tally to read, no difference in the count is reported.
    QTest::newRow("no tally") << QStringList{"DROP TRIGGER log_tally_insert",
                                             "DROP TRIGGER log_tally_delete",
                                             "DROP TABLE log_tally"}
                              << QStringList{
                                     "schema: there is no table log_tally",
                                     "schema: there is no trigger log_tally_insert on table log",
                                     "schema: there is no trigger log_tally_delete on table log"};
    // SQLite drops a table's triggers along with it, yet only the missing table is to be named,
    // not what follows from it.
    QTest::newRow("no table log") << QStringList{"DROP TABLE log"}
                                  << QStringList{"schema: there is no table log"};
    // The field is reported once for the table, not as a missing value for each of the five
    // records.
    QTest::newRow("a field missing") << QStringList{"ALTER TABLE log DROP COLUMN Temp8"}
                                     << QStringList{"schema: table log lacks the field Temp8"};
    // The view still gives all the records under the name log, so a check that only tried to read
    // them would pass it.
    QTest::newRow("log a view") << QStringList{"ALTER TABLE log RENAME TO old",
                                               "CREATE VIEW log AS SELECT * FROM old"}
                                << QStringList{"schema: log is a view, not a table"};
}

void CheckTest::findings() {
    QFETCH(QStringList, damage);
    QFETCH(QStringList, expected);
    recordfiles::createMinutes(path, 5);
    // createMinutes has to come first, as the statements work on the tables and records it made.
    recordfiles::execute(path, damage);
    const CheckReport report = CheckReport::run(path);
    QCOMPARE(report.findings, expected);
    // The record count is compared only for files without findings, since some kinds of damage
    // remove records or the table itself.
    if (expected.isEmpty())
        QCOMPARE(report.records, 5);
}

void CheckTest::filesThatAreNoRecordFile_data() {
    QTest::addColumn<QByteArray>("bytes"); // empty: no file
    QTest::addColumn<QString>("finding");

    QTest::newRow("missing") << QByteArray() << "does not exist";
    QByteArray access(4096, '\0');
    // The mark takes bytes 4 to 19: 15 characters and a zero. The length of 16 is given because a
    // QByteArray made from the bare literal would end before that zero.
    access.replace(4, 16, QByteArray("Standard Jet DB\0", 16));
    QTest::newRow("an Access log") << access << "mdb-export brel.mdb log > old.csv";
    QTest::newRow("random bytes") << QByteArray(8192, '\x5a') << "it is not an SQLite database";
    // The first 16 bytes are a valid SQLite header, so the file passes for a database until it is
    // read. That calls for another message than bytes with no header.
    QTest::newRow("an SQLite header, then garbage")
        << QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\x07') << "cannot be read";
}

void CheckTest::filesThatAreNoRecordFile() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, finding);
    if (!bytes.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const CheckReport report = CheckReport::run(path);
    // A file that cannot be used gives one finding and no more, and that finding names the path in
    // the platform's own form.
    QCOMPARE(report.findings.size(), 1);
    QVERIFY2(report.findings[0].startsWith(QStringLiteral("file: ")),
             qPrintable(report.findings[0]));
    QVERIFY2(report.findings[0].contains(QDir::toNativeSeparators(path)),
             qPrintable(report.findings[0]));
    QVERIFY2(report.findings[0].contains(finding), qPrintable(report.findings[0]));
}

void CheckTest::damagedPagesAreFound() {
    // 600 records make the table span several pages, so the one overwritten below lies well inside
    // the file.
    recordfiles::createMinutes(path, 600);
    const qint64 pageSize =
        recordfiles::scalar(path, QStringLiteral("PRAGMA page_size")).toLongLong();
    {
        // A page in the middle of the table overwritten, as a failing disk might.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.size() > 6 * pageSize);
        // This is the fifth page, less 100 bytes at either end: with pages of 4096 bytes, 3896
        // bytes from offset 16484. The page's header stays as it was, so the damage shows only in
        // its content.
        file.seek(4 * pageSize + 100);
        file.write(QByteArray(int(pageSize) - 200, '\xee'));
    }
    const CheckReport report = CheckReport::run(path);
    QVERIFY(!report.findings.isEmpty());
    // SQLite's own integrity messages can contain line breaks, but a finding has to stay on one
    // line.
    for (const QString& line : report.findings)
        QVERIFY2(!line.contains(u'\n'), qPrintable(line));
    // The damage may come to light in the integrity check or while the records are read; either
    // way of naming it will do.
    const bool named =
        std::any_of(report.findings.begin(), report.findings.end(), [](const QString& line) {
            return line.startsWith(QStringLiteral("integrity: ")) ||
                   line.contains(QStringLiteral("damaged"));
        });
    QVERIFY2(named, qPrintable(report.findings.join(u'\n')));
}

void CheckTest::manyFindingsOfAKindAreSummedUp() {
    recordfiles::createMinutes(path, 30);
    // All 30 serial numbers become text such as x1, so there are 30 findings of one kind. The last
    // line counts those beyond shownPerKind: 30 less the 20 shown is 10.
    recordfiles::execute(path, {QStringLiteral("UPDATE log SET \"Sr No\" = 'x' || rowid")});
    const CheckReport report = CheckReport::run(path);
    QCOMPARE(report.findings.size(), CheckReport::shownPerKind + 1);
    QCOMPARE(report.findings.first(),
             QStringLiteral("sr no: record 1 has Sr No \"x1\", not a serial number"));
    QCOMPARE(report.findings.last(), QStringLiteral("sr no: 10 more findings of this kind"));
}

void CheckTest::leavesTheFileAsItIs() {
    recordfiles::createMinutes(path, 5);
    // The wrong tally gives the check something it could be tempted to put right; it may only
    // report it.
    recordfiles::execute(path, {QStringLiteral("UPDATE log_tally SET records = 9")});
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    QVERIFY(!CheckReport::run(path).findings.isEmpty());
    // Opened again to read from the start. The query after it goes through SQLite, so it would
    // also see a change that lay in a log beside the file.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    QCOMPARE(recordfiles::scalar(path, QStringLiteral("SELECT records FROM log_tally")),
             QVariant(9));
}

// A power cut during the station's very first start can leave the file it created before
// it made the tables: the station makes them when it next opens the file.
void CheckTest::aNewFileIsSaidToBeOne_data() {
    QTest::addColumn<QStringList>("statements"); // run on a new SQLite file; none: 0 bytes
    QTest::addColumn<bool>("isNew");
    QTest::newRow("no byte written") << QStringList() << true;
    // Turning the log on writes a header, so the file is no longer empty, but it still has no
    // tables and counts as new.
    QTest::newRow("write-ahead logging turned on")
        << QStringList{"PRAGMA journal_mode = WAL"} << true;
    // A table of any other name shows the file is in use, so the missing log is a finding.
    QTest::newRow("a table of another program")
        << QStringList{"CREATE TABLE notes (text TEXT)"} << false;
}

void CheckTest::aNewFileIsSaidToBeOne() {
    QFETCH(QStringList, statements);
    QFETCH(bool, isNew);
    {
        // Creates the file with 0 bytes, since execute opens only a file that exists. Without
        // statements it stays that way.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    recordfiles::execute(path, statements);
    const CheckReport report = CheckReport::run(path);
    QCOMPARE(report.newFile, isNew);
    QCOMPARE(report.findings,
             isNew ? QStringList() : QStringList{QStringLiteral("schema: there is no table log")});
}

void CheckTest::whatAnInterruptedRunLeftIsNamed() {
    recordfiles::createMinutes(path, 5);
    const QString backup = dir->filePath(QStringLiteral("brel-2025.mdb"));
    // A separate process is needed because it has to end with its PartFile still alive. It leaves
    // by _exit, which runs no destructors, so nothing is tidied up, just as when a process is
    // killed.
    const pid_t child = ::fork();
    if (child == 0) {
        // A prune killed while it copies the file to its backup.
        PartFile part(backup);
        QFile copy(part.path());
        const bool written = copy.open(QIODevice::WriteOnly) && copy.write(QByteArray(5000, 'x'));
        ::_exit(written ? 0 : 1);
    }
    int status = 0;
    // Waits until the child is gone, so that its leftover is complete before it is looked for.
    // Exit status 0 tells that the child could open and write the copy.
    QCOMPARE(::waitpid(child, &status, 0), child);
    QCOMPARE(WEXITSTATUS(status), 0);
    const std::vector<PartFile::Leftover> left = PartFile::leftovers(dir->path());
    QCOMPARE(left.size(), std::size_t(1));

    // The five records are good, so the leftover is the only finding. Its folder and size are
    // taken from PartFile::leftovers, because the test does not know the folder's name beforehand.
    const CheckReport report = CheckReport::run(path);
    QCOMPARE(report.findings.size(), 1);
    QCOMPARE(report.findings[0],
             QStringLiteral("leftover: %1/ holds an unfinished %2 (%3) that an interrupted run of "
                            "calvenor-log left; the next export or prune into this folder "
                            "removes it")
                 .arg(QDir::toNativeSeparators(left[0].folder), QDir::toNativeSeparators(backup),
                      QLocale::c().formattedDataSize(left[0].bytes)));
    QVERIFY(QFileInfo(left[0].folder).isDir()); // only named
}

// Runs the tests without a GUI. The moc output is included after it because the class with
// Q_OBJECT is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(CheckTest)
#include "check_test.moc"
