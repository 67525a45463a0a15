#include "protocol/NumericValue.h"

#include <QTest>
#include <cmath>
#include <limits>

class NumericValueTest : public QObject {
    Q_OBJECT
private slots:
    void reads_data();
    void reads();
    void longDigitRunsRoundCorrectly_data();
    void longDigitRunsRoundCorrectly();
};

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

QString repeated(char c, int count) {
    return QString(count, QLatin1Char(c));
}

} // namespace

void NumericValueTest::reads_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");

    // Decimal numbers.
    QTest::newRow("reading display") << "  23.5" << 23.5;
    QTest::newRow("integer") << "40" << 40.0;
    QTest::newRow("fraction") << "24.99" << 24.99;
    QTest::newRow("minus") << "-3.25" << -3.25;
    QTest::newRow("plus") << "+7" << 7.0;
    QTest::newRow("point first") << ".5" << 0.5;
    QTest::newRow("point last") << "5." << 5.0;
    QTest::newRow("leading zeros") << "007.50" << 7.5;
    QTest::newRow("zeros after the point") << "0.0001" << 0.0001;
    QTest::newRow("one tenth exactly") << "0.1" << 0.1;

    // Blanks, tabs and line feeds anywhere.
    QTest::newRow("blanks between digits") << "1 2 3" << 123.0;
    QTest::newRow("tab and line feed between digits") << "\t1\n2.\t5" << 12.5;
    QTest::newRow("blank after the sign") << "- 5" << -5.0;
    QTest::newRow("blank around the exponent") << "1 E 2" << 100.0;
    QTest::newRow("blanks inside a prefix") << "& H 1 F" << 31.0;
    QTest::newRow("carriage return is not a blank") << "\r12" << 0.0;
    QTest::newRow("carriage return ends the number") << "1\r2" << 1.0;
    QTest::newRow("no-break space is not a blank") << QString(QChar(0xa0)) + "12" << 0.0;

    // Where the number stops.
    QTest::newRow("second point") << "1.2.3" << 1.2;
    QTest::newRow("letters after") << "12abc" << 12.0;
    QTest::newRow("comma") << "1,5" << 1.0;
    QTest::newRow("second sign") << "--1" << 0.0;
    QTest::newRow("sign after digits") << "5-3" << 5.0;
    QTest::newRow("point in the exponent") << "1.5E2.5" << 150.0;

    // Exponents.
    QTest::newRow("E") << "1E3" << 1000.0;
    QTest::newRow("lowercase e") << "2.5e2" << 250.0;
    QTest::newRow("D") << "2D2" << 200.0;
    QTest::newRow("lowercase d") << "2d-1" << 0.2;
    QTest::newRow("negative exponent") << "1E-2" << 0.01;
    QTest::newRow("plus exponent") << "3E+1" << 30.0;
    QTest::newRow("exponent without digits") << "7E" << 7.0;
    QTest::newRow("exponent sign without digits") << "7E-" << 7.0;
    QTest::newRow("exponent letter alone") << "E5" << 0.0;
    QTest::newRow("beyond the double range") << "1E400" << infinity;
    QTest::newRow("beyond the range, negative") << "-9.9E999999999999" << -infinity;
    QTest::newRow("below the smallest double") << "1E-400" << 0.0;
    QTest::newRow("huge exponent on zero") << "0E999999" << 0.0;

    // Hexadecimal and octal.
    QTest::newRow("&H") << "&H1F" << 31.0;
    QTest::newRow("&h lowercase digits") << "&hff" << 255.0;
    QTest::newRow("&H wide") << "&HFFFFFFFF" << 4294967295.0;
    QTest::newRow("&H stops at a non-digit") << "&H1G" << 1.0;
    QTest::newRow("&H has no point") << "&H1.8" << 1.0;
    QTest::newRow("&O") << "&O17" << 15.0;
    QTest::newRow("&o lowercase") << "&o777" << 511.0;
    QTest::newRow("&O stops at 8") << "&O78" << 7.0;
    QTest::newRow("&O without digits") << "&O8" << 0.0;
    QTest::newRow("&H without digits") << "&H" << 0.0;
    QTest::newRow("& without prefix") << "&17" << 0.0;
    QTest::newRow("&H takes no sign") << "&H-1" << 0.0;
    QTest::newRow("signed prefix is no number") << "-&H10" << 0.0;

    // No number at the start.
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("blanks only") << "  " << 0.0;
    QTest::newRow("letters") << "abc" << 0.0;
    QTest::newRow("sign only") << "-" << 0.0;
    QTest::newRow("point only") << "." << 0.0;
    QTest::newRow("sign and point") << "-." << 0.0;
    QTest::newRow("negative zero reads as zero") << "-0.0" << 0.0;
    QTest::newRow("Arabic-Indic digits") << QString(QChar(0x661)) + QChar(0x662) << 0.0;
    QTest::newRow("fullwidth digits") << QString(QChar(0xff11)) << 0.0;
}

void NumericValueTest::reads() {
    QFETCH(QString, text);
    QFETCH(double, value);
    const double actual = numericValue(text);
    QVERIFY2(actual == value && std::signbit(actual) == std::signbit(value),
             qPrintable(QStringLiteral("%1 read as %2, expected %3")
                            .arg(text)
                            .arg(actual, 0, 'g', 17)
                            .arg(value, 0, 'g', 17)));
}

// Digit runs longer than a double can hold still give the nearest double, also when the
// digit deciding the rounding comes far after the ones kept.
void NumericValueTest::longDigitRunsRoundCorrectly_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");

    QTest::newRow("thirty digits") << "123456789012345678901234567890" << 1.2345678901234568e29;
    QTest::newRow("long fraction") << "0." + repeated('3', 400) << 1.0 / 3.0;
    QTest::newRow("many leading zeros") << repeated('0', 2000) + "42" << 42.0;
    QTest::newRow("many zeros after the point") << "0." + repeated('0', 1000) + "1E1005" << 1e4;
    QTest::newRow("integer digits past the kept ones")
        << "1" + repeated('0', 1000) + "E-1000" << 1.0;
    // 2^53 + 1 lies halfway between two doubles; anything after it rounds up.
    QTest::newRow("halfway, exactly") << "9007199254740993" << 9007199254740992.0;
    QTest::newRow("halfway, then a digit far beyond")
        << "9007199254740993." + repeated('0', 1500) + "1" << 9007199254740994.0;
}

void NumericValueTest::longDigitRunsRoundCorrectly() {
    QFETCH(QString, text);
    QFETCH(double, value);
    const double actual = numericValue(text);
    QVERIFY2(
        actual == value,
        qPrintable(
            QStringLiteral("read %1, expected %2").arg(actual, 0, 'g', 17).arg(value, 0, 'g', 17)));
}

QTEST_APPLESS_MAIN(NumericValueTest)
#include "numeric_value_test.moc"
