/*
 * Operates the scroll bars for the limits and set points as a user would, with clicks, drags and
 * keys, and checks that the read-only field beside each one and the model's channel agree with it.
 * Sixteen bars hold the limits, two per channel with the low one at the even index and the high
 * one at the odd index; eight more hold the set points, one per channel. Changes run from bar to
 * model and field, and also from model to bar through refreshControls. Each test builds a fresh
 * Window, so the starting values are the same each time.
 */
#include "app/Form1.h"
#include "station/Station.h"
#include "support/FakeSerialPort.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>

// The limit and set point adjusters of the window and their mirrors: what the operator
// moves, what the mirrors show, and what the alarm and heater pass then uses.
namespace {

// The members depend on one another in the order of declaration: the station needs the port and
// the directory, and the form needs the station. Changing the order would use a member before it
// is built.
struct Window {
    QTemporaryDir dir;
    FakeSerialPort port;
    Station station{port, dir.filePath(QStringLiteral("brel.mdb"))};
    Form1 form{station};

    // With started false, Form_Load is not called, which leaves the form as it is before start-up.
    explicit Window(bool started = true) {
        if (started)
            form.Form_Load();
        form.show();
    }
    QScrollBar* adjuster(bool setPoint, int index) const {
        return setPoint ? form.VScroll2[size_t(index)] : form.VScroll1[size_t(index)];
    }
    QLineEdit* mirror(bool setPoint, int index) const {
        return setPoint ? form.Text5[size_t(index)] : form.Text1[size_t(index)];
    }
    // The order is fixed: the sixteen limit fields first, then the eight set points, so set point
    // i is found at 16 + i.
    QStringList mirrors() const {
        QStringList texts;
        for (const QLineEdit* field : form.Text1)
            texts << field->text();
        for (const QLineEdit* field : form.Text5)
            texts << field->text();
        return texts;
    }
};

// Asks the style where a part of the bar lies, in the bar's own coordinates, by describing its
// present state in a style option. The thumb moves with the value, so the rectangle must be
// fetched after the value and the size are set.
QRect partRect(QScrollBar* bar, QStyle::SubControl part) {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
}

} // namespace

class AdjustersTest : public QObject {
    Q_OBJECT
private slots:
    void definition();
    void beforeStartUpMirrorsAreEmpty();
    void clicksMoveByOne_data();
    void clicksMoveByOne();
    void mirrorsFollowTheirAdjusterOnly_data();
    void mirrorsFollowTheirAdjusterOnly();
    void draggedThumbKeepsTheValueUntilReleased();
    void tabReachesTheAdjustersInPanelOrderAndArrowsStepThem();
    void settingsWrittenToTheModelShowOnTheAdjusters();
    void lowAboveHighIsAcceptedAndJudgedRed();
};

void AdjustersTest::definition() {
    Window w;
    // Indexes 0 to 15 are the limits and 16 to 23 the set points, so 16 stands for set point 0 and
    // 23 for set point 7.
    for (int index = 0; index < 24; ++index) {
        const bool setPoint = index >= 16;
        QScrollBar* bar = w.adjuster(setPoint, setPoint ? index - 16 : index);
        QCOMPARE(bar->orientation(), Qt::Vertical);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->singleStep(), 1);
        QCOMPARE(bar->pageStep(), 1);
        QVERIFY(!bar->invertedAppearance());
        // Without tracking, QScrollBar reports a new value only when the thumb is let go; the drag
        // test below relies on this.
        QVERIFY(!bar->hasTracking());
        QCOMPARE(bar->focusPolicy(), Qt::StrongFocus);
        QLineEdit* field = w.mirror(setPoint, setPoint ? index - 16 : index);
        QVERIFY(field->isReadOnly());
        QCOMPARE(field->focusPolicy(), Qt::NoFocus);
        QCOMPARE(field->palette().color(QPalette::Base),
                 QApplication::palette().color(QPalette::ToolTipBase));
    }
}

void AdjustersTest::beforeStartUpMirrorsAreEmpty() {
    Window w(false);
    for (const QScrollBar* bar : w.form.VScroll1)
        QCOMPARE(bar->value(), 0);
    QCOMPARE(w.mirrors(), QStringList(24, QString()));
}

// The bottom arrow and the track below the thumb move towards 100, the others towards 0.
void AdjustersTest::clicksMoveByOne_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("part");
    QTest::addColumn<int>("after");

    QTest::newRow("bottom arrow") << 50 << int(QStyle::SC_ScrollBarAddLine) << 51;
    QTest::newRow("top arrow") << 50 << int(QStyle::SC_ScrollBarSubLine) << 49;
    QTest::newRow("track below the thumb") << 50 << int(QStyle::SC_ScrollBarAddPage) << 51;
    QTest::newRow("track above the thumb") << 50 << int(QStyle::SC_ScrollBarSubPage) << 49;
    // At either end a further step is swallowed, so the value stays within 0 to 100.
    QTest::newRow("bottom arrow at 100") << 100 << int(QStyle::SC_ScrollBarAddLine) << 100;
    QTest::newRow("top arrow at 0") << 0 << int(QStyle::SC_ScrollBarSubLine) << 0;
}

void AdjustersTest::clicksMoveByOne() {
    QFETCH(int, start);
    QFETCH(int, part);
    QFETCH(int, after);
    Window w;
    QScrollBar* bar = w.form.VScroll1[6];
    bar->setGeometry(bar->x(), bar->y(), 17, 200); // room enough to aim at each part
    bar->setValue(start);
    // The part travels through the data table as an int and is turned back into a SubControl here.
    QTest::mouseClick(bar, Qt::LeftButton, {}, partRect(bar, QStyle::SubControl(part)).center());
    QCOMPARE(bar->value(), after);
    QCOMPARE(w.form.Text1[6]->text(), QString::number(after));
    // Limit 6 is even and 6 / 2 is 3, so it is the low limit of channel 3, which the window calls
    // Sensor4.
    QCOMPARE(int(w.form.model().channel(3).low), after);
}

void AdjustersTest::mirrorsFollowTheirAdjusterOnly_data() {
    QTest::addColumn<bool>("setPoint");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("value");

    QTest::newRow("Sensor4 low limit to 0") << false << 6 << 0;
    QTest::newRow("Sensor4 high limit to 100") << false << 7 << 100;
    QTest::newRow("Sensor1 low limit to 9") << false << 0 << 9;
    QTest::newRow("Sensor8 high limit to 55") << false << 15 << 55;
    QTest::newRow("Sensor1 set point to 0") << true << 0 << 0;
    QTest::newRow("Sensor8 set point to 100") << true << 7 << 100;
}

void AdjustersTest::mirrorsFollowTheirAdjusterOnly() {
    QFETCH(bool, setPoint);
    QFETCH(int, index);
    QFETCH(int, value);
    Window w;
    // Takes all the fields before the change and replaces one entry, so the comparison also fails
    // if another field moved. Set point 7, for example, changes entry 23.
    QStringList expected = w.mirrors();
    w.adjuster(setPoint, index)->setValue(value);
    expected[setPoint ? 16 + index : index] = QString::number(value);
    QCOMPARE(w.mirrors(), expected);

    const ChannelState& channel = w.form.model().channel(setPoint ? index : index / 2);
    // For limit 7 the channel is 7 / 2 = 3, and the odd index selects its high limit.
    const int held = setPoint ? channel.setPoint : index % 2 == 0 ? channel.low : channel.high;
    QCOMPARE(held, value);
}

// As with the platform's scroll bar, a thumb being dragged changes nothing until the drag
// ends: the mirror and the pass keep the old value meanwhile.
void AdjustersTest::draggedThumbKeepsTheValueUntilReleased() {
    Window w;
    QScrollBar* bar = w.form.VScroll2[2];
    bar->setGeometry(bar->x(), bar->y(), 17, 200);
    const QPoint thumb = partRect(bar, QStyle::SC_ScrollBarSlider).center();
    QTest::mousePress(bar, Qt::LeftButton, {}, thumb);
    // The event names the left button as held down, which is what makes this move a drag for the
    // scroll bar. The thumb moves 60 pixels down, towards 100.
    QMouseEvent move(QEvent::MouseMove, QPointF(thumb + QPoint(0, 60)),
                     bar->mapToGlobal(QPointF(thumb + QPoint(0, 60))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    // The set point starts at 25. The thumb is already past it while the field and the model still
    // hold 25.
    QVERIFY(bar->sliderPosition() > 25);
    w.form.refreshControls(); // a refresh meanwhile leaves the thumb where it is held
    QVERIFY(bar->sliderPosition() > 25);
    QCOMPARE(w.form.Text5[2]->text(), QStringLiteral("25"));
    QCOMPARE(int(w.form.model().channel(2).setPoint), 25);

    // Released where the drag ended, so the thumb does not move again and the value catches up
    // with it.
    QTest::mouseRelease(bar, Qt::LeftButton, {}, thumb + QPoint(0, 60));
    QCOMPARE(bar->value(), bar->sliderPosition());
    QCOMPARE(w.form.Text5[2]->text(), QString::number(bar->value()));
    QCOMPARE(int(w.form.model().channel(2).setPoint), bar->value());
}

void AdjustersTest::tabReachesTheAdjustersInPanelOrderAndArrowsStepThem() {
    Window w;
    // Keyboard focus is given only within the active window, so the form is activated before
    // setFocus.
    QApplication::setActiveWindow(&w.form);
    w.form.VScroll2[0]->setFocus();
    QVERIFY(w.form.VScroll2[0]->hasFocus());
    // The order goes channel by channel: set point, low limit, high limit, then the set point of
    // the next channel.
    const QList<QWidget*> order{w.form.VScroll1[0], w.form.VScroll1[1], w.form.VScroll2[1],
                                w.form.VScroll1[2]};
    for (QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    // Down steps towards 100, up towards 0, as the arrows do.
    QTest::keyClick(w.form.VScroll1[2], Qt::Key_Down);
    // The low limit of channel 1 starts at 7, so Down gives 8 and the two Ups below give 6.
    QCOMPARE(w.form.VScroll1[2]->value(), 8);
    QCOMPARE(w.form.Text1[2]->text(), QStringLiteral("8"));
    QTest::keyClick(w.form.VScroll1[2], Qt::Key_Up);
    QTest::keyClick(w.form.VScroll1[2], Qt::Key_Up);
    QCOMPARE(int(w.form.model().channel(1).low), 6);
}

// A setting changed in the model by another way in (remote access) takes the same path as
// moving the adjuster: the adjuster and its mirror show it.
void AdjustersTest::settingsWrittenToTheModelShowOnTheAdjusters() {
    Window w;
    w.form.model().setHigh(4, 63);
    w.form.model().setSetPoint(7, 0);
    // The high limit of channel 4 is bar 2 * 4 + 1 = 9, while set point 7 keeps its own index.
    w.form.refreshControls();
    QCOMPARE(w.form.VScroll1[9]->value(), 63);
    QCOMPARE(w.form.Text1[9]->text(), QStringLiteral("63"));
    QCOMPARE(w.form.VScroll2[7]->value(), 0);
    QCOMPARE(w.form.Text5[7]->text(), QStringLiteral("0"));
}

void AdjustersTest::lowAboveHighIsAcceptedAndJudgedRed() {
    Window w;
    QTest::mouseClick(w.form.Start, Qt::LeftButton);
    // Bar 4 is the low limit of channel 2 and bar 5 its high limit. With 50 over 40 no reading can
    // be in band, and 45 breaks both limits.
    w.form.VScroll1[4]->setValue(50);
    QCOMPARE(w.form.VScroll1[4]->value(), 50);
    QCOMPARE(w.form.VScroll1[5]->value(), 40);
    w.port.receive("N45,45,45,");
    QCOMPARE(w.form.model().channel(2).lamp, Lamp::OutOfBand);
    QCOMPARE(w.form.model().channel(1).lamp, Lamp::OutOfBand); // 45 is above 40
    // Bar 3 is the high limit of channel 1. Its reading of 45 is now equal to the limit and counts
    // as in band, so only a reading above the limit is out.
    w.form.VScroll1[3]->setValue(45);
    w.port.receive("x");
    QCOMPARE(w.form.model().channel(1).lamp, Lamp::InBand);
}

QTEST_MAIN(AdjustersTest)
#include "adjusters_test.moc"
