#include "../recordfile/RecordFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace {

struct Run {
    int status = -1;
    QString out;
    QString err;
};

// A store of `count` records a second apart, written at once by SQLite itself.
void createLarge(const QString& path, int count) {
    recordfiles::create(path, {});
    recordfiles::execute(
        path,
        {QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                        "WHERE i < %1) INSERT INTO log (\"Sr No\", TimeAndDate, Temp1, Temp2, "
                        "Temp3, Temp4, Temp5, Temp6, Temp7, Temp8) SELECT i, strftime('%Y-%m-%d "
                        "%H:%M:%S', 1798000000 + i, 'unixepoch') || '+00:00', 20.5, 21, "
                        "22, 23, 24, 25, 26, 27 FROM n")
             .arg(count)});
}

} // namespace

class LogProgramTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void exitStatuses_data();
    void exitStatuses();
    void theFileDefaultsToTheOneNextToTheProgram();
    void exportsToStandardOutput();
    void statsAreReadable();
    void pruneAndImportSayWhatTheyDid();
    void progressIsShownOnATerminalOnly();
    void anInterruptLeavesNoHalfWrittenFile();

private:
    Run run(const QStringList& arguments, const QString& program = QStringLiteral(CALVENOR_LOG));
    std::unique_ptr<QTemporaryDir> dir;
    QString store;
};

void LogProgramTest::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    store = dir->filePath(QStringLiteral("brel.mdb"));
    recordfiles::createMinutes(store, 5);
}

Run LogProgramTest::run(const QStringList& arguments, const QString& program) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QDir::tempPath());
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(120000))
        return result;
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

void LogProgramTest::exitStatuses_data() {
    QTest::addColumn<QStringList>("arguments"); // STORE stands for the record file
    QTest::addColumn<QStringList>("damage");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QStringList none;
    QTest::newRow("check, all holds")
        << QStringList{"--file", "STORE", "check"} << none << 0 << "ok: 5 records\n"
        << "";
    QTest::newRow("check, findings") << QStringList{"--file", "STORE", "check"}
                                     << QStringList{"UPDATE log_tally SET records = 2"} << 1
                                     << "tally: log_tally says 2 records, table log holds 5\n"
                                     << "";
    QTest::newRow("a file that is missing")
        << QStringList{"--file", "STORE.gone", "stats"} << none << 1 << ""
        << "does not exist";
    QTest::newRow("a command that is none") << QStringList{"show"} << none << 2 << ""
                                            << "there is no command \"show\"";
    QTest::newRow("a time that is none")
        << QStringList{"--file", "STORE", "export", "--from", "yesterday"} << none << 2 << ""
        << "\"yesterday\" is not an ISO 8601 date";
    QTest::newRow("a range the wrong way round")
        << QStringList{"--file",           "STORE", "export",          "--from",
                       "2026-12-22T10:03", "--to",  "2026-12-22T10:01"}
        << none << 2 << ""
        << "--from must come before --to";
    QTest::newRow("prune before a time that is none")
        << QStringList{"--file", "STORE", "prune", "--before", "soon", "--backup", "STORE.b"}
        << none << 2 << ""
        << "\"soon\" is not";
    QTest::newRow("an export over the record file")
        << QStringList{"--file", "STORE", "export", "-o", "STORE"} << none << 2 << ""
        << "-o names the record file itself";
    QTest::newRow("a command's help") << QStringList{"--file", "STORE", "export", "--help"} << none
                                      << 0 << "Usage: calvenor-log [--file PATH] export"
                                      << "";
    QTest::newRow("an option of another command")
        << QStringList{"check", "--gap", "5"} << none << 2 << ""
        << "Try 'calvenor-log --help'";
}

void LogProgramTest::exitStatuses() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, damage);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    recordfiles::execute(store, damage);
    arguments.replaceInStrings(QStringLiteral("STORE"), store);
    const Run result = run(arguments);
    // Whatever the command line, the record file keeps its records.
    QCOMPARE(recordfiles::rows(store).size(), std::size_t(5));
    QCOMPARE(result.status, status);
    if (out.isEmpty())
        QCOMPARE(result.out, QString());
    else
        QVERIFY2(result.out.startsWith(out), qPrintable(result.out));
    if (err.isEmpty())
        QCOMPARE(result.err, QString());
    else
        QVERIFY2(result.err.contains(err), qPrintable(result.err));
}

void LogProgramTest::theFileDefaultsToTheOneNextToTheProgram() {
    const QString folder = dir->filePath(QStringLiteral("station"));
    QVERIFY(QDir().mkpath(folder));
    const QString program = QDir(folder).filePath(QStringLiteral("calvenor-log"));
    QVERIFY(QFile::copy(QStringLiteral(CALVENOR_LOG), program));
    recordfiles::createMinutes(QDir(folder).filePath(QStringLiteral("brel.mdb")), 3);
    const Run result = run({QStringLiteral("check")}, program);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.out, QStringLiteral("ok: 3 records\n"));
}

void LogProgramTest::exportsToStandardOutput() {
    const Run result = run({"--file", store, "export", "--from", "2026-12-22T10:03"});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QString());
    QCOMPARE(
        result.out,
        QStringLiteral("Sr No,TimeAndDate,Temp1,Temp2,Temp3,Temp4,Temp5,Temp6,Temp7,Temp8\r\n"
                       "4,2026-12-22T10:03:00+01:00,20.3,21.3,22.3,23.3,24.3,25.3,26.3,27.3\r\n"
                       "5,2026-12-22T10:04:00+01:00,20.4,21.4,22.4,23.4,24.4,25.4,26.4,27.4\r\n"));
}

void LogProgramTest::statsAreReadable() {
    recordfiles::append(store, {recordfiles::stationRow(6, recordfiles::minute(30), 10)});
    const Run result = run({"--file", store, "stats", "--to", "2026-12-22"});
    QCOMPARE(result.status, 0);
    const QStringList lines = result.out.split(u'\n');
    QCOMPARE(lines.mid(0, 3), (QStringList{"records: 6", "first: 2026-12-22T10:00:00+01:00",
                                           "last: 2026-12-22T10:30:00+01:00"}));
    QCOMPARE(lines[3].simplified(), QStringLiteral("channel values minimum maximum mean"));
    QCOMPARE(lines[4].simplified(), QStringLiteral("Temp1 6 10 20.4 18.500"));
    QCOMPARE(lines[11].simplified(), QStringLiteral("Temp8 6 17 27.4 25.500"));
    QCOMPARE(lines[12], QStringLiteral("gaps longer than 1 min: 1"));
    QCOMPARE(lines[13], QStringLiteral("2026-12-22T10:04:00+01:00 to 2026-12-22T10:30:00+01:00 "
                                       "(26 min)"));
}

void LogProgramTest::pruneAndImportSayWhatTheyDid() {
    const QString backup = dir->filePath(QStringLiteral("backup.mdb"));
    const Run pruned =
        run({"--file", store, "prune", "--before", "2026-12-22T10:02", "--backup", backup});
    QCOMPARE(pruned.status, 0);
    QCOMPARE(pruned.out, QStringLiteral("5 records backed up to %1\n2 records from before "
                                        "2026-12-22T10:02 removed, 3 kept\n")
                             .arg(backup));

    const QString csv = dir->filePath(QStringLiteral("old.csv"));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("\"Sr No\",\"TimeAndDate\",\"Temp1\",\"Temp2\",\"Temp3\",\"Temp4\",\"Temp5\","
               "\"Temp6\",\"Temp7\",\"Temp8\"\n"
               "\"1\",\"12/20/26 10:00:00\",1,2,3,4,5,6,7,8\n"
               "\"2\",\"12/20/26 10:00:01\",1,2,x,4,5,6,7,8\n"
               "\"3\",\"12/20/26 10:00:02\",1,2,3,4,5,6,7,8\n");
    file.close();
    const Run refused = run({"--file", store, "import", csv});
    QCOMPARE(refused.status, 1);
    QCOMPARE(refused.out, QString());
    QCOMPARE(refused.err, QStringLiteral("%1:3: Temp3 \"x\" is not a number\ncalvenor-log: nothing "
                                         "was imported: 1 of 3 rows are bad (--skip-bad imports "
                                         "the others)\n")
                              .arg(csv));
    const Run skipped = run({"--file", store, "import", csv, "--skip-bad", "--renumber"});
    QCOMPARE(skipped.status, 0);
    QCOMPARE(skipped.out, QStringLiteral("2 records imported into %1, numbered 6 to 7; 1 bad rows "
                                         "skipped\n")
                              .arg(store));
    QCOMPARE(recordfiles::rows(store).size(), std::size_t(5));
}

void LogProgramTest::progressIsShownOnATerminalOnly() {
    createLarge(store + QStringLiteral(".large"), 600000);
    const QString large = store + QStringLiteral(".large");

    int master = -1;
    int slave = -1;
    QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
    const QString terminal = QString::fromLocal8Bit(::ttyname(slave));
    QProcess onTerminal;
    onTerminal.setStandardErrorFile(terminal);
    onTerminal.setStandardOutputFile(QProcess::nullDevice());
    onTerminal.start(QStringLiteral(CALVENOR_LOG), {"--file", large, "export"});
    QVERIFY(onTerminal.waitForFinished(120000));
    ::close(slave);
    QCOMPARE(onTerminal.exitCode(), 0);
    QByteArray shown;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, n);
    ::close(master);
    QVERIFY2(shown.contains("\rexporting ["), shown.constData());
    QVERIFY2(shown.contains("/600000 records, "), shown.constData());
    QVERIFY2(shown.contains("/s"), shown.constData());
    QVERIFY2(shown.endsWith("\r\033[K"), shown.constData()); // wiped at the end

    const Run piped = run({"--file", large, "export"});
    QCOMPARE(piped.status, 0);
    QCOMPARE(piped.err, QString());
    QCOMPARE(piped.out.count(u'\n'), 600001);
}

void LogProgramTest::anInterruptLeavesNoHalfWrittenFile() {
    const QString large = store + QStringLiteral(".large");
    createLarge(large, 400000);
    const QString workbook = dir->filePath(QStringLiteral("all.xlsx"));
    // The workbook, and anything left of it being written.
    const auto entries = [&] {
        return QDir(dir->path())
            .entryList({QStringLiteral("all.xlsx"), QStringLiteral(".calvenor-*")},
                       QDir::AllEntries | QDir::Hidden);
    };
    const QStringList before = entries();
    QProcess process;
    process.start(QStringLiteral(CALVENOR_LOG),
                  {"--file", large, "export", "--format", "xlsx", "-o", workbook});
    QVERIFY(process.waitForStarted());
    // Writing has begun once its folder is there.
    for (int wait = 0; wait < 600 && entries() == before; ++wait)
        QTest::qWait(10);
    QVERIFY(entries() != before);
    ::kill(pid_t(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(process.readAllStandardError().contains("interrupted: nothing was written"), "");
    QCOMPARE(entries(), before);
}

QTEST_GUILESS_MAIN(LogProgramTest)
#include "log_program_test.moc"
