#include "store/LogStore.h"
#include "store/RecordText.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs the appender on the store until it has acknowledged at least `wanted` records,
// then kills it outright; returns every serial number it acknowledged.
QStringList appendUntilKilled(const QString& path, int wanted) {
    QProcess appender;
    appender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    appender.start(QStringLiteral(RECORD_APPENDER), {path});
    if (!appender.waitForStarted(30000))
        return {};
    QByteArray out;
    while (out.count('\n') < wanted && appender.state() == QProcess::Running) {
        appender.waitForReadyRead(30000);
        out += appender.readAllStandardOutput();
    }
    appender.kill(); // SIGKILL: no clean-up of any kind
    appender.waitForFinished(30000);
    out += appender.readAllStandardOutput();

    QStringList acknowledged;
    for (const QByteArray& line : out.split('\n'))
        if (!line.isEmpty())
            acknowledged << QString::fromLatin1(line);
    return acknowledged;
}

} // namespace

class DurabilityTest : public QObject {
    Q_OBJECT
private slots:
    void everyAcknowledgedRecordSurvivesAKill();
};

void DurabilityTest::everyAcknowledgedRecordSurvivesAKill() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("brel.mdb"));

    QStringList acknowledged;
    for (int run = 0; run < 3; ++run) {
        const QStringList thisRun = appendUntilKilled(path, 25);
        QVERIFY(thisRun.size() >= 25);
        // Each run goes on from the records the runs before it left.
        QCOMPARE(thisRun.first(), QString::number(acknowledged.size() + 1));
        acknowledged += thisRun;

        QStringList stored;
        for (const StoredRecord& record : LogStore::open(path)->readAll())
            stored << storedText(record.fields[0]);
        // A record can be stored and killed before it was acknowledged; never the other way.
        QVERIFY(stored.size() >= acknowledged.size());
        QCOMPARE(stored.mid(0, acknowledged.size()), acknowledged);
        QVERIFY(stored.size() <= acknowledged.size() + 1);
        acknowledged = stored;
    }
}

QTEST_GUILESS_MAIN(DurabilityTest)
#include "durability_test.moc"
