/*
 * Drives AlarmLamp, PictureBox and FittedLabel through their public calls and judges them by
 * pixels and paint events. The pixel tests grab a widget into an image, mostly without putting it
 * on screen. The repaint tests place the widget in a PaintScene, show it, zero a PaintCounter and
 * flush, so that a count of zero means no repaint was asked for, not that one is still pending.
 * The last test reads the screen itself, because there it matters what earlier paints left behind.
 */
#include "widgets/AlarmLamp.h"
#include "widgets/FittedLabel.h"
#include "widgets/PictureBox.h"

#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTest>

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // The target is also the parent, so a counter made with a bare new is deleted with the widget
    // it watches.
    explicit PaintCounter(QWidget* target)
        : QObject(target) {
        target->installEventFilter(this);
    }
    // Writable from outside: a test sets it to 0 just before the step whose repaints it counts.
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on, so the widget still paints; true would swallow it.
        return false;
    }
};

// A window with the widget under test and a bystander far from it. Once a repaint of the
// bystander has gone through, any repaint the widget had asked for has gone through too.
struct PaintScene {
    // Comes first because the initialiser of bystander uses it. Its destructor deletes the
    // bystander and the widgets the tests add with new.
    QWidget window;
    QWidget* bystander = new QWidget(&window);
    PaintCounter* bystanderPaints = new PaintCounter(bystander);

    PaintScene() {
        window.resize(300, 200);
        // Covers x 250 to 269 and y 150 to 169, clear of the widgets the tests add, so that
        // updating it asks for no repaint of theirs.
        bystander->setGeometry(250, 150, 20, 20);
    }
    // Call it after adding the widgets: a child given to a window already visible stays hidden
    // until it is shown itself.
    bool show() {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    bool flushRepaints() {
        // update() only schedules a paint, so the count is zeroed first and the wait then runs the
        // event loop until a new one arrives. The result is false if none comes within 10 seconds.
        bystanderPaints->paints = 0;
        bystander->update();
        return QTest::qWaitFor([this] { return bystanderPaints->paints > 0; }, 10000);
    }
};

// The black dots mark the first and last pixel, (0, 0) and (60, 23) for 61 x 24, so a shifted,
// scaled or cropped picture shows up in a comparison.
QPixmap pattern(int width, int height, const QColor& colour) {
    QPixmap picture(width, height);
    picture.fill(colour);
    QPainter painter(&picture);
    painter.setPen(Qt::black);
    painter.drawPoint(0, 0);
    painter.drawPoint(width - 1, height - 1);
    return picture;
}

bool isFill(QRgb pixel, const QColor& fill) {
    // QColor(QRgb) ignores alpha, hence the separate test for an opaque pixel.
    return qAlpha(pixel) == 255 && QColor(pixel) == fill;
}

bool isDark(QRgb pixel) {
    // Limits instead of an exact colour let a blended border pixel pass. Without the alpha test an
    // empty pixel, all zeros, would count as dark. Pure red has a grey of 255 * 11 / 32 = 87, so
    // !isDark rules out a red fill as well.
    return qAlpha(pixel) > 128 && qGray(pixel) < 96;
}

} // namespace

// Qt Test runs the slots in order of declaration. A slot ending in _data is no test itself: it
// supplies the rows for which its namesake is run. The class has no fields, so each test builds
// its own widgets.
class SupervisionWidgetsTest : public QObject {
    Q_OBJECT
private slots:
    void lampStartsInTheStartColour();
    void lampColours_data();
    void lampColours();
    void lampIsACentredCircle_data();
    void lampIsACentredCircle();
    void lampRepaintsOnlyOnAChange();
    void pictureBoxGrowsToTheLargestPictureAndNeverShrinks_data();
    void pictureBoxGrowsToTheLargestPictureAndNeverShrinks();
    void pictureBoxShowsThePictureUnscaled();
    void pictureBoxShowsItsBackColourBesideASmallerPicture();
    void pictureBoxRepaintsOnlyOnAChange();
    void controlsShowTheirBackColourOnScreen();
};

void SupervisionWidgetsTest::lampStartsInTheStartColour() {
    AlarmLamp lamp;
    // Compared with literal numbers instead of AlarmLamp::startColour, so a changed constant fails
    // here.
    QCOMPARE(lamp.fillColor(), QColor(0, 192, 0));
}

// What the lamp shows before the first pass, inside the band and outside it.
void SupervisionWidgetsTest::lampColours_data() {
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<QColor>("shown");
    QTest::newRow("start") << AlarmLamp::startColour << QColor(0, 192, 0);
    QTest::newRow("inside the band") << AlarmLamp::inBandColour << QColor(0, 180, 0);
    QTest::newRow("outside the band") << AlarmLamp::outOfBandColour << QColor(255, 0, 0);
}

void SupervisionWidgetsTest::lampColours() {
    QFETCH(QRgb, colour);
    QFETCH(QColor, shown);
    AlarmLamp lamp;
    lamp.resize(25, 33);
    lamp.setFillColor(QColor::fromRgb(colour));
    // ARGB32 keeps the alpha that isFill() tests.
    const QImage image = lamp.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The middle of 25 x 33: columns 0 to 24 and rows 0 to 32 have their centre at (12, 16).
    QVERIFY(isFill(image.pixel(12, 16), shown));
}

// The circle is as wide as the shorter side, centred, with its border inside the box.
void SupervisionWidgetsTest::lampIsACentredCircle_data() {
    QTest::addColumn<QSize>("box");
    QTest::newRow("designed box, 25 x 33") << QSize(25, 33);
    QTest::newRow("wide box") << QSize(33, 25);
    QTest::newRow("square box") << QSize(25, 25);
}

void SupervisionWidgetsTest::lampIsACentredCircle() {
    QFETCH(QSize, box);
    const QColor fill(255, 0, 0);
    AlarmLamp lamp;
    lamp.resize(box);
    lamp.setFillColor(fill);
    const QImage image = lamp.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The 25 x 33 box gives x0 = 0 and y0 = 4, the 33 x 25 box x0 = 4 and y0 = 0, the square box 0
    // for both.
    const int x0 = (box.width() - 25) / 2; // the circle's 25 x 25 square
    const int y0 = (box.height() - 25) / 2;
    const auto at = [&](int x, int y) { return image.pixel(x0 + x, y0 + y); };

    // The centre, then four points 9 pixels from it. With a radius of 12.5 they lie well inside
    // the circle and clear of its border.
    QVERIFY(isFill(at(12, 12), fill));
    QVERIFY(isFill(at(12, 3), fill));
    QVERIFY(isFill(at(3, 12), fill));
    QVERIFY(isFill(at(21, 12), fill));
    QVERIFY(isFill(at(12, 21), fill));
    // The border on the circle's edge, inside the square.
    QVERIFY(isDark(at(0, 12)));
    // Column 24 is the last of the square's 25. Testing both ends of each axis catches a circle
    // that is off centre or too small.
    QVERIFY(isDark(at(24, 12)));
    QVERIFY(isDark(at(12, 0)));
    QVERIFY(isDark(at(12, 24)));
    // Corners of the square are outside the circle.
    for (const QPoint corner : {QPoint(1, 1), QPoint(23, 1), QPoint(1, 23), QPoint(23, 23)})
        QVERIFY(!isFill(at(corner.x(), corner.y()), fill) && !isDark(at(corner.x(), corner.y())));
    // Nothing is drawn in the box outside the square.
    if (y0 > 0) {
        // One pixel above the square and one below: rows 3 and 29 for the 25 x 33 box.
        QVERIFY(!isFill(image.pixel(12, y0 - 1), fill) && !isDark(image.pixel(12, y0 - 1)));
        QVERIFY(!isDark(image.pixel(12, y0 + 25)));
    }
    if (x0 > 0) {
        QVERIFY(!isFill(image.pixel(x0 - 1, 12), fill) && !isDark(image.pixel(x0 - 1, 12)));
        QVERIFY(!isDark(image.pixel(x0 + 25, 12)));
    }
}

void SupervisionWidgetsTest::lampRepaintsOnlyOnAChange() {
    PaintScene scene;
    auto* lamp = new AlarmLamp(&scene.window);
    lamp->setGeometry(16, 16, 25, 33);
    auto* lampPaints = new PaintCounter(lamp);
    QVERIFY(scene.show());
    // Lets the paints caused by showing the window go through before the counter is zeroed.
    QVERIFY(scene.flushRepaints());

    lampPaints->paints = 0;
    // The lamp already has this colour; it is set once by its numbers and once by the constant.
    lamp->setFillColor(QColor(0, 192, 0));
    lamp->setFillColor(QColor::fromRgb(AlarmLamp::startColour));
    QVERIFY(scene.flushRepaints());
    QCOMPARE(lampPaints->paints, 0);

    lamp->setFillColor(QColor(255, 0, 0));
    // Here a paint is expected, so the test waits for the lamp's own counter. It asks for more
    // than zero because the system may add paints.
    QTRY_VERIFY_WITH_TIMEOUT(lampPaints->paints > 0, 10000);
    QCOMPARE(lamp->fillColor(), QColor(255, 0, 0));

    lampPaints->paints = 0;
    lamp->setFillColor(QColor(255, 0, 0));
    QVERIFY(scene.flushRepaints());
    QCOMPARE(lampPaints->paints, 0);
}

// Pictures shown one after the other, as "WxH" ("null" for none); the box starts at the
// panel's designed place and size and keeps its top-left corner.
void SupervisionWidgetsTest::pictureBoxGrowsToTheLargestPictureAndNeverShrinks_data() {
    // The expected size is, for each side, the largest among the start and the pictures; a null
    // picture adds nothing.
    QTest::addColumn<QSize>("start");
    QTest::addColumn<QStringList>("pictures");
    QTest::addColumn<QSize>("size");

    QTest::newRow("heater off picture") << QSize(49, 17) << QStringList{"61x24"} << QSize(61, 24);
    QTest::newRow("off, then the narrower on picture")
        << QSize(49, 17) << QStringList{"61x24", "59x24"} << QSize(61, 24);
    QTest::newRow("on, then the wider off picture")
        << QSize(49, 17) << QStringList{"59x24", "61x24"} << QSize(61, 24);
    // Width is max(49, 61, 50) = 61 and height max(17, 20, 30) = 30, a size that neither picture
    // has.
    QTest::newRow("each side grows on its own")
        << QSize(49, 17) << QStringList{"61x20", "50x30"} << QSize(61, 30);
    QTest::newRow("a box larger than the picture")
        << QSize(80, 30) << QStringList{"61x24"} << QSize(80, 30);
    QTest::newRow("no picture after one")
        << QSize(49, 17) << QStringList{"61x24", "null"} << QSize(61, 24);
}

void SupervisionWidgetsTest::pictureBoxGrowsToTheLargestPictureAndNeverShrinks() {
    QFETCH(QSize, start);
    QFETCH(QStringList, pictures);
    QFETCH(QSize, size);
    QWidget panel;
    PictureBox box(&panel);
    box.setGeometry(QRect(QPoint(88, 176), start));
    QVERIFY(box.picture().isNull());

    QPixmap last;
    for (const QString& picture : pictures) {
        // "61x24" splits into two parts; "null" has no x and stays one part, which gives a null
        // pixmap.
        const QStringList sides = picture.split(u'x');
        last =
            sides.size() == 2 ? pattern(sides[0].toInt(), sides[1].toInt(), Qt::white) : QPixmap();
        box.setPicture(last);
    }
    QCOMPARE(box.geometry(), QRect(QPoint(88, 176), size));
    // Copies of a pixmap share a cache key, so this demands the last picture itself, not just one
    // of equal size. After "null" the box must hold a null picture.
    QCOMPARE(box.picture().cacheKey(), last.cacheKey());
}

void SupervisionWidgetsTest::pictureBoxShowsThePictureUnscaled() {
    PictureBox box;
    // Smaller than the picture, so fitting the picture to the old box would change the grabbed
    // pixels.
    box.resize(49, 17);
    const QPixmap picture = pattern(61, 24, QColor(206, 207, 197));
    box.setPicture(picture);
    // Image comparison covers size as well as pixels. Both sides become RGB32 so that a difference
    // in storage format cannot fail it.
    QCOMPARE(box.grab().toImage().convertToFormat(QImage::Format_RGB32),
             picture.toImage().convertToFormat(QImage::Format_RGB32));
}

// The heater pictures differ slightly in size; where the smaller one leaves room the
// box shows its own back colour, not what the larger one left there.
void SupervisionWidgetsTest::pictureBoxShowsItsBackColourBesideASmallerPicture() {
    const QColor back(206, 207, 197);
    PictureBox box;
    box.resize(49, 17);
    box.setAutoFillBackground(true);
    QPalette palette = box.palette();
    palette.setColor(QPalette::Window, back);
    box.setPalette(palette);
    box.setPicture(pattern(61, 24, Qt::white));
    // Two pixels smaller on each side, which leaves a strip at the right and one at the bottom.
    const QPixmap smaller = pattern(59, 22, Qt::red);
    box.setPicture(smaller);

    const QImage shown = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), QSize(61, 24));
    QCOMPARE(shown.copy(0, 0, 59, 22), smaller.toImage().convertToFormat(QImage::Format_RGB32));
    // Rows 0 to 21 are checked in columns 59 and 60, rows 22 and 23 across their full width: 44 +
    // 122 = 166 pixels, which is 61 * 24 - 59 * 22.
    for (int y = 0; y < 24; ++y)
        for (int x = y < 22 ? 59 : 0; x < 61; ++x)
            QVERIFY2(QColor(shown.pixel(x, y)) == back,
                     qPrintable(QStringLiteral("at %1,%2").arg(x).arg(y)));
}

void SupervisionWidgetsTest::pictureBoxRepaintsOnlyOnAChange() {
    PaintScene scene;
    const QPixmap off = pattern(61, 24, Qt::white);
    const QPixmap on = pattern(59, 24, Qt::red);
    auto* box = new PictureBox(&scene.window);
    box->move(88, 76);
    box->setPicture(off);
    auto* boxPaints = new PaintCounter(box);
    QVERIFY(scene.show());
    QVERIFY(scene.flushRepaints());

    // The same picture, also through another handle to it, as the holders hand it out.
    boxPaints->paints = 0;
    // A copy shares the pixel data of the original, so it is another object but the same picture.
    const QPixmap sameAgain = off;
    box->setPicture(off);
    box->setPicture(sameAgain);
    QVERIFY(scene.flushRepaints());
    QCOMPARE(boxPaints->paints, 0);

    box->setPicture(on);
    QTRY_VERIFY_WITH_TIMEOUT(boxPaints->paints > 0, 10000);
}

// Controls with a back colour fill it themselves as they draw; where what they showed
// before was larger, the window shows their back colour, not what was there. A lamp
// without one shows the window's colour in its corners.
void SupervisionWidgetsTest::controlsShowTheirBackColourOnScreen() {
    const QColor windowColour(40, 90, 160);
    const QColor back(206, 207, 197);
    const auto setColours = [](QWidget* control, const QColor& colour, bool filled) {
        QPalette palette = control->palette();
        palette.setColor(QPalette::Window, colour);
        palette.setColor(QPalette::WindowText, Qt::black);
        control->setPalette(palette);
        control->setAutoFillBackground(filled);
    };
    PaintScene scene;
    setColours(&scene.window, windowColour, true);
    auto* lamp = new AlarmLamp(&scene.window);
    lamp->setGeometry(10, 10, 25, 33);
    setColours(lamp, back, true);
    auto* bare = new AlarmLamp(&scene.window);
    bare->setGeometry(50, 10, 25, 33);
    auto* box = new PictureBox(&scene.window);
    box->move(90, 10);
    setColours(box, back, true);
    box->setPicture(pattern(61, 24, Qt::white));
    auto* label = new FittedLabel(QStringLiteral("  100.5"), &scene.window);
    label->setGeometry(10, 60, 80, 25);
    setColours(label, back, true);
    // The larger picture and the longer text must reach the screen first, or there would be no old
    // pixels for the later changes to leave behind.
    QVERIFY(scene.show());
    QVERIFY(scene.flushRepaints());

    lamp->setFillColor(QColor::fromRgb(AlarmLamp::outOfBandColour));
    bare->setFillColor(QColor::fromRgb(AlarmLamp::outOfBandColour));
    box->setPicture(pattern(30, 12, Qt::red));
    label->setText(QStringLiteral("  1"));
    QVERIFY(scene.flushRepaints());
    // Grabbing the widget would render it afresh into a new pixmap; only the screen can show
    // leftovers.
    const QImage shown = scene.window.screen()
                             ->grabWindow(scene.window.winId())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    const auto colourAt = [&](QWidget* control, int x, int y) {
        return QColor(shown.pixel(control->mapTo(&scene.window, QPoint(x, y))));
    };
    // The circle's square takes rows 4 to 28 of the lamp, so its first and last pixels both lie
    // outside it.
    QCOMPARE(colourAt(lamp, 0, 0), back);
    QCOMPARE(colourAt(lamp, 24, 32), back);
    QCOMPARE(colourAt(bare, 0, 0), windowColour);
    // The black dot at the last pixel of the 30 x 12 picture proves that the new picture has
    // arrived, unscaled.
    QCOMPARE(colourAt(box, 29, 11), QColor(Qt::black));
    // This point and the next were white in the 61 x 24 picture and lie outside the 30 x 12 one.
    QCOMPARE(colourAt(box, 45, 20), back);
    QCOMPARE(colourAt(box, 5, 18), back);
    QCOMPARE(colourAt(label, 70, 12), back);
}

// Supplies main() with the application object that widgets need. The .moc include must follow
// because a Q_OBJECT class is defined in this source file.
QTEST_MAIN(SupervisionWidgetsTest)
#include "supervision_widgets_test.moc"
