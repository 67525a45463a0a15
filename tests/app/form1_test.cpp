/*
 * Drives the main window through its own controls while a fake serial port plays the board, and
 * checks layout, texts, port states, readings, repainting and settings. Characters given to the
 * port go through the station into the model, and the displays follow when refreshControls runs,
 * so tests call it, directly or through displays or drawPending, before reading a display. Most
 * tests build a StartedWindow, which has a temporary folder and a closed port of its own, so no
 * state passes from one test to the next. The tests on settings build port, station and window by
 * hand, because calvenor.ini must be in the folder before the station is made.
 */
#include "app/Controls.h"
#include "app/Form1.h"
#include "station/Station.h"
#include "support/FakeSerialPort.h"
#include "widgets/AlarmLamp.h"
#include "widgets/FittedLabel.h"
#include "widgets/FlexGrid.h"
#include "widgets/PictureBox.h"
#include "widgets/TextField.h"

#include <QCheckBox>
#include <QFile>
#include <QFontMetricsF>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The main window on the fake port and a store of its own, started as the program does.
struct StartedWindow {
    // The order of these members matters: each one is built from those above it, and destruction
    // runs backwards, so the window goes before its station and the folder is removed last.
    QTemporaryDir dir;
    FakeSerialPort port;
    Station station{port, dir.filePath(QStringLiteral("brel.mdb"))};
    Form1 window{station};

    StartedWindow() {
        window.Form_Load();
        window.show();
    }
    // Also holds while a lost port is being reconnected, so tests that must tell the two apart ask
    // the model for its PortState.
    bool showsPortOpen() const {
        return !window.Start->isEnabled() && window.stopcmd->isEnabled() &&
               !window.VScroll3->isEnabled();
    }
    bool showsPortClosed() const {
        return window.Start->isEnabled() && !window.stopcmd->isEnabled() &&
               window.VScroll3->isEnabled();
    }
    // What the reading displays show once the window has caught up with the model.
    QStringList displays() {
        // Without this the labels could still show older text, since received characters change
        // the model before they change the displays.
        window.refreshControls();
        QStringList texts;
        for (const QLabel* label : window.Label1)
            texts << label->text();
        return texts;
    }
};

// Counts the paint events of the widgets it watches.
struct PaintCounter : QObject {
    QHash<QObject*, int> paints;
    explicit PaintCounter(const QList<QWidget*>& watched) {
        // The filter object must live as long as the counting goes on; Qt drops it from the
        // widgets when it is destroyed.
        for (QWidget* widget : watched)
            widget->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints[watched];
        // Returning false lets the event go on to the widget, so that counting does not alter what
        // is drawn.
        return false;
    }
    // A widget that was never painted has no entry, and value() then gives 0.
    int of(QWidget* widget) const { return paints.value(widget); }
};

// Lets the window draw what it has to draw, as the event loop would between characters.
void drawPending(Form1& window) {
    // The refresh comes first because it is what changes the controls; the paint requests that
    // follow from it are then delivered by the two calls below.
    window.refreshControls();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

QWidget* control(Form1& w, const QString& name) {
    // Test rows name controls as text, with the array index in brackets, and this table turns the
    // text into the widget. A control used in a new row needs an entry here.
    std::map<QString, QWidget*> controls{
        {"Label17", w.Label17},
        {"fg", w.fg},
        {"totalrec", w.totalrec},
        {"Frame3", w.Frame3},
        {"Check4", w.Check4},
        {"Command2", w.Command2},
        {"Frame1", w.Frame1},
        {"Label1(3)", w.Label1[3]},
        {"Label14(3)", w.Label14[3]},
        {"Text5(5)", w.Text5[5]},
        {"VScroll1(7)", w.VScroll1[7]},
        {"Text1(6)", w.Text1[6]},
        {"a1(2)", w.a1[2]},
        {"Label12(6)", w.Label12[6]},
        {"Text4", w.Text4},
        {"VScroll3", w.VScroll3},
        {"Start", w.Start},
        {"Command1", w.Command1},
        {"Text2", w.Text2},
        {"Text3", w.Text3},
        {"hof", w.hof},
        {"hon", w.hon},
    };
    for (size_t i = 0; i < w.Frame2.size(); ++i)
        controls[QStringLiteral("Frame2(%1)").arg(i)] = w.Frame2[i];
    // at() throws for an unknown name, so a misspelt row fails instead of testing a null widget.
    return controls.at(name);
}

} // namespace

class Form1Test : public QObject {
    Q_OBJECT
private slots:
    void window();
    void geometry_data();
    void geometry();
    void texts_data();
    void texts();
    void startUpState();
    void startAndStopThroughTheButtons();
    void failedOpenIsReportedWithoutBlocking();
    void lostPortReturnsToPortClosed();
    void lostPortComesBackByItself();
    void lostPortDropsTheFrameInProgress();
    void frameShowsInTheDisplays();
    void readingsShowWhole_data();
    void readingsShowWhole();
    void checkBoxesStartUntickedAndLeaveTheLineAlone();
    void controlsRepaintOnlyWhatChanged();
    void aBurstIsShownOnce();
    void exitEndsWithoutUnload();
    void closeRunsUnload();
    void notificationsGoOnWhileAboutIsOpen();
    void namedChannelsCaptionTheirPanels();
    void keptSettingsComeBackInTheAdjusters();
};

void Form1Test::window() {
    StartedWindow s;
    QCOMPARE(s.window.windowTitle(), QStringLiteral("Calvenor"));
    QCOMPARE(s.window.size(), QSize(842, 645));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(s.window.minimumSize(), s.window.maximumSize());
    const Qt::WindowFlags flags = s.window.windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!s.window.windowIcon().isNull());
}

void Form1Test::geometry_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("expected"); // relative to the control's container
    QTest::addColumn<QString>("container");

    QTest::newRow("Label17") << "Label17" << QRect(0, 0, 313, 33) << "Form1";
    QTest::newRow("fg") << "fg" << QRect(0, 32, 313, 441) << "Form1";
    QTest::newRow("totalrec") << "totalrec" << QRect(80, 480, 153, 25) << "Form1";
    QTest::newRow("Frame3") << "Frame3" << QRect(8, 496, 305, 145) << "Form1";
    QTest::newRow("Check4") << "Check4" << QRect(16, 96, 121, 25) << "Frame3";
    QTest::newRow("Command2") << "Command2" << QRect(192, 56, 105, 25) << "Frame3";
    // The panels stand on a grid with columns 176 apart and rows 216 apart: Frame2(4) is one step
    // from Frame2(0) both ways, at 320 + 176 = 496 and 0 + 216 = 216. Frame1 takes the first place
    // of the bottom row.
    QTest::newRow("Frame2(0)") << "Frame2(0)" << QRect(320, 0, 161, 209) << "Form1";
    QTest::newRow("Frame2(4)") << "Frame2(4)" << QRect(496, 216, 161, 209) << "Form1";
    QTest::newRow("Frame2(7)") << "Frame2(7)" << QRect(672, 432, 161, 209) << "Form1";
    QTest::newRow("Frame1") << "Frame1" << QRect(320, 432, 161, 209) << "Form1";
    QTest::newRow("Label1(3)") << "Label1(3)" << QRect(88, 24, 33, 25) << "Frame2(3)";
    QTest::newRow("Label14(3)") << "Label14(3)" << QRect(120, 24, 25, 25) << "Frame2(3)";
    QTest::newRow("Text5(5)") << "Text5(5)" << QRect(88, 64, 41, 25) << "Frame2(5)";
    // VScroll1 and Text1 have two elements to a panel, so 7 and 6 both belong to Frame2(3), as 7 /
    // 2 and 6 / 2 give 3. Text5 has one to a panel, and its index is the panel's.
    QTest::newRow("VScroll1(7)") << "VScroll1(7)" << QRect(128, 128, 17, 25) << "Frame2(3)";
    QTest::newRow("Text1(6)") << "Text1(6)" << QRect(88, 96, 41, 25) << "Frame2(3)";
    QTest::newRow("a1(2)") << "a1(2)" << QRect(16, 176, 25, 33) << "Frame2(2)";
    QTest::newRow("Label12(6)") << "Label12(6)" << QRect(96, 160, 41, 17) << "Frame2(6)";
    QTest::newRow("Text4") << "Text4" << QRect(80, 24, 33, 25) << "Frame1";
    QTest::newRow("VScroll3") << "VScroll3" << QRect(112, 24, 17, 25) << "Frame1";
    QTest::newRow("Start") << "Start" << QRect(32, 64, 97, 25) << "Frame1";
    QTest::newRow("Command1") << "Command1" << QRect(32, 176, 97, 25) << "Frame1";
    // These last four have a y of 704 or more, below the 645 pixel high window, so they exist
    // without being seen.
    QTest::newRow("Text2") << "Text2" << QRect(96, 704, 232, 32) << "Form1";
    QTest::newRow("Text3") << "Text3" << QRect(0, 712, 89, 19) << "Form1";
    QTest::newRow("hof") << "hof" << QRect(480, 712, 61, 24) << "Form1";
    QTest::newRow("hon") << "hon" << QRect(552, 712, 59, 24) << "Form1";
}

void Form1Test::geometry() {
    QFETCH(QString, name);
    QFETCH(QRect, expected);
    QFETCH(QString, container);
    StartedWindow s;
    QWidget* widget = control(s.window, name);
    QCOMPARE(widget->geometry(), expected);
    // The window itself is not in the table of control(), so its name is handled here.
    QWidget* parent =
        container == QLatin1String("Form1") ? &s.window : control(s.window, container);
    // A geometry is relative to the parent, so the right numbers in the wrong container would
    // still put the control in the wrong place.
    QCOMPARE(widget->parentWidget(), parent);
}

void Form1Test::texts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("family");
    QTest::addColumn<qreal>("points");
    QTest::addColumn<bool>("bold");

    QTest::newRow("Label17") << "Label17"
                             << "      R  E  C  O  R  D  S"
                             << "Liberation Serif" << 20.25 << true;
    // The literal is split because a hex escape takes in all hex digits that follow, and "c" is
    // one: unsplit, it would be read as part of \xb0.
    QTest::newRow("Label14(3)") << "Label14(3)"
                                << QString::fromUtf8("\xc2\xb0"
                                                     "c")
                                << "Liberation Sans" << 14.25 << true;
    QTest::newRow("Label12(6)") << "Label12(6)"
                                << "Heater"
                                << "Liberation Sans" << 9.75 << false;
    QTest::newRow("Command1") << "Command1"
                              << "Delete all Records"
                              << "Liberation Sans" << 8.25 << false;
    QTest::newRow("Text1(6)") << "Text1(6)"
                              << "7"
                              << "Liberation Mono" << 11.25 << true;
}

void Form1Test::texts() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, family);
    QFETCH(qreal, points);
    QFETCH(bool, bold);
    StartedWindow s;
    QWidget* widget = control(s.window, name);
    QString shown;
    // A control of none of these three kinds leaves the text empty, which fails the comparison
    // because all rows expect some text.
    if (auto* label = qobject_cast<QLabel*>(widget))
        shown = label->text();
    else if (auto* button = qobject_cast<QPushButton*>(widget))
        shown = button->text();
    else if (auto* field = qobject_cast<QLineEdit*>(widget))
        shown = field->text();
    QCOMPARE(shown, text);
    QCOMPARE(widget->font().family(), family);
    QCOMPARE(widget->font().pointSizeF(), points);
    QCOMPARE(widget->font().bold(), bold);
}

void Form1Test::startUpState() {
    StartedWindow s;
    QVERIFY(s.showsPortClosed());
    QCOMPARE(s.window.VScroll3->value(), 1);
    QCOMPARE(s.window.Text4->text(), QStringLiteral("1"));
    QCOMPARE(s.displays(), QStringList(8, QString()));
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(s.window.a1[size_t(i)]->fillColor(), QColor(0, 192, 0));
        // Equal cache keys mean that both controls share the same pixmap, which is stricter than
        // two pictures that look alike.
        QCOMPARE(s.window.Image1[size_t(i)]->picture().cacheKey(),
                 s.window.hof->picture().cacheKey());
        // Each panel owns two neighbouring fields: panel 3 has Text1[6], starting at 7, and
        // Text1[7], starting at 40.
        QCOMPARE(s.window.Text1[size_t(2 * i)]->text(), QStringLiteral("7"));
        QCOMPARE(s.window.Text1[size_t(2 * i + 1)]->text(), QStringLiteral("40"));
        QCOMPARE(s.window.Text5[size_t(i)]->text(), QStringLiteral("25"));
    }
    QCOMPARE(s.window.totalrec->text(), QString());
    QCOMPARE(s.window.Text3->text(), QStringLiteral("Text3"));
    QVERIFY(!s.port.portOpen());
    QCOMPARE(s.port.written(), QByteArray());
    // The hidden controls lie below the client area.
    for (QWidget* hidden : std::initializer_list<QWidget*>{s.window.Text2, s.window.Text3,
                                                           s.window.hof, s.window.hon})
        QVERIFY(hidden->y() >= Form1::clientHeight);
}

void Form1Test::startAndStopThroughTheButtons() {
    StartedWindow s;
    // The port number is chosen before START, since the adjuster is disabled while the port is
    // open.
    s.window.VScroll3->setValue(12);
    QCOMPARE(s.window.Text4->text(), QStringLiteral("12"));
    QTest::mouseClick(s.window.Start, Qt::LeftButton);
    QVERIFY(s.port.portOpen());
    QCOMPARE(int(s.port.commPort()), 12);
    QCOMPARE(s.port.settings(), QStringLiteral("9600,N,8,1"));
    QVERIFY(s.showsPortOpen());
    QTest::mouseClick(s.window.stopcmd, Qt::LeftButton);
    QVERIFY(!s.port.portOpen());
    QVERIFY(s.showsPortClosed());
}

void Form1Test::failedOpenIsReportedWithoutBlocking() {
    StartedWindow s;
    // Set before the click, because the click itself tries to open the port.
    s.port.failOpens(QStringLiteral("no such device"));
    QTest::mouseClick(s.window.Start, Qt::LeftButton);
    QVERIFY(s.showsPortClosed());
    // A modal box would stop the event loop's normal work until somebody answered it, so the
    // failure must be found in the reports instead.
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    const QString message = s.window.failures().lastMessage(Reports::Source::Port);
    QVERIFY2(message.contains(QStringLiteral("port 1")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("no such device")), qPrintable(message));
}

void Form1Test::lostPortReturnsToPortClosed() {
    StartedWindow s;
    QTest::mouseClick(s.window.Start, Qt::LeftButton);
    // Opens must fail before the line is lost; otherwise the automatic reconnection could succeed
    // and end the state that is checked next.
    s.port.failOpens(QStringLiteral("no such device"));
    s.port.loseLine(QStringLiteral("Serial port 1 was lost: unplugged."));
    // Waiting for the port to come back: START stays disabled, STOP gives up.
    QCOMPARE(s.window.model().port(), PortState::Reconnecting);
    QVERIFY(s.showsPortOpen());
    QCOMPARE(s.window.failures().lastMessage(Reports::Source::Port),
             QStringLiteral("Serial port 1 was lost: unplugged."));
    QTest::mouseClick(s.window.stopcmd, Qt::LeftButton);
    QVERIFY(s.showsPortClosed());
    // An empty text lets opens succeed again, so the second START shows that giving up left the
    // window usable.
    s.port.failOpens(QString());
    QTest::mouseClick(s.window.Start, Qt::LeftButton);
    QVERIFY(s.showsPortOpen());
}

void Form1Test::lostPortComesBackByItself() {
    StartedWindow s;
    QTest::mouseClick(s.window.Start, Qt::LeftButton);
    s.port.loseLine(QStringLiteral("Serial port 1 was lost: unplugged."));
    // Reconnection runs on a timer, so the test keeps the event loop going and allows 5 seconds
    // for a return that is reported after 1.
    QTRY_COMPARE_WITH_TIMEOUT(s.window.model().port(), PortState::Open, 5000);
    // One open came from START and the other from the reconnection.
    QCOMPARE(s.port.openCount(), 2);
    QVERIFY(s.showsPortOpen());
    const QString news = s.window.failures().lastMessage(Reports::Source::Port);
    // The part in brackets is left unchecked; the test fixes just the port number and the waiting
    // time.
    QVERIFY2(news.startsWith(QStringLiteral("Serial port 1 (")) &&
                 news.endsWith(QStringLiteral(") is back after 1 s")),
             qPrintable(news));
}

void Form1Test::lostPortDropsTheFrameInProgress() {
    StartedWindow s;
    QTest::mouseClick(s.window.Start, Qt::LeftButton);
    // The loss comes in the middle of a frame: two values are complete, and the "2" of a third
    // still lacks its comma.
    s.port.receive("N20,21,2");
    s.port.loseLine(QStringLiteral("Serial port 1 was lost: unplugged."));
    // Both counters must be back at 0, or the next frame's values would be counted on top of the
    // 20 and 21 already taken.
    QCOMPARE(s.window.model().frame().frameOn(), 0);
    QCOMPARE(s.window.model().frame().valCount(), 0);
    s.window.refreshControls();
    QCOMPARE(s.window.Text2->text(), QString());

    QTest::mouseClick(s.window.stopcmd, Qt::LeftButton);
    QTest::mouseClick(s.window.Start, Qt::LeftButton);
    s.port.receive("N30,31,32,33,34,35,36,37,");
    // Channel n stands in column n + 1, so 30 is in column 2 and 37 in column 9. The new frame is
    // in row 1, which shows that the broken one left no record ahead of it.
    QCOMPARE(s.window.fg->TextMatrix(1, 2), QStringLiteral("  30"));
    QCOMPARE(s.window.fg->TextMatrix(1, 9), QStringLiteral("  37"));
    QCOMPARE(s.window.fg->Rows(), 3);
}

void Form1Test::frameShowsInTheDisplays() {
    StartedWindow s;
    QTest::mouseClick(s.window.Start, Qt::LeftButton);
    // N opens the frame and a comma ends each value, the last one included: without the final
    // comma 27.5 would still be incomplete.
    s.port.receive("N20.5,21,22,23,24,25,26,27.5,");
    QCOMPARE(s.displays(),
             (QStringList{"  20.5", "  21", "  22", "  23", "  24", "  25", "  26", "  27.5"}));
    QCOMPARE(s.window.model().frame().frameOn(), 0);
    QCOMPARE(s.window.model().frame().valCount(), 0);
}

void Form1Test::readingsShowWhole_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("designSize");
    QTest::newRow("one digit keeps the design size") << QByteArray("7") << true;
    QTest::newRow("a decimal reading is drawn smaller") << QByteArray("23.5") << false;
    QTest::newRow("three digits and a decimal") << QByteArray("100.5") << false;
    QTest::newRow("a negative reading") << QByteArray("-12.25") << false;
}

void Form1Test::readingsShowWhole() {
    QFETCH(QByteArray, value);
    QFETCH(bool, designSize);
    StartedWindow s;
    QTest::mouseClick(s.window.Start, Qt::LeftButton);
    // One value and its comma are enough for the first display, although the frame is not
    // complete.
    s.port.receive("N" + value + ",");
    s.window.refreshControls();
    auto* display = qobject_cast<FittedLabel*>(s.window.Label1[0]);
    QVERIFY(display);
    const QFont shown = display->shownFont();
    // Measured with the font really used for drawing, which may be smaller than the one set on the
    // label.
    QVERIFY(QFontMetricsF(shown).horizontalAdvance(display->text()) <=
            display->contentsRect().width());
    QCOMPARE(shown.family(), display->font().family());
    // Comparing the two truths checks both directions: "7" must keep 14.25 points, and "23.5" must
    // not.
    QCOMPARE(shown.pointSizeF() == 14.25, designSize);
}

// The boxes start unticked; what a box starts (each tested on its own) never touches the
// line, the displays or the port's state. (Log into Labview is left out here: it would
// listen on the machine's port 1502.)
void Form1Test::checkBoxesStartUntickedAndLeaveTheLineAlone() {
    StartedWindow s;
    for (QCheckBox* box : {s.window.Check1, s.window.Check2, s.window.Check3, s.window.Check4})
        QVERIFY(!box->isChecked());
    QTest::mouseClick(s.window.Start, Qt::LeftButton);
    for (QCheckBox* box : {s.window.Check4}) {
        // Ticked and unticked again, so that both changes are covered by the checks on the line
        // and displays below.
        box->click();
        QVERIFY(box->isChecked());
        box->click();
        QVERIFY(!box->isChecked());
    }
    QCOMPARE(s.port.written(), QByteArray());
    QCOMPARE(s.displays(), QStringList(8, QString()));
    QVERIFY(s.showsPortOpen());
}

// A frame that brings the same readings again changes no display, lamp or picture: none
// of them is drawn again. The receiver's fields below the client area are never drawn.
void Form1Test::controlsRepaintOnlyWhatChanged() {
    StartedWindow s;
    // A window that is not exposed gets no paint events, and counts of 0 would then prove nothing.
    QVERIFY(QTest::qWaitForWindowExposed(&s.window));
    QTest::mouseClick(s.window.Start, Qt::LeftButton);
    const QByteArray frame("N20.5,21,22,23,24,25,26,27.5,");
    s.port.receive(frame);
    // The first frame really changes the displays, so it is drawn before counting begins.
    drawPending(s.window);

    QList<QWidget*> watched{s.window.Text2, s.window.Text3, s.window.totalrec};
    for (size_t i = 0; i < 8; ++i)
        watched << s.window.Label1[i] << s.window.a1[i] << s.window.Image1[i] << s.window.Frame2[i];
    PaintCounter counter(watched);
    s.port.receive(frame);
    drawPending(s.window);
    for (size_t i = 0; i < 8; ++i) {
        QCOMPARE(counter.of(s.window.Label1[i]), 0);
        QCOMPARE(counter.of(s.window.a1[i]), 0);
        QCOMPARE(counter.of(s.window.Image1[i]), 0);
        QCOMPARE(counter.of(s.window.Frame2[i]), 0);
    }
    QCOMPARE(counter.of(s.window.Text2), 0);
    QCOMPARE(counter.of(s.window.Text3), 0);
    // The record count goes from 1 to 2, so this label has to be painted once. That also proves
    // that the counter sees paints at all.
    QCOMPARE(counter.of(s.window.totalrec), 1);
    QCOMPARE(s.window.totalrec->text(), QStringLiteral("Total Records: 2"));
}

// Characters come far faster than anybody reads: a burst of frames is drawn once, with
// the last frame's readings.
void Form1Test::aBurstIsShownOnce() {
    StartedWindow s;
    QVERIFY(QTest::qWaitForWindowExposed(&s.window));
    QTest::mouseClick(s.window.Start, Qt::LeftButton);
    // Draws what START changed, so that those paints do not count towards the burst.
    drawPending(s.window);
    PaintCounter counter({s.window.Label1[0], s.window.Label1[7]});
    // Both %1 places take the same number, so the first and last channels run from 30 to 39 while
    // the six between them stay the same.
    for (int n = 0; n < 10; ++n)
        s.port.receive(QStringLiteral("N%1,1,2,3,4,5,6,%1,").arg(30 + n).toLatin1());
    QCOMPARE(s.window.Label1[0]->text(), QString()); // not yet shown: the burst is not over
    drawPending(s.window);
    QCOMPARE(s.window.Label1[0]->text(), QStringLiteral("  39"));
    // Ten frames arrived but one refresh ran, so one paint is right; more would mean that drawing
    // follows the characters.
    QCOMPARE(counter.of(s.window.Label1[0]), 1);
    QCOMPARE(counter.of(s.window.Label1[7]), 1);
}

void Form1Test::exitEndsWithoutUnload() {
    StartedWindow s;
    // The spy must be connected before the click, as it records nothing emitted earlier.
    QSignalSpy ended(&s.window, &Form1::endRequested);
    QTest::mouseClick(s.window.Start, Qt::LeftButton);
    QTest::mouseClick(s.window.exit, Qt::LeftButton);
    QCOMPARE(ended.count(), 1);
    // Exit just asks for the end and leaves the port open, whereas closing the window, tested
    // next, closes the port.
    QVERIFY(s.port.portOpen());
}

void Form1Test::closeRunsUnload() {
    StartedWindow s;
    QTest::mouseClick(s.window.Start, Qt::LeftButton);
    QVERIFY(s.window.close());
    QVERIFY(!s.port.portOpen());
}

void Form1Test::notificationsGoOnWhileAboutIsOpen() {
    StartedWindow s;
    QTest::mouseClick(s.window.Start, Qt::LeftButton);
    QStringList whileOpen;
    bool sawBox = false;
    // Queued before the click because the click does not return while the box is open; the box's
    // own event loop then runs this function.
    QTimer::singleShot(0, this, [&] {
        QWidget* box = QApplication::activeModalWidget();
        sawBox = box != nullptr;
        s.port.receive("N1,2,3,4,5,6,7,8,");
        whileOpen = s.displays();
        // Closing the box ends its event loop and lets the mouse click below return.
        if (box)
            box->close();
    });
    QTest::mouseClick(s.window.Command2, Qt::LeftButton);
    QVERIFY(sawBox);
    QCOMPARE(whileOpen.last(), QStringLiteral("  8"));
}

// A channel named in [channels] captions its panel (cut short, and whole on hovering,
// when it is too wide), the unit stands where "°c" does; a panel not named is drawn as
// in a window without the section, pixel for pixel.
void Form1Test::namedChannelsCaptionTheirPanels() {
    StartedWindow plain;
    const auto started = [](const QByteArray& settings) {
        // Handed back as a pointer because the folder is deleted with this object: the caller must
        // hold it for as long as the station uses the files.
        auto dir = std::make_unique<QTemporaryDir>();
        QFile file(dir->filePath(QStringLiteral("calvenor.ini")));
        // QVERIFY leaves the function with a bare return, which does not compile in a lambda that
        // returns a value, so it gets a void one of its own.
        [&] { QVERIFY(file.open(QIODevice::WriteOnly)); }();
        file.write(settings);
        file.close();
        return dir;
    };
    // Names count from 1 and panels from 0, so name1 captions Frame2[0] and name3 captions
    // Frame2[2].
    const auto dir =
        started("[channels]\nname1 = Kettle\nname3 = \"Hot liquor tank, lower probe\"\n");
    FakeSerialPort port;
    Station station(port, dir->filePath(QStringLiteral("brel.mdb")));
    Form1 window(station);
    window.Form_Load();
    window.show();
    QCOMPARE(window.Frame2[0]->title(), QStringLiteral("Kettle"));
    QCOMPARE(window.Frame2[0]->toolTip(), QStringLiteral("Kettle"));
    const QString cut = window.Frame2[2]->title();
    // The full name has 28 characters, so a shorter title ending in the ellipsis was really cut;
    // 161 is the panel's width.
    QVERIFY2(cut.endsWith(QStringLiteral("…")) && cut.size() < 28, qPrintable(cut));
    QVERIFY(window.Frame2[2]->fontMetrics().horizontalAdvance(cut) < 161);
    QCOMPARE(window.Frame2[2]->toolTip(), QStringLiteral("Hot liquor tank, lower probe"));
    QCOMPARE(window.Frame2[1]->title(), QStringLiteral("Sensor2"));
    QCOMPARE(window.Frame2[1]->toolTip(), QString());
    QCOMPARE(window.Label14[0]->text(), QStringLiteral("°c"));
    QCOMPARE(window.Frame2[1]->grab().toImage(), plain.window.Frame2[1]->grab().toImage());
    // The counterpart of the line above: a named panel must differ, which shows that the picture
    // comparison can tell panels apart.
    QVERIFY(window.Frame2[0]->grab().toImage() != plain.window.Frame2[0]->grab().toImage());

    const auto withUnit = started("[channels]\nunit = kPa\n");
    Station measuring(port, withUnit->filePath(QStringLiteral("brel.mdb")));
    Form1 gauges(measuring);
    gauges.Form_Load();
    QCOMPARE(gauges.Frame2[4]->title(), QStringLiteral("Sensor5"));
    QCOMPARE(gauges.Label14[4]->text(), QStringLiteral("kPa"));
    QCOMPARE(gauges.Label14[4]->geometry(), plain.window.Label14[4]->geometry());
    // Drawn whole in its box.
    auto* unit = qobject_cast<FittedLabel*>(gauges.Label14[4]);
    QVERIFY(unit);
    // 25 is the width of the unit's label, so a longer unit such as kPa has to be drawn in a font
    // that fits it.
    QVERIFY(QFontMetrics(unit->shownFont()).horizontalAdvance(unit->text()) <= 25);
}

// With keep, the window starts where the operator left the adjusters; without, at 7/40/25.
void Form1Test::keptSettingsComeBackInTheAdjusters() {
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("calvenor.ini"));
    // Opening for writing empties the file first, so each call replaces all earlier settings, and
    // the file is closed when the lambda ends.
    const auto write = [&](const QByteArray& text) {
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write("[channels]\nkeep = true\n");
    const QString store = dir.filePath(QStringLiteral("brel.mdb"));
    {
        // The block ends the first station and window before the second ones start on the same
        // folder, as a restart of the program would. The window is never shown or closed here, so
        // the values must survive without that.
        FakeSerialPort port;
        Station station(port, store);
        Form1 window(station);
        window.Form_Load();
        window.VScroll1[7]->setValue(33);
        window.VScroll2[2]->setValue(61);
    }
    {
        FakeSerialPort port;
        Station station(port, store);
        Form1 window(station);
        window.Form_Load();
        window.refreshControls();
        QCOMPARE(window.VScroll1[7]->value(), 33);
        QCOMPARE(window.Text1[7]->text(), QStringLiteral("33"));
        QCOMPARE(window.VScroll2[2]->value(), 61);
        QCOMPARE(window.Text5[2]->text(), QStringLiteral("61"));
        // An adjuster that nobody moved comes back at its starting value.
        QCOMPARE(window.Text1[6]->text(), QStringLiteral("7"));
    }
    // The folder and store stay the same and only keep is gone, so the moved adjusters must return
    // to 40 and 25.
    write("");
    FakeSerialPort port;
    Station station(port, store);
    Form1 window(station);
    window.Form_Load();
    window.refreshControls();
    QCOMPARE(window.VScroll1[7]->value(), 40);
    QCOMPARE(window.Text5[2]->text(), QStringLiteral("25"));
}

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
