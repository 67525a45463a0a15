#include "app/Form1.h"
#include "graph/CurveLayer.h"
#include "graph/GraphWindow.h"
#include "records/LogStore.h"
#include "support/FakeSerialPort.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

GraphWindow* graphWindow() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* graph = qobject_cast<GraphWindow*>(top); graph && graph->isVisible())
            return graph;
    return nullptr;
}

std::int64_t rows(const QString& store, const char* table) {
    sqlite::Connection db(store, sqlite::Connection::Mode::ReadWrite);
    sqlite::Statement count = db.prepare(QByteArray("SELECT count(*) FROM ").append(table));
    count.step();
    return count.integer(0);
}

} // namespace

// The graph on the station's own window: Show Graph Window opens it, frames logged
// through the window reach its summary and history, delete all empties them, and a
// settings file that cannot be read is said once.
class GraphStationTest : public QObject {
    Q_OBJECT
private slots:
    void showGraphWindowOpensTheGraphOfTheFramesLogged();
    void deleteAllEmptiesTheSummaryAndTheHistory();
    void anUnreadableSettingsFileIsSaidOnceAndTheDefaultsServe();
};

void GraphStationTest::showGraphWindowOpensTheGraphOfTheFramesLogged() {
    QTemporaryDir dir;
    FakeSerialPort port;
    Form1 window(port, dir.filePath(QStringLiteral("brel.mdb")));
    window.Form_Load();
    window.show();
    QTest::mouseClick(window.Start, Qt::LeftButton);
    window.Check4->click();
    GraphWindow* graph = graphWindow();
    QVERIFY(graph);
    QCOMPARE(graph->windowTitle(), QStringLiteral("Calvenor Graph"));
    for (int i = 0; i < 20; ++i)
        port.receive("N10.5,60.0,10.5,60.0,10.5,60.0,10.5,60.0,");
    QTRY_VERIFY(!graph->curves()->picture().columns.empty());
    std::int64_t shown = 0;
    for (const TrendColumn& column : graph->curves()->picture().columns)
        shown += column.records;
    QCOMPARE(shown, 20);
    window.Check4->click();
    QVERIFY(!graphWindow());
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("calvenor.ini"))));
}

void GraphStationTest::deleteAllEmptiesTheSummaryAndTheHistory() {
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("brel.mdb"));
    FakeSerialPort port;
    Form1 window(port, store);
    window.Form_Load();
    window.show();
    QTest::mouseClick(window.Start, Qt::LeftButton);
    window.Check4->click();
    for (int i = 0; i < 40; ++i)
        port.receive("N10.5,60.0,10.5,60.0,10.5,60.0,10.5,60.0,");
    QVERIFY(rows(store, "trend_summary") > 0);
    QVERIFY(rows(store, "transitions") > 0);
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        box->button(QMessageBox::Yes)->click();
    });
    QTest::mouseClick(window.Command1, Qt::LeftButton);
    QCOMPARE(rows(store, "trend_summary"), 0);
    QCOMPARE(rows(store, "transitions"), 0);
    // The graph stays open and draws the records logged from now on.
    GraphWindow* graph = graphWindow();
    QVERIFY(graph);
    port.receive("N10.5,60.0,10.5,60.0,10.5,60.0,10.5,60.0,");
    QTRY_COMPARE(graph->curves()->picture().columns.size(), size_t(1));
    QVERIFY(rows(store, "transitions") > 0);
}

void GraphStationTest::anUnreadableSettingsFileIsSaidOnceAndTheDefaultsServe() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("calvenor.ini")));
    FakeSerialPort port;
    Form1 window(port, dir.filePath(QStringLiteral("brel.mdb")));
    window.Form_Load();
    const QString said = window.failures().lastMessage(Reports::Source::Settings);
    QVERIFY2(said.contains(QStringLiteral("calvenor.ini")) &&
                 said.contains(QStringLiteral("not a file")),
             qPrintable(said));
    QCOMPARE(window.failures().streakLength(Reports::Source::Settings), 1);
    window.Check4->click();
    QVERIFY(graphWindow());
    QCOMPARE(graphWindow()->size(), QSize(900, 520));
}

QTEST_MAIN(GraphStationTest)
#include "graph_station_test.moc"
