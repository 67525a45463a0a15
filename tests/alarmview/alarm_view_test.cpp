/*
 * Builds the main form on a fake serial port and a settings file in a temporary directory, then
 * compares the alarm window with the bytes fed in. StartedWindow does the whole set-up, and its
 * receive() sends a line of readings through the station and the model towards the window. The
 * tests then read the label, the table and the row colours as an operator would see them. The
 * settings text passed to StartedWindow decides whether there is an alarm view at all.
 */
#include "alarms/AlarmList.h"
#include "alarms/Alarms.h"
#include "alarmview/AlarmController.h"
#include "alarmview/AlarmWindow.h"
#include "app/Form1.h"
#include "station/Station.h"
#include "support/FakeSerialPort.h"

#include <QFile>
#include <QLabel>
#include <QShortcut>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The alarms in the main window on the offscreen platform: the window "Calvenor Alarms"
// with what is in alarm now and the events in their colours, no tray icon where there is
// no tray, and nothing of it without [alarms].
namespace {

// Members are destroyed in reverse order: the form goes first, then the station it was built on,
// then the port, and the directory with its files last.
struct StartedWindow {
    QTemporaryDir dir;
    FakeSerialPort port;
    std::unique_ptr<Station> station;
    std::unique_ptr<Form1> window;

    explicit StartedWindow(const QByteArray& settings) {
        QFile file(dir.filePath(QStringLiteral("calvenor.ini")));
        if (file.open(QIODevice::WriteOnly))
            file.write(settings);
        // The settings are complete on disk before the station and the form are built and loaded.
        file.close();
        station = std::make_unique<Station>(port, dir.filePath(QStringLiteral("brel.mdb")));
        window = std::make_unique<Form1>(*station);
        window->Form_Load();
        window->show();
        station->start();
    }
    void receive(const QByteArray& bytes) {
        port.receive(bytes);
        // The tests look at the window straight after a receive, without waiting, so pending model
        // changes are flushed here.
        station->model().flushChanges();
    }
};

QColor colourOf(const QTableView& table, int row) {
    return table.model()->index(row, 0).data(Qt::ForegroundRole).value<QColor>();
}

} // namespace

class AlarmViewTest : public QObject {
    Q_OBJECT
private slots:
    void withoutTheSectionTheWindowHasNoAlarms();
    void theAlarmWindowShowsWhatIsInAlarmAndTheEvents();
};

void AlarmViewTest::withoutTheSectionTheWindowHasNoAlarms() {
    StartedWindow s("");
    QVERIFY(!s.window->alarmView());
    QVERIFY(s.window->findChildren<QShortcut*>().isEmpty());
}

void AlarmViewTest::theAlarmWindowShowsWhatIsInAlarmAndTheEvents() {
    StartedWindow s("[alarms]\n");
    AlarmController* view = s.window->alarmView();
    QVERIFY(view);
    QVERIFY(!view->tray()); // the offscreen platform has no tray
    // findChild below returns the first match, so a count of one makes sure that it is this
    // shortcut.
    QCOMPARE(s.window->findChildren<QShortcut*>().size(), 1);
    QCOMPARE(s.window->findChild<QShortcut*>()->key(),
             QKeySequence(QStringLiteral("Ctrl+Shift+A")));

    // Sensor1 at 45 is above 40 and Sensor8 at 3 is below 7, while 20 is within the limits: two
    // events, so two rows.
    s.receive("N45,20,20,20,20,20,20,3,");
    emit s.window->findChild<QShortcut*>()->activated();
    AlarmWindow* alarms = view->window();
    QVERIFY(alarms && alarms->isVisible());
    QCOMPARE(alarms->windowTitle(), QStringLiteral("Calvenor Alarms"));
    const QString now = alarms->now()->text();
    QVERIFY2(now.startsWith(QStringLiteral("In alarm: Sensor1 above its high limit 40 since ")) &&
                 now.contains(QStringLiteral("; Sensor8 below its low limit 7 since ")),
             qPrintable(now));
    QCOMPARE(alarms->table()->model()->rowCount(), 2);
    QCOMPARE(colourOf(*alarms->table(), 0), QColor(192, 0, 0));

    s.receive("N20,20,20,20,20,20,20,20,");
    QCOMPARE(alarms->now()->text(), QStringLiteral("No channel is in alarm."));
    QCOMPARE(alarms->table()->model()->rowCount(), 4);
    QCOMPARE(colourOf(*alarms->table(), 0), QColor(0, 128, 0));
    // Both channels recover in the same line of readings. Sensor8 on row 0 shows that its event
    // was added after that of Sensor1 and that the newest event is on top.
    const QModelIndex newest = alarms->table()->model()->index(0, AlarmList::Event);
    QCOMPARE(newest.data().toString(), QStringLiteral("back above low limit 7"));
    QCOMPARE(alarms->table()->model()->index(0, AlarmList::Sensor).data().toString(),
             QStringLiteral("Sensor8"));

    // Delete all empties the list; it fills again.
    s.station->delRec();
    QCOMPARE(alarms->table()->model()->rowCount(), 0);
    // 41 is one above the high limit 40, so this line adds a single event, for Sensor3.
    s.receive("N20,20,41,20,20,20,20,20,");
    QCOMPARE(alarms->table()->model()->rowCount(), 1);
    QVERIFY(alarms->now()->text().startsWith(QStringLiteral("In alarm: Sensor3 ")));
    s.station->closeForExit();
}

QTEST_MAIN(AlarmViewTest)
#include "alarm_view_test.moc"
