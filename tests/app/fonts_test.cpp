/*
 * Checks that designFont answers with the requested face when the machine has it and with a
 * substitute when it does not, at the given size and weight. Before the data rows run,
 * initTestCase patches the name table of a Liberation Sans file in memory and registers the result
 * as Arial. The rows therefore depend on the machine having the Liberation fonts and lacking Times
 * New Roman.
 */
#include "app/Fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QTest>
#include <QtEndian>
#include <cstring>

namespace {

// A copy of an installed font file whose family is renamed, so that the test machine has a
// face of that name.
QByteArray renamedFont(const QString& file, const QString& family) {
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly))
        return {};
    QByteArray font = source.readAll();
    auto* bytes = reinterpret_cast<uchar*>(font.data());
    // An sfnt file keeps its table count at byte 4 and its 16-byte directory entries from byte 12,
    // all numbers big-endian.
    const int tables = qFromBigEndian<quint16>(bytes + 4);
    for (int t = 0; t < tables; ++t) {
        const uchar* entry = bytes + 12 + 16 * t;
        if (QByteArray(reinterpret_cast<const char*>(entry), 4) != "name")
            continue;
        uchar* name = bytes + qFromBigEndian<quint32>(entry + 8);
        const int records = qFromBigEndian<quint16>(name + 2);
        uchar* strings = name + qFromBigEndian<quint16>(name + 4);
        for (int r = 0; r < records; ++r) {
            uchar* record = name + 6 + 12 * r;
            const int platform = qFromBigEndian<quint16>(record);
            const int id = qFromBigEndian<quint16>(record + 6);
            if (id != 1 && id != 4 && id != 16)
                continue;
            // Family, full name and typographic family: UTF-16 for Windows, bytes for Mac.
            QByteArray text;
            if (platform == 3)
                for (const QChar c : family) {
                    // Windows name strings are UTF-16 with the high byte first, so 'A' becomes 00
                    // 41 and "Arial" takes 10 bytes.
                    text.append(char(c.unicode() >> 8));
                    text.append(char(c.unicode() & 0xff));
                }
            else
                text = family.toLatin1();
            // The name is overwritten in place, so a longer one would run into neighbouring
            // strings. "Arial" (10 bytes) fits over "Liberation Sans" (30).
            if (text.size() > qFromBigEndian<quint16>(record + 8))
                return {};
            qToBigEndian<quint16>(quint16(text.size()), record + 8);
            std::memcpy(strings + qFromBigEndian<quint16>(record + 10), text.constData(),
                        size_t(text.size()));
        }
    }
    return font;
}

} // namespace

class FontsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void faceOrItsSubstitute_data();
    void faceOrItsSubstitute();
};

void FontsTest::initTestCase() {
    // The test machine has no Arial: it gets one, made from the face that stands in for it.
    QVERIFY(!QFontDatabase::hasFamily(QStringLiteral("Times New Roman")));
    const QByteArray arial = renamedFont(
        QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"),
        QStringLiteral("Arial"));
    // An empty result means the file did not open or the new name did not fit.
    QVERIFY(!arial.isEmpty());
    QVERIFY(QFontDatabase::addApplicationFontFromData(arial) >= 0);
    QVERIFY(QFontDatabase::hasFamily(QStringLiteral("Arial")));
}

void FontsTest::faceOrItsSubstitute_data() {
    QTest::addColumn<QString>("face");
    QTest::addColumn<QString>("family");
    QTest::newRow("installed: the face itself") << "Arial"
                                                << "Arial";
    QTest::newRow("missing: its substitute") << "Times New Roman"
                                             << "Liberation Serif";
    QTest::newRow("missing, narrower substitute") << "MS Sans Serif"
                                                  << "Liberation Sans";
    QTest::newRow("installed, and a substitute of others") << "Liberation Mono"
                                                           << "Liberation Mono";
}

void FontsTest::faceOrItsSubstitute() {
    QFETCH(QString, face);
    QFETCH(QString, family);
    const QFont font = designFont(face, 9.75, true);
    QCOMPARE(font.family(), family);
    // QFont::family repeats the requested name, while QFontInfo reports the face the system really
    // resolved, so both are compared.
    QCOMPARE(QFontInfo(font).family(), family);
    QCOMPARE(font.pointSizeF(), 9.75);
    QVERIFY(font.bold());
}

QTEST_MAIN(FontsTest)
#include "fonts_test.moc"
