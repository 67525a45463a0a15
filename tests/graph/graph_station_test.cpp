#include "app/Form1.h"
#include "graph/CurveLayer.h"
#include "graph/GraphWindow.h"
#include "station/Station.h"
#include "store/LogStore.h"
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
// through the window reach its summary and history, delete all empties them, its place is
// kept without touching the settings file, and a settings file that cannot be read is
// said once.
class GraphStationTest : public QObject {
    Q_OBJECT
private slots:
    void showGraphWindowOpensTheGraphOfTheFramesLogged();
    void deleteAllEmptiesTheSummaryAndTheHistory();
    void anUnreadableSettingsFileIsSaidOnceAndTheDefaultsServe();
    void theSettingsFileIsNeverWritten();
    void linesTheStationDoesNotUseAreToldOnceAtStart();
};

void GraphStationTest::showGraphWindowOpensTheGraphOfTheFramesLogged() {
    QTemporaryDir dir;
    FakeSerialPort port;
    Station station(port, dir.filePath(QStringLiteral("brel.mdb")));
    Form1 window(station);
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
    // Its place is kept in the station's own file; the settings file is never made.
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("calvenor.state"))));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("calvenor.ini"))));
}

void GraphStationTest::deleteAllEmptiesTheSummaryAndTheHistory() {
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("brel.mdb"));
    FakeSerialPort port;
    Station station(port, store);
    Form1 window(station);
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
    Station station(port, dir.filePath(QStringLiteral("brel.mdb")));
    Form1 window(station);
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

// The operator's calvenor.ini, with comments and the window's place where an older station
// kept it: the window opens there once, and from then on where it was left, which the
// state file keeps; calvenor.ini stays as it was, byte for byte.
void GraphStationTest::theSettingsFileIsNeverWritten() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("calvenor.ini"));
    const QByteArray written = "; Calvenor on the bench by the window\r\n"
                               "[remote]\r\n"
                               "url = mqtt://127.0.0.1:1   ; the broker here\r\n"
                               "station = lab-1            ; 1 to 64 of A-Z a-z 0-9 _ -\r\n"
                               "\r\n"
                               "# where the graph was, kept by the station before\r\n"
                               "[graph]\r\n"
                               "x = 60\r\n"
                               "y = 70\r\n"
                               "width = 1000\r\n"
                               "height = 600\r\n";
    {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(written), written.size());
    }
    const auto bytes = [&ini] {
        QFile file(ini);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    for (int run = 0; run < 2; ++run) {
        FakeSerialPort port;
        Station station(port, dir.filePath(QStringLiteral("brel.mdb")));
        Form1 window(station);
        window.Form_Load();
        window.show();
        QCOMPARE(window.failures().lastMessage(Reports::Source::Settings), QString());
        window.Check4->click();
        GraphWindow* graph = graphWindow();
        QVERIFY(graph);
        if (run == 0) {
            QCOMPARE(graph->size(), QSize(1000, 600));
            QCOMPARE(graph->pos(), QPoint(60, 70));
            graph->resize(1100, 650);
            graph->move(90, 80);
        } else {
            QCOMPARE(graph->size(), QSize(1100, 650));
            QCOMPARE(graph->pos(), QPoint(90, 80));
        }
        window.Check4->click();
        QVERIFY(!graphWindow());
        QCOMPARE(bytes(), written);
    }
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("calvenor.state"))));
}

// A misspelled key and a value cut short by a NUL: start-up says so once, naming each line,
// and the server whose port cannot be read does not start on a port it guessed.
void GraphStationTest::linesTheStationDoesNotUseAreToldOnceAtStart() {
    QTemporaryDir dir;
    {
        QFile file(dir.filePath(QStringLiteral("calvenor.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray text("[modbus]\nprot = 15024\nport = 150\0"
                              "25\n[remote]\nurll = x\n",
                              54);
        QCOMPARE(file.write(text), text.size());
    }
    FakeSerialPort port;
    Station station(port, dir.filePath(QStringLiteral("brel.mdb")));
    Form1 window(station);
    window.Form_Load();
    const QString said = window.failures().lastMessage(Reports::Source::Settings);
    for (const char* part : {"line 2: prot is not a key of [modbus]; did you mean port?",
                             "line 3, port in [modbus]: its value holds a control character "
                             "(U+0000)",
                             "line 5: urll is not a key of [remote]; did you mean url?"})
        QVERIFY2(said.contains(QLatin1String(part)), qPrintable(said));
    QCOMPARE(window.failures().streakLength(Reports::Source::Settings), 1);

    window.Check2->click();
    QVERIFY(!window.Check2->isChecked());
    const QString refused = window.failures().lastMessage(Reports::Source::Modbus);
    QVERIFY2(refused.contains(QLatin1String("line 3, port: its value holds a control character")),
             qPrintable(refused));
}

QTEST_MAIN(GraphStationTest)
#include "graph_station_test.moc"
