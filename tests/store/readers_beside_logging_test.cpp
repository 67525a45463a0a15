#include "model/StationModel.h"
#include "recordfile/RecordReader.h"
#include "records/RecordLog.h"
#include "store/LogStore.h"
#include "store/Sqlite.h"
#include "store/StoreFile.h"
#include "store/StoreNotices.h"
#include "trend/TrendReader.h"
#include "trend/TrendSummary.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

enum class Reader {
    Program,  // another program, run with the arguments given
    Graph,    // the graph's reader, in the station
    Workbook, // the reader of Show Excel Demo's export, in the station
};

struct Ran {
    int status = -1;
    QString out;
    QString err;
};

std::int64_t recordsIn(const QString& path) {
    sqlite::Connection db(path, sqlite::Connection::Mode::ReadOnly);
    sqlite::Statement count = db.prepare("SELECT count(*) FROM log");
    return count.step() ? count.integer(0) : -1;
}

} // namespace

Q_DECLARE_METATYPE(Reader)

// Programs reading the record file while the station logs into it, each opening and
// closing it again and again: none of them may make the station take its file for
// removed or replaced, nor get hold of it while the station has it open.
//
// SQLite takes a file that no other connection holds locked for unused: the last
// connection to close checkpoints it and removes its write-ahead log, and a connection
// alone with it may switch it out of write-ahead mode. Every reader below is run beside a
// station that is logging, as it is just after start-up and as it is after delete all has
// opened its store again beside the one it replaced.
class ReadersBesideLoggingTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void noReaderDisturbsTheStation_data();
    void noReaderDisturbsTheStation();

private:
    Ran run(const QString& program, const QStringList& arguments);
    void logFrame();

    std::unique_ptr<QTemporaryDir> dir;
    QString store;
    std::unique_ptr<StationModel> model;
    std::unique_ptr<RecordLog> log;
    std::unique_ptr<TrendSummary> summary;
    std::unique_ptr<QTimer> frames;
};

void ReadersBesideLoggingTest::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    store = dir->filePath(QStringLiteral("brel.mdb"));
    model = std::make_unique<StationModel>();
    for (int chan = 0; chan < StationModel::channelCount; ++chan)
        model->setValue(chan, QStringLiteral("23.5"), 23.5 + chan);
    log = std::make_unique<RecordLog>(*model, store);
    frames = std::make_unique<QTimer>();
    frames->setInterval(1);
    connect(frames.get(), &QTimer::timeout, this, &ReadersBesideLoggingTest::logFrame);
}

void ReadersBesideLoggingTest::cleanup() {
    frames.reset();
    summary.reset();
    log.reset();
    model.reset();
    dir.reset();
}

void ReadersBesideLoggingTest::logFrame() {
    try {
        log->logFrame();
    } catch (const StoreFailure& failure) {
        frames->stop();
        QFAIL(failure.what());
    }
}

Ran ReadersBesideLoggingTest::run(const QString& program, const QStringList& arguments) {
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(program, arguments);
    Ran ran;
    // The station logs while the program runs.
    if (!finished.wait(60000))
        return ran;
    ran.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.out = QString::fromUtf8(process.readAllStandardOutput());
    ran.err = QString::fromUtf8(process.readAllStandardError());
    return ran;
}

void ReadersBesideLoggingTest::noReaderDisturbsTheStation_data() {
    QTest::addColumn<Reader>("reader");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments"); // STORE stands for the record file
    QTest::addColumn<QString>("said");          // what the program prints, as a pattern
    QTest::addColumn<QString>("copy");          // the file it writes beside the record file
    QTest::addColumn<bool>("reopened");         // the station has deleted all records

    const QString shell = QStringLiteral(SQLITE3_SHELL);
    const QString tool = QStringLiteral(CALVENOR_LOG);
    const QStringList waiting{QStringLiteral("-cmd"), QStringLiteral(".timeout 5000"),
                              QStringLiteral("STORE")};
    struct Case {
        const char* name;
        Reader reader;
        QString program;
        QStringList arguments;
        QString said;
        QString copy;
    };
    const std::vector<Case> cases = {
        {"sqlite3 shell, a query",
         Reader::Program,
         shell,
         waiting + QStringList{"SELECT count(*) FROM log"},
         R"(^[1-9]\d*\n$)",
         {}},
        {"sqlite3 shell, the journal mode",
         Reader::Program,
         shell,
         waiting + QStringList{"PRAGMA journal_mode"},
         R"(^wal\n$)",
         {}},
        {"sqlite3 shell, an online backup", Reader::Program, shell,
         waiting + QStringList{".backup COPY"}, "^$", "copy.mdb"},
        {"calvenor-log export",
         Reader::Program,
         tool,
         {"--file", "STORE", "export", "-o", "COPY"},
         {},
         "copy.csv"},
        {"calvenor-log stats",
         Reader::Program,
         tool,
         {"--file", "STORE", "stats"},
         R"(records: [1-9]\d*\n)",
         {}},
        {"calvenor-log check",
         Reader::Program,
         tool,
         {"--file", "STORE", "check"},
         R"(^ok: [1-9]\d* records\n$)",
         {}},
        {"the graph's reader", Reader::Graph, {}, {}, {}, {}},
        {"the workbook export's reader", Reader::Workbook, {}, {}, {}, {}},
    };
    for (const Case& c : cases)
        for (const bool reopened : {false, true})
            QTest::addRow("%s, %s", c.name,
                          reopened ? "store opened again by delete all" : "store opened at start")
                << c.reader << c.program << c.arguments << c.said << c.copy << reopened;
}

void ReadersBesideLoggingTest::noReaderDisturbsTheStation() {
    QFETCH(Reader, reader);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    QFETCH(QString, copy);
    QFETCH(bool, reopened);
    constexpr int rounds = 20;

    QSignalSpy notices(&StoreNotices::instance(), &StoreNotices::notice);
    log->open();
    log->load();
    for (int n = 0; n < 10; ++n)
        logFrame();
    if (reopened) {
        log->deleteAll();
        for (int n = 0; n < 10; ++n)
            logFrame();
    }
    summary = std::make_unique<TrendSummary>(log->store());
    summary->build();
    QTRY_VERIFY(summary->ready());
    const StoreFileSet files = StoreFileSet::at(store);
    QVERIFY(files.log.exists && files.index.exists);
    frames->start();

    const QString copyPath = dir->filePath(copy);
    arguments.replaceInStrings(QStringLiteral("STORE"), store);
    arguments.replaceInStrings(QStringLiteral("COPY"), copyPath);
    for (int round = 1; round <= rounds; ++round) {
        switch (reader) {
        case Reader::Program: {
            const Ran ran = run(program, arguments);
            QVERIFY2(ran.status == 0, qPrintable(ran.err));
            if (!said.isEmpty())
                QVERIFY2(QRegularExpression(said).match(ran.out).hasMatch(), qPrintable(ran.out));
            if (!copy.isEmpty()) {
                QVERIFY(QFileInfo(copyPath).size() > 0);
                QVERIFY(QFile::remove(copyPath));
            }
            break;
        }
        case Reader::Graph: {
            TrendReader trends(store, summary.get());
            const auto extent = trends.extent();
            QVERIFY(extent);
            const TrendPicture picture =
                trends.picture(double(extent->first), double(extent->second) + 1, 200);
            QVERIFY(!picture.columns.empty());
            logFrame();
            QVERIFY(!trends.rowRanges(double(extent->first), double(extent->second) + 1).empty());
            break;
        }
        case Reader::Workbook: {
            RecordReader records(store);
            RecordCursor cursor = records.records();
            std::int64_t read = 0;
            while (cursor.next())
                if (++read == 5)
                    logFrame();
            QVERIFY(read > 5);
            break;
        }
        }
        // The station looks at its file before each append.
        logFrame();
        if (!notices.isEmpty())
            QFAIL(qPrintable(
                QStringLiteral("round %1: %2").arg(round).arg(notices.first().at(0).toString())));
    }
    frames->stop();

    QVERIFY(!log->store().displaced());
    QCOMPARE(log->store().path(), store);
    const StoreFileSet now = StoreFileSet::at(store);
    QCOMPARE(now.file, files.file);
    QCOMPARE(now.log, files.log);
    QCOMPARE(now.index, files.index);
    // Nobody else may have the file to themselves while the station logs into it.
    const Ran takeover =
        run(QStringLiteral(SQLITE3_SHELL), {store, QStringLiteral("PRAGMA journal_mode = DELETE")});
    QVERIFY2(takeover.status != 0 && takeover.err.contains(QLatin1String("locked")),
             qPrintable(takeover.out + takeover.err));
    QCOMPARE(recordsIn(store), model->lastSerial());
}

QTEST_GUILESS_MAIN(ReadersBesideLoggingTest)
#include "readers_beside_logging_test.moc"
