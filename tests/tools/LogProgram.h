#pragma once

#include "../recordfile/RecordFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <functional>

// What the tests of the calvenor-log program share: running it, and the files they give it.

struct Run {
    int status = -1;
    QString out;
    QString err;
};

// A store of `count` records a second apart, written at once by SQLite itself.
inline void createLarge(const QString& path, int count) {
    recordfiles::create(path, {});
    recordfiles::execute(
        path,
        {QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                        "WHERE i < %1) INSERT INTO log (\"Sr No\", TimeAndDate, Temp1, Temp2, "
                        "Temp3, Temp4, Temp5, Temp6, Temp7, Temp8) SELECT i, strftime('%Y-%m-%d "
                        "%H:%M:%S', 1798000000 + i, 'unixepoch') || '+00:00', 20.5, 21, "
                        "22, 23, 24, 25, 26, 27 FROM n")
             .arg(count)});
}

// A CSV of `rows` rows as export writes them, serial numbers from `first`.
inline void writeCsv(const QString& path, int rows, int first = 1) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Sr No,TimeAndDate,Temp1,Temp2,Temp3,Temp4,Temp5,Temp6,Temp7,Temp8\r\n");
    QByteArray chunk;
    for (int n = first; n < first + rows; ++n) {
        chunk += QByteArray::number(n) + ",2027-06-01T10:00:00+02:00,20.5,21,22,23,24,25,26,27\r\n";
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
}

inline qint64 sizeOf(const QString& path) {
    return QFileInfo(path).size();
}

// Waits for a condition of a running program's files, never longer than a minute.
inline bool waitFor(const std::function<bool()>& condition, QProcess& process) {
    for (int wait = 0; wait < 6000; ++wait) {
        if (condition())
            return true;
        if (process.state() == QProcess::NotRunning)
            return false;
        QTest::qWait(10);
    }
    return false;
}

// Runs calvenor-log (or another program) to its end, in the time zone of the tests.
inline Run run(const QStringList& arguments,
               const QString& program = QStringLiteral(CALVENOR_LOG)) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QDir::tempPath());
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(120000))
        return result;
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}
