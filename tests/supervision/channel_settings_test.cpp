#include "ChannelControls.h"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <stdexcept>

namespace {

QStringList texts(const auto& fields) {
    QStringList list;
    for (const QLineEdit* field : fields)
        list << field->text();
    return list;
}

// Clicks a part of a scroll bar: an arrow or the track beside the thumb.
void clickPart(QScrollBar* bar, QStyle::SubControl part) {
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
    const QRect rect = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
    QTest::mouseClick(bar, Qt::LeftButton, {}, rect.center());
}

} // namespace

class ChannelSettingsTest : public QObject {
    Q_OBJECT
private slots:
    void adjusterDefinition();
    void clicksMoveByOne_data();
    void clicksMoveByOne();
    void mirrorDefinition();
    void beforeStartUp();
    void mirrorsFollowTheirAdjusterOnly_data();
    void mirrorsFollowTheirAdjusterOnly();
    void handlersRefuseIndicesOutsideTheirArrays();
    void defaults();
    void defaultsCountWithLoIdx();
    void defaultsReplaceEarlierSettings();
    void lowAboveHighIsAccepted();
};

void ChannelSettingsTest::adjusterDefinition() {
    QScrollBar bar(Qt::Horizontal);
    bar.setRange(3, 9);
    bar.setValue(5);
    bar.setInvertedAppearance(true);
    ChannelSettings::defineAdjuster(&bar);
    QCOMPARE(bar.orientation(), Qt::Vertical);
    QCOMPARE(bar.minimum(), 0);
    QCOMPARE(bar.maximum(), 100);
    QCOMPARE(bar.singleStep(), 1);
    QCOMPARE(bar.pageStep(), 1);
    QCOMPARE(bar.value(), 0);
    QVERIFY(!bar.invertedAppearance());
}

// The bottom arrow and the track below the thumb move towards 100, the others towards 0.
void ChannelSettingsTest::clicksMoveByOne_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("part");
    QTest::addColumn<int>("after");

    QTest::newRow("bottom arrow") << 50 << int(QStyle::SC_ScrollBarAddLine) << 51;
    QTest::newRow("top arrow") << 50 << int(QStyle::SC_ScrollBarSubLine) << 49;
    QTest::newRow("track below the thumb") << 50 << int(QStyle::SC_ScrollBarAddPage) << 51;
    QTest::newRow("track above the thumb") << 50 << int(QStyle::SC_ScrollBarSubPage) << 49;
    QTest::newRow("bottom arrow at 100") << 100 << int(QStyle::SC_ScrollBarAddLine) << 100;
    QTest::newRow("top arrow at 0") << 0 << int(QStyle::SC_ScrollBarSubLine) << 0;
}

void ChannelSettingsTest::clicksMoveByOne() {
    QFETCH(int, start);
    QFETCH(int, part);
    QFETCH(int, after);
    ChannelControls f;
    f.settings.setChannelDefaults();
    QScrollBar* bar = f.VScroll1[6];
    bar->setGeometry(0, 0, 17, 200); // room enough to aim at each part
    bar->setValue(start);
    clickPart(bar, QStyle::SubControl(part));
    QCOMPARE(bar->value(), after);
    QCOMPARE(f.Text1[6]->text(), QString::number(after));
}

void ChannelSettingsTest::mirrorDefinition() {
    QLineEdit field;
    ChannelSettings::defineMirror(&field);
    QVERIFY(field.isReadOnly());
    QCOMPARE(field.palette().color(QPalette::Base),
             QApplication::palette().color(QPalette::ToolTipBase));
}

void ChannelSettingsTest::beforeStartUp() {
    ChannelControls f;
    for (const QScrollBar* bar : f.VScroll1)
        QCOMPARE(bar->value(), 0);
    for (const QScrollBar* bar : f.VScroll2)
        QCOMPARE(bar->value(), 0);
    QCOMPARE(texts(f.Text1), QStringList(16, QString()));
    QCOMPARE(texts(f.Text5), QStringList(8, QString()));
    for (const PictureBox* indicator : f.Image1)
        QVERIFY(indicator->picture().isNull());
}

void ChannelSettingsTest::mirrorsFollowTheirAdjusterOnly_data() {
    QTest::addColumn<bool>("setPoint"); // VScroll2 and Text5, else VScroll1 and Text1
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("Sensor4 low limit to 0") << false << 6 << 0 << "0";
    QTest::newRow("Sensor4 high limit to 100") << false << 7 << 100 << "100";
    QTest::newRow("Sensor1 low limit to 9") << false << 0 << 9 << "9";
    QTest::newRow("Sensor8 high limit to 55") << false << 15 << 55 << "55";
    QTest::newRow("Sensor1 set point to 0") << true << 0 << 0 << "0";
    QTest::newRow("Sensor8 set point to 100") << true << 7 << 100 << "100";
}

void ChannelSettingsTest::mirrorsFollowTheirAdjusterOnly() {
    QFETCH(bool, setPoint);
    QFETCH(int, index);
    QFETCH(int, value);
    QFETCH(QString, text);
    ChannelControls f;
    f.settings.setChannelDefaults();
    QStringList limits = texts(f.Text1);
    QStringList setPoints = texts(f.Text5);

    QScrollBar* adjuster = setPoint ? f.VScroll2[size_t(index)] : f.VScroll1[size_t(index)];
    adjuster->setValue(value);
    (setPoint ? setPoints : limits)[index] = text;
    QCOMPARE(texts(f.Text1), limits);
    QCOMPARE(texts(f.Text5), setPoints);
}

void ChannelSettingsTest::handlersRefuseIndicesOutsideTheirArrays() {
    ChannelControls f;
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, f.settings.VScroll1_Change(16));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, f.settings.VScroll1_Change(-1));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, f.settings.VScroll2_Change(8));
}

void ChannelSettingsTest::defaults() {
    ChannelControls f;
    f.settings.setChannelDefaults();
    for (size_t chan = 0; chan < 8; ++chan) {
        QCOMPARE(f.VScroll1[2 * chan]->value(), 7);
        QCOMPARE(f.Text1[2 * chan]->text(), QStringLiteral("7"));
        QCOMPARE(f.VScroll1[2 * chan + 1]->value(), 40);
        QCOMPARE(f.Text1[2 * chan + 1]->text(), QStringLiteral("40"));
        QCOMPARE(f.VScroll2[chan]->value(), 25);
        QCOMPARE(f.Text5[chan]->text(), QStringLiteral("25"));
        QCOMPARE(f.Image1[chan]->picture().cacheKey(), f.hof->picture().cacheKey());
    }
    QCOMPARE(f.indices.loIdx, uint8_t(8));
}

// Each adjuster is set while loIdx holds its index: low limits, high limits, set points.
void ChannelSettingsTest::defaultsCountWithLoIdx() {
    ChannelControls f;
    QStringList seen;
    for (size_t i = 0; i < 16; ++i)
        QObject::connect(f.VScroll1[i], &QScrollBar::valueChanged, &f.window,
                         [&, i] { seen << QStringLiteral("L%1@%2").arg(i).arg(f.indices.loIdx); });
    for (size_t i = 0; i < 8; ++i)
        QObject::connect(f.VScroll2[i], &QScrollBar::valueChanged, &f.window,
                         [&, i] { seen << QStringLiteral("S%1@%2").arg(i).arg(f.indices.loIdx); });
    f.indices.loIdx = 200;
    f.settings.setChannelDefaults();

    QStringList expected;
    for (int i = 0; i <= 14; i += 2)
        expected << QStringLiteral("L%1@%1").arg(i);
    for (int i = 1; i <= 15; i += 2)
        expected << QStringLiteral("L%1@%1").arg(i);
    for (int i = 0; i <= 7; ++i)
        expected << QStringLiteral("S%1@%1").arg(i);
    QCOMPARE(seen, expected);
    QCOMPARE(f.indices.loIdx, uint8_t(8));
}

void ChannelSettingsTest::defaultsReplaceEarlierSettings() {
    ChannelControls f;
    f.settings.setChannelDefaults();
    for (size_t i = 0; i < 16; ++i)
        f.VScroll1[i]->setValue(int(90 - i));
    for (size_t i = 0; i < 8; ++i) {
        f.VScroll2[i]->setValue(int(i));
        f.Image1[i]->setPicture(f.hon->picture());
    }
    f.settings.setChannelDefaults();
    for (size_t chan = 0; chan < 8; ++chan) {
        QCOMPARE(f.Text1[2 * chan]->text(), QStringLiteral("7"));
        QCOMPARE(f.VScroll1[2 * chan + 1]->value(), 40);
        QCOMPARE(f.Text5[chan]->text(), QStringLiteral("25"));
        QCOMPARE(f.Image1[chan]->picture().cacheKey(), f.hof->picture().cacheKey());
    }
}

void ChannelSettingsTest::lowAboveHighIsAccepted() {
    ChannelControls f;
    f.settings.setChannelDefaults();
    f.setLimits(2, 50, 40);
    QCOMPARE(f.VScroll1[4]->value(), 50);
    QCOMPARE(f.VScroll1[5]->value(), 40);
    QCOMPARE(f.Text1[4]->text(), QStringLiteral("50"));
    QCOMPARE(f.Text1[5]->text(), QStringLiteral("40"));
}

QTEST_MAIN(ChannelSettingsTest)
#include "channel_settings_test.moc"
