#include "widgets/TextCache.h"

#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QStaticText>
#include <QTest>

// A text drawn through the cache has the pixels of the same text shaped whole, whether
// its digits were placed by their advances or not, drawn for the first time or copied
// from what the cache kept drawn, whole or up to its digits.
class TextCacheTest : public QObject {
    Q_OBJECT
private slots:
    void drawsAsShapedWhole_data();
    void drawsAsShapedWhole();
};

namespace {

const QColor ink(Qt::black);
const QColor paper(Qt::white);
const QPoint topLeft(3, 2);

QImage blank() {
    QImage image(260, 40, QImage::Format_RGB32);
    image.fill(paper);
    return image;
}

QImage shapedWhole(const QString& text, const QFont& font) {
    QImage image = blank();
    QPainter painter(&image);
    QStaticText whole(text);
    whole.setTextFormat(Qt::PlainText);
    whole.prepare(QTransform(), font);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawStaticText(topLeft, whole);
    return image;
}

QImage throughCache(TextCache& cache, const QString& text, const QFont& font) {
    QImage image = blank();
    QPainter painter(&image);
    cache.draw(painter, topLeft, text, font, ink, paper);
    return image;
}

} // namespace

void TextCacheTest::drawsAsShapedWhole_data() {
    QTest::addColumn<QString>("family");
    QTest::addColumn<double>("points");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<int>("spacing");
    QTest::addColumn<QString>("text");

    const QString sans = QStringLiteral("Liberation Sans");
    const QStringList texts = {QStringLiteral("10000001"),
                               QStringLiteral("11"),
                               QStringLiteral("22/12/2026 19:12:30"),
                               QStringLiteral("  023.50"),
                               QStringLiteral("Total Records: 4711"),
                               QStringLiteral("Sr No"),
                               QStringLiteral("1234567890"),
                               QStringLiteral("  -3.25")};
    // 0: no spacing set, as in a font made from its family alone.
    for (const int spacing : {0, 100, 94})
        for (const bool bold : {false, true})
            for (const QString& text : texts)
                QTest::addRow("%d%% %s \"%s\"", spacing, bold ? "bold" : "regular",
                              qPrintable(text))
                    << sans << 8.25 << bold << spacing << text;
    for (const double points : {4.5, 5.25, 6.0, 6.75, 7.5})
        QTest::addRow("94%% %.2f pt", points)
            << sans << points << false << 94 << QStringLiteral("  -123456.789");
    // The station's other faces, at the sizes of its displays and mirrors.
    for (const QString& face : {QStringLiteral("Liberation Mono"), QStringLiteral("Comic Neue")})
        for (const double points : {8.25, 14.25})
            for (const QString& text : {QStringLiteral("  023.50"), QStringLiteral("100")})
                QTest::addRow("%s %.2f pt \"%s\"", qPrintable(face), points, qPrintable(text))
                    << face << points << true << 0 << text;
    QTest::newRow("reading display") << sans << 14.25 << true << 0 << QStringLiteral("  023.5");
    QTest::newRow("the platform's face")
        << QFont().family() << 9.0 << false << 0 << QStringLiteral("  -123456.789");
}

void TextCacheTest::drawsAsShapedWhole() {
    QFETCH(QString, family);
    QFETCH(double, points);
    QFETCH(bool, bold);
    QFETCH(int, spacing);
    QFETCH(QString, text);
    if (!QFontDatabase::families().contains(family))
        QSKIP("the face is not installed");
    QFont font(family);
    font.setPointSizeF(points);
    font.setBold(bold);
    if (spacing != 0)
        font.setLetterSpacing(QFont::PercentageSpacing, spacing);

    const QImage expected = shapedWhole(text, font);
    TextCache cache;
    // The first drawing paints the laid-out text; the second copies what the cache kept.
    QCOMPARE(throughCache(cache, text, font), expected);
    QCOMPARE(throughCache(cache, text, font), expected);
    QCOMPARE(cache.width(text, font), QFontMetricsF(font).horizontalAdvance(text));
    // A new number after the same text, as a record count that grows: the text before
    // the number is by now copied from what the cache kept.
    const QString next = text + QStringLiteral("7");
    QCOMPARE(throughCache(cache, next, font), shapedWhole(next, font));
    QCOMPARE(throughCache(cache, next, font), shapedWhole(next, font));
}

QTEST_MAIN(TextCacheTest)
#include "text_cache_test.moc"
