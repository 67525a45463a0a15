#include "supervision/AlarmLamp.h"
#include "supervision/PictureBox.h"

#include <QImage>
#include <QPainter>
#include <QTest>

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* target)
        : QObject(target) {
        target->installEventFilter(this);
    }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// A window with the widget under test and a bystander far from it. Once a repaint of the
// bystander has gone through, any repaint the widget had asked for has gone through too.
struct PaintScene {
    QWidget window;
    QWidget* bystander = new QWidget(&window);
    PaintCounter* bystanderPaints = new PaintCounter(bystander);

    PaintScene() {
        window.resize(300, 200);
        bystander->setGeometry(250, 150, 20, 20);
    }
    bool show() {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    bool flushRepaints() {
        bystanderPaints->paints = 0;
        bystander->update();
        return QTest::qWaitFor([this] { return bystanderPaints->paints > 0; }, 10000);
    }
};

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
    return qAlpha(pixel) == 255 && QColor(pixel) == fill;
}

bool isDark(QRgb pixel) {
    return qAlpha(pixel) > 128 && qGray(pixel) < 96;
}

} // namespace

class SupervisionWidgetsTest : public QObject {
    Q_OBJECT
private slots:
    void lampStartsInTheStartColour();
    void lampIsACentredCircle_data();
    void lampIsACentredCircle();
    void lampRepaintsOnlyOnAChange();
    void pictureBoxTakesThePictureSizeFromItsCorner();
    void pictureBoxShowsThePictureUnscaled();
    void pictureBoxRepaintsOnlyOnAChange();
};

void SupervisionWidgetsTest::lampStartsInTheStartColour() {
    AlarmLamp lamp;
    QCOMPARE(lamp.fillColor(), QColor(0, 192, 0));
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
    const int x0 = (box.width() - 25) / 2; // the circle's 25 x 25 square
    const int y0 = (box.height() - 25) / 2;
    const auto at = [&](int x, int y) { return image.pixel(x0 + x, y0 + y); };

    QVERIFY(isFill(at(12, 12), fill));
    QVERIFY(isFill(at(12, 3), fill));
    QVERIFY(isFill(at(3, 12), fill));
    QVERIFY(isFill(at(21, 12), fill));
    QVERIFY(isFill(at(12, 21), fill));
    // The border on the circle's edge, inside the square.
    QVERIFY(isDark(at(0, 12)));
    QVERIFY(isDark(at(24, 12)));
    QVERIFY(isDark(at(12, 0)));
    QVERIFY(isDark(at(12, 24)));
    // Corners of the square are outside the circle.
    for (const QPoint corner : {QPoint(1, 1), QPoint(23, 1), QPoint(1, 23), QPoint(23, 23)})
        QVERIFY(!isFill(at(corner.x(), corner.y()), fill) && !isDark(at(corner.x(), corner.y())));
    // Nothing is drawn in the box outside the square.
    if (y0 > 0) {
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
    QVERIFY(scene.flushRepaints());

    lampPaints->paints = 0;
    lamp->setFillColor(QColor(0, 192, 0));
    lamp->setFillColor(QColor::fromRgb(AlarmLamp::startColour));
    QVERIFY(scene.flushRepaints());
    QCOMPARE(lampPaints->paints, 0);

    lamp->setFillColor(QColor(255, 0, 0));
    QTRY_VERIFY_WITH_TIMEOUT(lampPaints->paints > 0, 10000);
    QCOMPARE(lamp->fillColor(), QColor(255, 0, 0));

    lampPaints->paints = 0;
    lamp->setFillColor(QColor(255, 0, 0));
    QVERIFY(scene.flushRepaints());
    QCOMPARE(lampPaints->paints, 0);
}

void SupervisionWidgetsTest::pictureBoxTakesThePictureSizeFromItsCorner() {
    QWidget panel;
    PictureBox box(&panel);
    box.setGeometry(88, 176, 49, 17);
    QVERIFY(box.picture().isNull());

    const QPixmap off = pattern(61, 24, Qt::white);
    box.setPicture(off);
    QCOMPARE(box.geometry(), QRect(88, 176, 61, 24));
    QCOMPARE(box.picture().cacheKey(), off.cacheKey());

    const QPixmap on = pattern(59, 24, Qt::red);
    box.setPicture(on);
    QCOMPARE(box.geometry(), QRect(88, 176, 59, 24));
    QCOMPARE(box.picture().cacheKey(), on.cacheKey());
}

void SupervisionWidgetsTest::pictureBoxShowsThePictureUnscaled() {
    PictureBox box;
    box.resize(49, 17);
    const QPixmap picture = pattern(61, 24, QColor(206, 207, 197));
    box.setPicture(picture);
    QCOMPARE(box.grab().toImage().convertToFormat(QImage::Format_RGB32),
             picture.toImage().convertToFormat(QImage::Format_RGB32));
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
    const QPixmap sameAgain = off;
    box->setPicture(off);
    box->setPicture(sameAgain);
    QVERIFY(scene.flushRepaints());
    QCOMPARE(boxPaints->paints, 0);

    box->setPicture(on);
    QTRY_VERIFY_WITH_TIMEOUT(boxPaints->paints > 0, 10000);
}

QTEST_MAIN(SupervisionWidgetsTest)
#include "supervision_widgets_test.moc"
