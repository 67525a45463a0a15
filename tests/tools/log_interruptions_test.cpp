#include "LogProgram.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <unistd.h>

// calvenor-log interrupted while it imports or prunes large files: by Ctrl-C, SIGTERM,
// SIGKILL or a power cut, and what the next run finds. Each row fills a file of its own
// with hundreds of thousands of records.
class LogInterruptionsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void interruptedRunsSayWhatWasKept_data();
    void interruptedRunsSayWhatWasKept();
    void whatAKilledRunLeftIsNamedAndRemoved();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString store;
};

void LogInterruptionsTest::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    store = dir->filePath(QStringLiteral("brel.mdb"));
    recordfiles::createMinutes(store, 5);
}

// Ctrl-C and SIGTERM stop an import or a prune within a second and say what was kept;
// SIGKILL and a power cut leave the file as whole as they do: an import is all or
// nothing, and running it again adds every row once.
void LogInterruptionsTest::interruptedRunsSayWhatWasKept_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("moment");
    QTest::addColumn<int>("signal"); // 0: a power cut, the files copied as they stand
    QTest::addColumn<int>("status"); // -1: killed
    QTest::addColumn<QString>("said");

    QTest::newRow("import, Ctrl-C")
        << "import"
        << "writing" << SIGINT << 130 << "calvenor-log: interrupted: nothing was imported\n";
    QTest::newRow("import, SIGTERM")
        << "import"
        << "writing" << SIGTERM << 143 << "calvenor-log: interrupted: nothing was imported\n";
    QTest::newRow("import, Ctrl-C while the rows are checked")
        << "import"
        << "checking" << SIGINT << 130 << "calvenor-log: interrupted: nothing was imported\n";
    QTest::newRow("import, SIGKILL") << "import"
                                     << "writing" << SIGKILL << -1 << "";
    QTest::newRow("import, a power cut") << "import"
                                         << "writing" << 0 << -1 << "";
    QTest::newRow("prune, Ctrl-C while backing up")
        << "prune"
        << "backing up" << SIGINT << 130
        << "calvenor-log: interrupted: the backup was not finished and has been removed; no "
           "record was removed\n";
    QTest::newRow("prune, SIGTERM while removing")
        << "prune"
        << "removing" << SIGTERM << 143
        << "calvenor-log: interrupted: the records from before 2030-01-01 are only partly "
           "removed; the backup BACKUP is complete; run prune again to finish\n";
}

void LogInterruptionsTest::interruptedRunsSayWhatWasKept() {
    QFETCH(QString, command);
    QFETCH(QString, moment);
    QFETCH(int, signal);
    QFETCH(int, status);
    QFETCH(QString, said);
    const int stored = 5;
    const int rows = 200000;
    const QString csv = dir->filePath(QStringLiteral("old.csv"));
    const QString backup = dir->filePath(QStringLiteral("backup.mdb"));
    QStringList arguments{"--file", store};
    if (command == QLatin1String("import")) {
        writeCsv(csv, rows, stored + 1);
        arguments << "import" << csv;
    } else {
        recordfiles::execute(
            store,
            {QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 6 UNION ALL SELECT i + 1 "
                            "FROM n WHERE i < %1) INSERT INTO log (\"Sr No\", TimeAndDate, Temp1, "
                            "Temp2, Temp3, Temp4, Temp5, Temp6, Temp7, Temp8) SELECT i, "
                            "'2026-12-22 11:00:00+01:00', 1, 2, 3, 4, 5, 6, 7, 8 FROM n")
                 .arg(rows)});
        arguments << "prune"
                  << "--before"
                  << "2030-01-01"
                  << "--backup" << backup;
    }
    const std::size_t before = recordfiles::rows(store).size();
    const QString log = store + QStringLiteral("-wal");
    const auto partFolders = [&] {
        return QDir(dir->path())
            .entryList({QStringLiteral(".calvenor-*")}, QDir::Dirs | QDir::Hidden);
    };
    QProcess process;
    process.start(QStringLiteral(CALVENOR_LOG), arguments);
    QVERIFY(process.waitForStarted());
    std::function<bool()> reached;
    if (moment == QLatin1String("checking")) // the CSV is open, nothing written yet
        reached = [&] {
            const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(process.processId()));
            for (const QFileInfo& open : descriptors.entryInfoList(QDir::Files | QDir::System))
                if (open.symLinkTarget() == csv)
                    return sizeOf(log) == 0;
            return false;
        };
    else if (moment == QLatin1String("writing")) // the rows go into the log
        reached = [&] { return sizeOf(log) > (4 << 20); };
    else if (moment == QLatin1String("backing up"))
        reached = [&] { return !partFolders().isEmpty(); };
    else // the backup is complete
        reached = [&] { return QFileInfo::exists(backup); };
    QVERIFY2(waitFor(reached, process), "the moment did not come");

    const QString copy = dir->filePath(QStringLiteral("cut.mdb"));
    if (signal == 0) {
        // What the disk holds at this moment, had the power gone: the file, then its log.
        QVERIFY(QFile::copy(store, copy));
        QVERIFY(QFile::copy(log, copy + QStringLiteral("-wal")));
        signal = SIGKILL;
    }
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(10000));
    if (status < 0) {
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    } else {
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), status);
    }
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
             QString(said).replace(QStringLiteral("BACKUP"), backup));

    if (QFileInfo::exists(copy))
        QCOMPARE(recordfiles::rows(copy).size(), before);
    if (command == QLatin1String("prune")) {
        QVERIFY(partFolders().isEmpty());
        if (moment == QLatin1String("backing up")) {
            QVERIFY(!QFileInfo::exists(backup));
            QCOMPARE(recordfiles::rows(store).size(), before);
        } else {
            QCOMPARE(recordfiles::rows(backup).size(), before);
            QVERIFY(recordfiles::rows(store).size() < before);
        }
        return;
    }
    QCOMPARE(recordfiles::rows(store).size(), before);
    const Run again = run({"--file", store, "import", csv});
    QCOMPARE(again.status, 0);
    QCOMPARE(recordfiles::scalar(store, QStringLiteral("SELECT count(DISTINCT \"Sr No\") FROM log"))
                 .toLongLong(),
             qint64(stored + rows));
    QCOMPARE(recordfiles::rows(store).size(), std::size_t(stored + rows));
    QCOMPARE(run({"--file", store, "check"}).out,
             QStringLiteral("ok: %1 records\n").arg(stored + rows));
}

// A prune killed while it copies the file leaves its unfinished backup in a hidden folder:
// check names it, and the next prune there removes it and says so.
void LogInterruptionsTest::whatAKilledRunLeftIsNamedAndRemoved() {
    const QString large = dir->filePath(QStringLiteral("large.mdb"));
    createLarge(large, 400000);
    const QString backup = dir->filePath(QStringLiteral("backup.mdb"));
    const auto partFolders = [&] {
        return QDir(dir->path())
            .entryList({QStringLiteral(".calvenor-*")}, QDir::Dirs | QDir::Hidden);
    };
    QProcess process;
    process.start(QStringLiteral(CALVENOR_LOG),
                  {"--file", large, "prune", "--before", "2020-01-01", "--backup", backup});
    QVERIFY(process.waitForStarted());
    QVERIFY(waitFor([&] { return !partFolders().isEmpty(); }, process));
    ::kill(pid_t(process.processId()), SIGKILL);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(partFolders().size(), 1);
    const QString left = dir->filePath(partFolders()[0]);

    const Run checked = run({"--file", large, "check"});
    QCOMPARE(checked.status, 1);
    QVERIFY2(checked.out.startsWith(
                 QStringLiteral("leftover: %1/ holds an unfinished %2 (").arg(left, backup)),
             qPrintable(checked.out));
    QCOMPARE(partFolders().size(), 1);

    const Run pruned =
        run({"--file", large, "prune", "--before", "2020-01-01", "--backup", backup});
    QCOMPARE(pruned.status, 0);
    QVERIFY2(pruned.err.startsWith(
                 QStringLiteral("calvenor-log: removed an unfinished %1 (").arg(backup)),
             qPrintable(pruned.err));
    QVERIFY2(pruned.err.endsWith(
                 QStringLiteral(") that an interrupted run left in %1\n").arg(dir->path())),
             qPrintable(pruned.err));
    QCOMPARE(pruned.err.count(u'\n'), 1);
    QVERIFY(partFolders().isEmpty());
    QCOMPARE(run({"--file", large, "check"}).out, QStringLiteral("ok: 400000 records\n"));
}

// Packing a workbook takes seconds after its last row: the bar says so.

QTEST_MAIN(LogInterruptionsTest)
#include "log_interruptions_test.moc"
