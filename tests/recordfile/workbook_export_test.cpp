#include "RecordFiles.h"
#include "app/WorkbookExport.h"
#include "recordfile/OutputFile.h"
#include "store/LogStore.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// The reports the operator would be shown.
class RecordedReports : public Reports {
public:
    void report(Source source, const QString& message) override {
        lines << QStringLiteral("%1 report: %2").arg(int(source)).arg(message);
    }
    void reportStreak(Source source, const QString& message) override {
        lines << QStringLiteral("%1 streak: %2").arg(int(source)).arg(message);
    }
    void recovered(Source, const QString&) override {}
    void notice(Source source, const QString& message) override {
        lines << QStringLiteral("%1 notice: %2").arg(int(source)).arg(message);
    }
    bool failing(Source) const override { return false; }
    QStringList lines;
};

// Stands in for the desktop's program for .xlsx files: records what it was asked to open.
class DesktopHandler : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

int sheetRows(const QString& workbook) {
    QProcess reader;
    reader.start(QStringLiteral(CALVENOR_PYTHON3),
                 {QStringLiteral(READ_WORKBOOK), QStringLiteral("--rows"), workbook});
    if (!reader.waitForFinished(120000) || reader.exitCode() != 0)
        return -1;
    return QJsonDocument::fromJson(reader.readAllStandardOutput())
        .object()
        .value(QStringLiteral("rows"))
        .toInt();
}

// A store of `count` records, written at once by SQLite itself.
void createLarge(const QString& path, int count) {
    recordfiles::create(path, {});
    recordfiles::execute(
        path, {QStringLiteral(
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                   "WHERE i < %1) INSERT INTO log (\"Sr No\", TimeAndDate, Temp1, Temp2, Temp3, "
                   "Temp4, Temp5, Temp6, Temp7, Temp8) SELECT i, '2026-12-22 10:00:00+01:00', "
                   "20.5, 21, 22, 23, 24, 25, 26, 27 FROM n")
                   .arg(count)});
}

} // namespace

class WorkbookExportTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { scratch = QDir::tempPath(); }
    void init();
    void cleanup();
    void tickingWritesTheWorkbookAndOpensIt();
    void withoutADocumentsFolderItGoesToTheTemporaryOne();
    void aStoreThatCannotBeReadIsReportedNamingTheWorkbook();
    void aWorkbookNoProgramOpensIsReported();
    void cancellingLeavesNoFile();
    void cancellingWhileThePackingRunsLeavesNoFile();
    void loggingGoesOnWhileTheWorkbookIsWritten();
    void closingTheWindowEndsAnExport();
    void namesDoNotCollide();

private:
    // The workbooks in a folder, and anything left of one being written.
    QStringList workbooksIn(const QString& folder) const {
        return QDir(folder).entryList({QStringLiteral("*.xlsx"), QStringLiteral(".calvenor-*")},
                                      QDir::AllEntries | QDir::Hidden);
    }
    void waitForEnd(QSignalSpy& finished) {
        QVERIFY(finished.wait(120000) || finished.count() > 0);
    }

    QString scratch; // the temporary folder before the tests move it
    std::unique_ptr<QTemporaryDir> dir;
    QString store;
    QString documents;
    QString temporary;
    std::unique_ptr<QWidget> window;
    QCheckBox* box = nullptr;
    RecordedReports reports;
    DesktopHandler handler;
};

void WorkbookExportTest::init() {
    dir = std::make_unique<QTemporaryDir>(scratch + QStringLiteral("/workbook-export-XXXXXX"));
    QVERIFY(dir->isValid());
    store = dir->filePath(QStringLiteral("brel.mdb"));
    documents = dir->filePath(QStringLiteral("home/Documents"));
    temporary = dir->filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(documents));
    QVERIFY(QDir().mkpath(temporary));
    qputenv("HOME", QFile::encodeName(dir->filePath(QStringLiteral("home"))));
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("TMPDIR", QFile::encodeName(temporary));
    window = std::make_unique<QWidget>();
    box = new QCheckBox(QStringLiteral("Show Excel Demo"), window.get());
    reports.lines.clear();
    handler.opened.clear();
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &handler, "open");
}

void WorkbookExportTest::cleanup() {
    window.reset();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void WorkbookExportTest::tickingWritesTheWorkbookAndOpensIt() {
    recordfiles::createMinutes(store, 25);
    auto* exporter = new WorkbookExport(box, window.get(), store, reports);
    QSignalSpy finished(exporter, &WorkbookExport::finished);
    box->click();
    QVERIFY(exporter->running());
    waitForEnd(finished);

    const QString path = finished.at(0).at(0).toString();
    QVERIFY(finished.at(0).at(1).toBool());
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(documents).absoluteFilePath());
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^calvenor-records-\d{4}-\d\d-\d\d-\d{6}\.xlsx$)"))
                 .match(QFileInfo(path).fileName())
                 .hasMatch(),
             qPrintable(path));
    QCOMPARE(handler.opened, QList<QUrl>{QUrl::fromLocalFile(path)});
    QCOMPARE(sheetRows(path), 26);
    QVERIFY(!box->isChecked());
    QVERIFY(!exporter->running());
    QCOMPARE(reports.lines, QStringList());
    QCOMPARE(workbooksIn(documents), QStringList{QFileInfo(path).fileName()});

    // Unticking by hand does nothing; ticking again writes another.
    box->click();
    waitForEnd(finished);
    QCOMPARE(handler.opened.size(), 2);
}

void WorkbookExportTest::withoutADocumentsFolderItGoesToTheTemporaryOne() {
    QVERIFY(QDir(documents).removeRecursively());
    recordfiles::createMinutes(store, 3);
    auto* exporter = new WorkbookExport(box, window.get(), store, reports);
    QSignalSpy finished(exporter, &WorkbookExport::finished);
    box->click();
    waitForEnd(finished);
    const QString path = finished.at(0).at(0).toString();
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(temporary).absoluteFilePath());
    QCOMPARE(sheetRows(path), 4);
}

void WorkbookExportTest::aStoreThatCannotBeReadIsReportedNamingTheWorkbook() {
    QByteArray access(4096, '\0');
    access.replace(4, 16, QByteArray("Standard Jet DB\0", 16));
    QFile file(store);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(access);
    file.close();
    auto* exporter = new WorkbookExport(box, window.get(), store, reports);
    QSignalSpy finished(exporter, &WorkbookExport::finished);
    box->click();
    waitForEnd(finished);
    QCOMPARE(finished.at(0).at(0).toString(), QString());
    QCOMPARE(reports.lines.size(), 1);
    const QString& line = reports.lines[0];
    QVERIFY2(line.startsWith(QStringLiteral("%1 report: The workbook %2/calvenor-records-")
                                 .arg(int(Reports::Source::Export))
                                 .arg(documents)),
             qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("was not written. The record file %1 cannot be read: it "
                                          "is a Microsoft Access (Jet) database")
                               .arg(store)),
             qPrintable(line));
    QCOMPARE(workbooksIn(documents), QStringList());
    QVERIFY(handler.opened.isEmpty());
    QVERIFY(!box->isChecked());
}

void WorkbookExportTest::aWorkbookNoProgramOpensIsReported() {
    // The offscreen platform has no desktop programs at all.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    recordfiles::createMinutes(store, 3);
    auto* exporter = new WorkbookExport(box, window.get(), store, reports);
    QSignalSpy finished(exporter, &WorkbookExport::finished);
    box->click();
    waitForEnd(finished);
    const QString path = finished.at(0).at(0).toString();
    QVERIFY(!finished.at(0).at(1).toBool());
    QVERIFY(QFile::exists(path));
    QCOMPARE(reports.lines,
             QStringList{QStringLiteral("%1 report: The workbook %2 was written, but no program "
                                        "for .xlsx files could be started to open it.")
                             .arg(int(Reports::Source::Export))
                             .arg(path)});
}

void WorkbookExportTest::cancellingLeavesNoFile() {
    createLarge(store, 150000);
    auto* exporter = new WorkbookExport(box, window.get(), store, reports);
    QSignalSpy finished(exporter, &WorkbookExport::finished);
    box->click();
    auto* dialog = window->findChild<QProgressDialog*>();
    QVERIFY(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible() && dialog->maximum() == 150000, 30000);
    // The window stays usable; only the box waits for the workbook.
    QCOMPARE(dialog->windowModality(), Qt::NonModal);
    QVERIFY(!box->isEnabled());
    auto* cancel = dialog->findChild<QPushButton*>();
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    cancel->click();
    waitForEnd(finished);
    QCOMPARE(finished.at(0).at(0).toString(), QString());
    QCOMPARE(workbooksIn(documents), QStringList());
    QCOMPARE(reports.lines, QStringList());
    QVERIFY(handler.opened.isEmpty());
    QVERIFY(!box->isChecked());
    QVERIFY(box->isEnabled());
}

void WorkbookExportTest::cancellingWhileThePackingRunsLeavesNoFile() {
    createLarge(store, 60000);
    auto* exporter = new WorkbookExport(box, window.get(), store, reports);
    QSignalSpy finished(exporter, &WorkbookExport::finished);
    box->click();
    auto* dialog = window->findChild<QProgressDialog*>();
    QVERIFY(dialog);
    // Every row written: the dialog says the workbook is being packed.
    QTRY_VERIFY_WITH_TIMEOUT(
        dialog->labelText().startsWith(QStringLiteral("Packing")) || !finished.isEmpty(), 60000);
    if (!finished.isEmpty())
        QSKIP("the workbook was packed before the test could cancel");
    QCOMPARE(dialog->maximum(), 0);
    dialog->findChild<QPushButton*>()->click();
    waitForEnd(finished);
    QCOMPARE(finished.at(0).at(0).toString(), QString());
    QCOMPARE(workbooksIn(documents), QStringList());
    QVERIFY(handler.opened.isEmpty());
}

// The station appends on the window's thread while the workbook is written: the window
// keeps handling events, every append goes through, and the workbook is the log as it
// stood when the box was ticked.
void WorkbookExportTest::loggingGoesOnWhileTheWorkbookIsWritten() {
    createLarge(store, 100000);
    auto station = LogStore::open(store);
    auto records = station->openRecordset();
    auto* exporter = new WorkbookExport(box, window.get(), store, reports);
    QSignalSpy finished(exporter, &WorkbookExport::finished);
    box->click();

    int appended = 0;
    while (finished.isEmpty()) {
        LogRecord record;
        record.srNo = QString::number(100001 + appended);
        record.timeAndDate = QDateTime::currentDateTime();
        records->append(record);
        ++appended;
        QTest::qWait(20);
    }
    QVERIFY2(appended >= 5, qPrintable(QString::number(appended)));
    QCOMPARE(station->count(), 100000 + appended);
    QCOMPARE(sheetRows(finished.at(0).at(0).toString()), 100001);
}

void WorkbookExportTest::closingTheWindowEndsAnExport() {
    createLarge(store, 150000);
    auto* exporter = new WorkbookExport(box, window.get(), store, reports);
    box->click();
    QVERIFY(exporter->running());
    QTest::qWait(200);
    window.reset();
    QCOMPARE(workbooksIn(documents), QStringList());
    QVERIFY(handler.opened.isEmpty());
}

void WorkbookExportTest::namesDoNotCollide() {
    const QDateTime now(QDate(2026, 12, 22), QTime(10, 33, 1));
    const QString first = WorkbookExport::newPath(documents, now);
    QCOMPARE(QFileInfo(first).fileName(),
             QStringLiteral("calvenor-records-2026-12-22-103301.xlsx"));
    QFile(first).open(QIODevice::WriteOnly);
    const QString second = WorkbookExport::newPath(documents, now);
    QCOMPARE(QFileInfo(second).fileName(),
             QStringLiteral("calvenor-records-2026-12-22-103301-2.xlsx"));
}

QTEST_MAIN(WorkbookExportTest)
#include "workbook_export_test.moc"
