#include "graph/CsvExport.h"

#include "store/RecordText.h"
#include "trend/TrendReader.h"

#include <QDir>
#include <QSaveFile>

namespace csv {

QString field(const QString& text) {
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\r') &&
        !text.contains(u'\n'))
        return text;
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString isoTime(const QString& stored) {
    if (!parseStoredDateTime(stored).isValid())
        return stored;
    QString iso = stored;
    iso[10] = u'T';
    return iso;
}

Outcome write(const QString& store, const QString& path, double t0, double t1,
              const std::atomic<bool>& cancelled, const ChannelNames& names) {
    Outcome outcome;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        outcome.problem = file.errorString();
        return outcome;
    }
    QString header = QStringLiteral("Sr No,TimeAndDate");
    for (int k = 0; k < 8; ++k)
        header += u',' + field(names.header(k));
    QByteArray lines = header.toUtf8() + "\r\n";
    try {
        TrendReader reader(store, nullptr);
        sqlite::Statement read = reader.connection().prepare(
            "SELECT \"Sr No\", TimeAndDate, Temp1, Temp2, Temp3, Temp4, Temp5, Temp6, Temp7, "
            "Temp8 FROM log WHERE rowid BETWEEN ?1 AND ?2 ORDER BY rowid");
        for (const auto& [first, last] : reader.rowRanges(t0, t1)) {
            sqlite::ResetOnExit resetAfterwards(read);
            read.bind(1, first);
            read.bind(2, last);
            while (read.step()) {
                const auto seconds = trend::storedSeconds(read.utf8(1));
                if (!seconds || double(*seconds) < t0 || double(*seconds) > t1)
                    continue;
                QString line = field(storedText(read.value(0))) + u',' +
                               field(isoTime(storedText(read.value(1))));
                for (int k = 0; k < 8; ++k)
                    line += u',' + field(storedText(read.value(2 + k)));
                lines += line.toUtf8() + "\r\n";
                ++outcome.records;
                if (lines.size() > (1 << 20)) {
                    if (file.write(lines) != lines.size())
                        break;
                    lines.clear();
                }
            }
            if (cancelled)
                break;
        }
    } catch (const sqlite::Error& error) {
        outcome.problem = error.reason();
        file.cancelWriting();
        return outcome;
    }
    if (cancelled) {
        file.cancelWriting();
        outcome.problem = QStringLiteral("the export was stopped");
        return outcome;
    }
    if (file.write(lines) != lines.size() || !file.commit())
        outcome.problem = file.errorString();
    return outcome;
}

} // namespace csv
