// Scroll bars drawn by the banded style: the same pixels as their base style's, without
// the drawing thread handing a tall fill to Qt's pool of threads.
#include "widgets/BandedStyle.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTest>
#include <memory>

namespace {

// The threads of this process.
int threadCount() {
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

// Fusion, counting the scroll bars it draws.
class CountingStyle : public QProxyStyle {
public:
    CountingStyle()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        if (control == CC_ScrollBar)
            ++draws;
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
    mutable int draws = 0;
};

QImage drawn(QStyle* style, int height, int value, int maximum) {
    QScrollBar bar(Qt::Vertical);
    bar.setStyle(style);
    bar.setRange(0, maximum);
    bar.setPageStep(10);
    bar.setValue(value);
    bar.resize(17, height);
    QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    bar.render(&image);
    return image;
}

} // namespace

class BandedStyleTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // First: once the base style has drawn a tall scroll bar, the pool's threads are there.
    void keepsTallFillsOnTheDrawingThread();
    void drawsTheSamePixels_data();
    void drawsTheSamePixels();
    void drawsOnlyTheBandsBeingPainted_data();
    void drawsOnlyTheBandsBeingPainted();

private:
    std::unique_ptr<QStyle> plain_;
    std::unique_ptr<QStyle> banded_;
};

void BandedStyleTest::initTestCase() {
    plain_.reset(QStyleFactory::create(QStringLiteral("Fusion")));
    banded_ = std::make_unique<BandedStyle>(QStyleFactory::create(QStringLiteral("Fusion")));
    QVERIFY(plain_);
}

void BandedStyleTest::drawsTheSamePixels_data() {
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("maximum");
    QTest::newRow("shorter than a band") << 60 << 3 << 10;
    QTest::newRow("a band exactly") << BandedStyle::bandRows << 5 << 10;
    QTest::newRow("tall, at its start") << 400 << 0 << 100;
    QTest::newRow("tall, thumb across bands") << 401 << 37 << 100;
    QTest::newRow("tall, at its end, small thumb") << 530 << 100000 << 100000;
}

void BandedStyleTest::drawsTheSamePixels() {
    QFETCH(int, height);
    QFETCH(int, value);
    QFETCH(int, maximum);
    QCOMPARE(drawn(banded_.get(), height, value, maximum),
             drawn(plain_.get(), height, value, maximum));
}

// A paint of part of a tall scroll bar in its window (the thumb's old and new place) draws
// the bands that part meets, not the whole bar.
void BandedStyleTest::drawsOnlyTheBandsBeingPainted_data() {
    QTest::addColumn<QRect>("painted");
    QTest::addColumn<int>("bands");
    constexpr int band = BandedStyle::bandRows;
    QTest::newRow("inside one band") << QRect(0, band * 3 + 5, 17, 20) << 1;
    QTest::newRow("across two bands") << QRect(0, band * 3 - 5, 17, 10) << 2;
    QTest::newRow("the whole bar") << QRect(0, 0, 17, 8 * band) << 8;
}

void BandedStyleTest::drawsOnlyTheBandsBeingPainted() {
    QFETCH(QRect, painted);
    QFETCH(int, bands);
    auto* counting = new CountingStyle;
    BandedStyle style(counting);
    QWidget window;
    window.resize(40, 8 * BandedStyle::bandRows + 40);
    QScrollBar bar(Qt::Vertical, &window);
    bar.setStyle(&style);
    bar.setRange(0, 100);
    bar.setGeometry(10, 20, 17, 8 * BandedStyle::bandRows);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    counting->draws = 0;
    bar.repaint(painted);
    QCOMPARE(counting->draws, bands);
}

void BandedStyleTest::keepsTallFillsOnTheDrawingThread() {
    const int before = threadCount();
    for (int value = 0; value < 20; ++value)
        drawn(banded_.get(), 500, value, 100);
    QCOMPARE(threadCount(), before);
    // Drawn whole, the same scroll bar starts the pool's threads: what the style spares.
    for (int value = 0; value < 20; ++value)
        drawn(plain_.get(), 500, value, 100);
    QVERIFY2(threadCount() > before, "the base style drew without the pool: nothing to spare");
}

QTEST_MAIN(BandedStyleTest)
#include "banded_style_test.moc"
