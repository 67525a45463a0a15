#include "../recordfile/RecordFiles.h"
#include "LogProgram.h"
#include "store/StationLock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
    void outputsThatAreRefused_data();
    void outputsThatAreRefused();
    void outputsThatAreWrittenInto_data();
    void outputsThatAreWrittenInto();
    void importRefusedBesideARunningStation();
    void theWorkbooksLastStepIsNamed();
    void aFullDiskIsToldInOneMessage();
    void everyMessageHasOneStyle_data();
    void everyMessageHasOneStyle();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString store;
};

void LogProgramTest::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    store = dir->filePath(QStringLiteral("brel.mdb"));
    recordfiles::createMinutes(store, 5);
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
    QTest::newRow("the version") << QStringList{"--version"} << none << 0 << "calvenor-log 1."
                                 << "";
    QTest::newRow("a wrong prune names prune's help")
        << QStringList{"--file", "STORE", "prune", "--before", "2026-01-01"} << none << 2 << ""
        << "Try 'calvenor-log prune --help'";
    QTest::newRow("a command's help") << QStringList{"--file", "STORE", "export", "--help"} << none
                                      << 0 << "Usage: calvenor-log [--file PATH] export"
                                      << "";
    QTest::newRow("an option of another command")
        << QStringList{"check", "--gap", "5"} << none << 2 << ""
        << "Try 'calvenor-log check --help'";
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
    QCOMPARE(process.exitCode(), 130);
    QVERIFY2(process.readAllStandardError().contains("interrupted: nothing was written"), "");
    QCOMPARE(entries(), before);
}

// -o (and --backup) never write over the record file, the files SQLite keeps beside it,
// or the log of a running station, whatever path names them: exit 2, nothing touched.
void LogProgramTest::outputsThatAreRefused_data() {
    QTest::addColumn<QStringList>("arguments"); // STORE: the record file; DIR: its folder
    QTest::addColumn<QString>("error");

    const QStringList exportTo{"--file", "STORE", "export", "-o"};
    QTest::newRow("the record file through a link")
        << exportTo + QStringList{"DIR/link.mdb"} << "-o names the record file itself";
    QTest::newRow("its write-ahead log")
        << exportTo + QStringList{"STORE-wal"} << "the write-ahead log of the record file";
    QTest::newRow("the log's index")
        << exportTo + QStringList{"STORE-shm"} << "the write-ahead log's index of the record file";
    QTest::newRow("its rollback journal")
        << exportTo + QStringList{"STORE-journal"} << "the rollback journal of the record file";
    QTest::newRow("a workbook as its write-ahead log")
        << QStringList{"--file", "STORE", "export", "--format", "xlsx", "-o", "STORE-wal"}
        << "the write-ahead log of the record file";
    QTest::newRow("another database's write-ahead log")
        << exportTo + QStringList{"DIR/other.mdb-wal"} << "of the SQLite database";
    QTest::newRow("the log of a running station")
        << exportTo + QStringList{"DIR/station.mdb"}
        << "and a running station (process PID) has it open as its log";
    QTest::newRow("a backup as the write-ahead log")
        << QStringList{"--file",     "STORE",    "prune",    "--before",
                       "2020-01-01", "--backup", "STORE-wal"}
        << "--backup names";
}

void LogProgramTest::outputsThatAreRefused() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QVERIFY(QFile::link(store, dir->filePath(QStringLiteral("link.mdb"))));
    recordfiles::createMinutes(dir->filePath(QStringLiteral("other.mdb")), 2);
    const QString stationLog = dir->filePath(QStringLiteral("station.mdb"));
    recordfiles::createMinutes(stationLog, 2);
    const auto station = StationLock::forStation(stationLog);
    arguments.replaceInStrings(QStringLiteral("STORE"), store);
    arguments.replaceInStrings(QStringLiteral("DIR"), dir->path());
    error.replace(QStringLiteral("PID"), QString::number(::getpid()));
    const QStringList before =
        QDir(dir->path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const QByteArray stationBytes = [&] {
        QFile file(stationLog);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    const Run result = run(arguments);
    QCOMPARE(result.status, 2);
    QVERIFY2(result.err.contains(error), qPrintable(result.err));
    QCOMPARE(QDir(dir->path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             before);
    QCOMPARE(recordfiles::rows(store).size(), std::size_t(5));
    QFile file(stationLog);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), stationBytes);
}

// What is not a file is written into: standard output ("-"), a FIFO; a workbook too.
void LogProgramTest::outputsThatAreWrittenInto_data() {
    QTest::addColumn<QString>("output"); // FIFO: a named pipe made for the test
    QTest::addColumn<QString>("format");
    QTest::newRow("CSV to standard output") << "-"
                                            << "csv";
    QTest::newRow("a workbook to standard output") << "-"
                                                   << "xlsx";
    QTest::newRow("CSV into a FIFO") << "FIFO"
                                     << "csv";
    QTest::newRow("a workbook into a FIFO") << "FIFO"
                                            << "xlsx";
}

void LogProgramTest::outputsThatAreWrittenInto() {
    QFETCH(QString, output);
    QFETCH(QString, format);
    const QString fifo = dir->filePath(QStringLiteral("pipe"));
    QByteArray read;
    std::thread reader;
    if (output == QLatin1String("FIFO")) {
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        output = fifo;
        reader = std::thread([&] {
            QFile file(fifo);
            if (file.open(QIODevice::ReadOnly))
                read = file.readAll();
        });
    }
    const Run result = run({"--file", store, "export", "--format", format, "-o", output});
    if (reader.joinable())
        reader.join();
    QCOMPARE(result.status, 0);
    const QByteArray bytes = output == QLatin1String("-") ? result.out.toLatin1() : read;
    if (format == QLatin1String("csv"))
        QVERIFY2(bytes.startsWith("Sr No,TimeAndDate,") && bytes.count('\n') == 6,
                 bytes.constData());
    else
        QVERIFY2(bytes.startsWith("PK\x03\x04") && bytes.size() > 4000, bytes.left(40).constData());
    QVERIFY2(result.err.startsWith(QStringLiteral("5 records written to ")),
             qPrintable(result.err));
    if (output == fifo)
        QVERIFY(QFileInfo(fifo).isFile() == false && QFileInfo::exists(fifo));
    QCOMPARE(QDir(dir->path())
                 .entryList({QStringLiteral(".calvenor-*")}, QDir::AllEntries | QDir::Hidden),
             QStringList());
}

// The station numbers its records from the count it read at its start: an import beside
// it is refused, naming it, and the file is left as it is.
void LogProgramTest::importRefusedBesideARunningStation() {
    const QString csv = dir->filePath(QStringLiteral("old.csv"));
    writeCsv(csv, 10, 6);
    {
        const auto station = StationLock::forStation(store);
        for (const QStringList& options : {QStringList{}, QStringList{"--renumber"}}) {
            const Run refused = run(QStringList{"--file", store, "import", csv} + options);
            QCOMPARE(refused.status, 1);
            QCOMPARE(refused.out, QString());
            QCOMPARE(
                refused.err,
                QStringLiteral("calvenor-log: the records of %1 were not imported into "
                               "%2: a running station (process %3) has it open as its log, and "
                               "the station numbers new records on from the count it read "
                               "at its start. End the station, import, and start it "
                               "again\n")
                    .arg(csv, store)
                    .arg(::getpid()));
            QCOMPARE(recordfiles::rows(store).size(), std::size_t(5));
        }
    }
    const Run imported = run({"--file", store, "import", csv});
    QCOMPARE(imported.status, 0);
    QCOMPARE(recordfiles::rows(store).size(), std::size_t(15));
}

void LogProgramTest::theWorkbooksLastStepIsNamed() {
    int master = -1;
    int slave = -1;
    QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
    QProcess onTerminal;
    onTerminal.setStandardErrorFile(QString::fromLocal8Bit(::ttyname(slave)));
    onTerminal.start(QStringLiteral(CALVENOR_LOG),
                     {"--file", store, "export", "--format", "xlsx", "-o",
                      dir->filePath(QStringLiteral("log.xlsx"))});
    QVERIFY(onTerminal.waitForFinished(120000));
    ::close(slave);
    QCOMPARE(onTerminal.exitCode(), 0);
    QByteArray shown;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, n);
    ::close(master);
    QVERIFY2(shown.contains("\rcompressing ...\033[K"), shown.constData());
}

// A workbook that does not fit the disk: one message of the tool's, with the cause, and
// none of libxlsxwriter's own lines (which name its temporary files).
void LogProgramTest::aFullDiskIsToldInOneMessage() {
    if (::geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    const QString small = dir->filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(small));
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=256k") != 0)
        QSKIP("this machine cannot mount a tmpfs");
    const QString large = dir->filePath(QStringLiteral("large.mdb"));
    createLarge(large, 100000);
    const QString workbook = QDir(small).filePath(QStringLiteral("log.xlsx"));
    const Run result = run({"--file", large, "export", "--format", "xlsx", "-o", workbook});
    const QStringList left =
        QDir(small).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    ::umount2(QFile::encodeName(small).constData(), MNT_DETACH);
    QCOMPARE(result.status, 1);
    QCOMPARE(result.err, QStringLiteral("calvenor-log: the workbook %1 cannot be written: the disk "
                                        "is full\n")
                             .arg(workbook));
    QCOMPARE(left, QStringList());
}

// Every message of the tool is "calvenor-log: " and a sentence that starts in lower case
// (or with a path) and ends without a full stop.
void LogProgramTest::everyMessageHasOneStyle_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("a file that is missing") << QStringList{"--file", "DIR/none.mdb", "stats"};
    QTest::newRow("a CSV that is missing") << QStringList{"--file", "STORE", "import", "DIR/x.csv"};
    QTest::newRow("a workbook into a missing folder")
        << QStringList{"--file", "STORE", "export", "--format", "xlsx", "-o", "DIR/no/x.xlsx"};
    QTest::newRow("a backup that exists")
        << QStringList{"--file", "STORE", "prune", "--before", "2020-01-01", "--backup", "STORE"};
    QTest::newRow("an Access file") << QStringList{"--file", "DIR/access.mdb", "export"};
    QTest::newRow("a time that is none")
        << QStringList{"--file", "STORE", "stats", "--from", "soon"};
}

void LogProgramTest::everyMessageHasOneStyle() {
    QFETCH(QStringList, arguments);
    QByteArray access(4096, '\0');
    access.replace(4, 16, QByteArray("Standard Jet DB\0", 16));
    QFile file(dir->filePath(QStringLiteral("access.mdb")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(access);
    file.close();
    arguments.replaceInStrings(QStringLiteral("STORE"), store);
    arguments.replaceInStrings(QStringLiteral("DIR"), dir->path());
    const Run result = run(arguments);
    QVERIFY(result.status != 0);
    static const QRegularExpression style(QStringLiteral(R"(^calvenor-log: [a-z"/-].*[^.]$)"));
    const QStringList lines = result.err.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QVERIFY2(style.match(lines[0]).hasMatch(), qPrintable(lines[0]));
    for (const QString& line : lines.mid(1))
        QVERIFY2(line.startsWith(QStringLiteral("Try 'calvenor-log ")), qPrintable(line));
    QVERIFY2(!result.err.contains(QStringLiteral(".calvenor-")), qPrintable(result.err));
}

QTEST_GUILESS_MAIN(LogProgramTest)
#include "log_program_test.moc"
